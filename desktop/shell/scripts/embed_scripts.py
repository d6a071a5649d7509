"""Writes the header that carries the shell's injected scripts and their content-security-policy hashes.

usage: embed_scripts.py OUTPUT NAME=SCRIPT...
"""
import base64
import hashlib
import sys


def main(output, pairs):
    lines = [
        "// Generated from desktop/shell/scripts at build time; do not edit.",
        "#pragma once",
        "",
        "#include <array>",
        "#include <string_view>",
        "",
        "namespace orvel {",
        "",
    ]
    hashes = []
    for pair in pairs:
        name, path = pair.split("=", 1)
        with open(path, "rb") as source:
            text = source.read()
        if b')JS"' in text:
            sys.exit(f"{path}: holds the raw-string delimiter")
        digest = base64.b64encode(hashlib.sha256(text).digest()).decode("ascii")
        hashes.append(f"'sha256-{digest}'")
        lines.append(f'inline constexpr std::string_view {name} = R"JS({text.decode("utf-8")})JS";')
        lines.append("")
    lines.append("// CSP hash sources of the scripts above, in the same order.")
    lines.append(f"inline constexpr std::array<std::string_view, {len(hashes)}> kInjectedScriptHashes = {{")
    lines.extend(f'    "{h}",' for h in hashes)
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace orvel")
    with open(output, "w", encoding="utf-8") as header:
        header.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
