"""Writes the program's asset table: every page file as one brotli stream (quality 11), files with the
same bytes stored once, and a collision-free index over the keys.

usage: generate_asset_table.py OUTPUT.cpp MANIFEST

MANIFEST holds one file a line: its key ("/index.html"), a tab, the path of its bytes.
"""
import sys

import brotli

SLOTS = 128  # a power of two; the index is keys mapped to distinct slots under one seed
EMPTY = 0xFF


def key_hash(key, seed):
    """AssetKeyHash of asset_index.h, exactly."""
    h = (2166136261 ^ seed) & 0xFFFFFFFF
    for byte in key.encode("utf-8"):
        h ^= byte
        h = (h * 16777619) & 0xFFFFFFFF
    h ^= h >> 15
    h = (h * 0x2C1B3C6D) & 0xFFFFFFFF
    h ^= h >> 12
    return h


def find_seed(keys):
    for seed in range(1 << 24):
        slots = {key_hash(k, seed) & (SLOTS - 1) for k in keys}
        if len(slots) == len(keys):
            return seed
    sys.exit("no seed gives every key its own slot")


def literal(data):
    """A C++ string literal of the bytes: printable ASCII as is, the rest as three-digit octal escapes."""
    out, line = [], []
    width = 0
    for byte in data:
        ch = chr(byte)
        if 0x20 <= byte < 0x7F and ch not in '\\"?':
            piece = ch
        else:
            piece = "\\%03o" % byte
        line.append(piece)
        width += len(piece)
        if width >= 110:
            out.append('"' + "".join(line) + '"')
            line, width = [], 0
    if line or not out:
        out.append('"' + "".join(line) + '"')
    return "\n    ".join(out)


def main(output, manifest):
    files = []
    with open(manifest, encoding="utf-8") as listing:
        for number, row in enumerate(listing, 1):
            row = row.rstrip("\n")
            if not row:
                continue
            key, sep, path = row.partition("\t")
            if not sep or not key.startswith("/"):
                sys.exit(f"{manifest}:{number}: expected '/key<TAB>path'")
            files.append((key, path))
    files.sort()
    keys = [key for key, _ in files]
    if len(set(keys)) != len(keys):
        sys.exit("duplicate keys in the manifest")
    if len(keys) >= EMPTY or len(keys) > SLOTS // 2:
        sys.exit("too many keys for the index")

    streams = []  # distinct contents, first-seen order
    stream_of = {}  # content -> stream number
    entry_stream = []
    for key, path in files:
        with open(path, "rb") as source:
            content = source.read()
        if content not in stream_of:
            stream = brotli.compress(content, quality=11)
            if brotli.decompress(stream) != content:
                sys.exit(f"{path}: brotli stream does not give the file back")
            stream_of[content] = len(streams)
            streams.append(stream)
        entry_stream.append(stream_of[content])

    seed = find_seed(keys)
    slots = [EMPTY] * SLOTS
    for number, key in enumerate(keys):
        slots[key_hash(key, seed) & (SLOTS - 1)] = number

    lines = [
        "// Generated from the built page when the program is built; do not edit.",
        '#include "lib/assets/asset_index.h"',
        '#include "lib/assets/embedded_asset_table.h"',
        '#include "shell/injected_scripts.h"',
        "",
        "namespace orvel {",
        "namespace {",
        "",
    ]
    for number, stream in enumerate(streams):
        lines.append(f"constexpr unsigned char kStream{number}[{len(stream) + 1}] =")
        lines.append("    " + literal(stream) + ";")
    lines.append("")
    lines.append(f"constexpr AssetEntry kEntries[{len(keys)}] = {{")
    for key, number in zip(keys, entry_stream):
        lines.append(f'    {{"{key}", {{kStream{number}, {len(streams[number])}}}}},')
    lines.append("};")
    lines.append("")
    lines.append(f"constexpr std::uint32_t kSeed = {seed}u;")
    lines.append(f"constexpr unsigned char kSlots[{SLOTS}] = {{")
    for start in range(0, SLOTS, 16):
        lines.append("    " + " ".join(f"{s}," for s in slots[start:start + 16]))
    lines.append("};")
    lines.append("")
    lines.append("const AssetEntry* FindEntry(std::span<const AssetEntry> entries, std::string_view key) {")
    lines.append(f"    const unsigned char slot = kSlots[AssetKeyHash(key, kSeed) & {SLOTS - 1}u];")
    lines.append("    if (slot >= entries.size() || entries[slot].key != key) return nullptr;")
    lines.append("    return &entries[slot];")
    lines.append("}")
    lines.append("")
    lines.append("// The page document has no inline script of its own.")
    lines.append('constexpr PageScriptHashes kPageHashLists[1] = {{"/index.html", {}}};')
    lines.append("")
    lines.append("constexpr AssetTable kTable(kEntries, kInjectedScriptHashes, kPageHashLists, FindEntry);")
    lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("const AssetTable& EmbeddedAssetTable() { return kTable; }")
    lines.append("")
    lines.append("}  // namespace orvel")
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
