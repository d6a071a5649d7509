#!/usr/bin/python3
"""Turns the desktop program's configuration (identity, window, policy, permissions) into constant data.

Every value is checked here, so a build with an inconsistent configuration fails instead of starting
with a partial one. The permission grants are resolved here too: the program only carries the result.
"""
import argparse
import json
import re
import sys

SHELL_COMMAND_PREFIX = "plugin:"
CORE_PREFIX = "core:"
HOST_PATTERN = re.compile(r"^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*(:[0-9]{1,5})?$")
SCHEME_PATTERN = re.compile(r"^[a-z][a-z0-9+.-]*$")
WINDOW_KEYS = {
    "label": str, "url": str, "title": str,
    "width": (int, float), "height": (int, float),
    "minWidth": (int, float), "minHeight": (int, float), "maxWidth": (int, float), "maxHeight": (int, float),
    "x": (int, float), "y": (int, float),
    "resizable": bool, "decorations": bool, "center": bool, "create": bool, "visible": bool, "focus": bool,
    "focusable": bool, "maximizable": bool, "minimizable": bool, "closable": bool, "fullscreen": bool,
    "maximized": bool, "transparent": bool, "shadow": bool, "alwaysOnTop": bool, "alwaysOnBottom": bool,
    "skipTaskbar": bool, "contentProtected": bool, "dragDropEnabled": bool, "useHttpsScheme": bool,
    "incognito": bool, "zoomHotkeysEnabled": bool, "browserExtensionsEnabled": bool, "javascriptDisabled": bool,
}
ICON_BYTES = 32 * 32 * 4


class ConfigError(Exception):
    pass


def check(condition, message):
    if not condition:
        raise ConfigError(message)


def literal(text):
    """A C++ string literal; every byte outside printable ASCII as a three-digit octal escape."""
    out = []
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\' or byte == 0x3F:  # quote, backslash, "?" (no trigraph surprises)
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F:
            out.append(char)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def views(texts):
    return "{" + ", ".join(literal(t) for t in texts) + "}"


def permission_name(command):
    return command.replace("_", "-")


def load_manifests(paths):
    manifests = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        key = data["key"]
        check(key not in manifests, f"manifest {key} appears twice")
        commands = data["commands"]
        check(len(set(commands)) == len(commands), f"manifest {key} names a command twice")
        permissions = {}
        for command in commands:
            check(re.fullmatch(r"[a-z][a-z0-9_]*", command), f"manifest {key}: bad command name {command!r}")
            permissions["allow-" + permission_name(command)] = (command, "")
            permissions["deny-" + permission_name(command)] = ("", command)
        check(len(permissions) == 2 * len(commands), f"manifest {key}: two commands give one permission name")
        manifests[key] = {"commands": commands, "permissions": permissions, "defaultSet": data["defaultSet"]}
    for key, manifest in manifests.items():
        default_set = manifest["defaultSet"]
        check(len(set(default_set)) == len(default_set), f"manifest {key}: default set names one permission twice")
        for name in default_set:
            if ":" in name:  # a set of another manifest, as the core manifest's default set names them
                owner, _, set_name = name.rpartition(":")
                check(owner in manifests and set_name == "default", f"manifest {key}: unknown set {name}")
            else:
                check(name in manifest["permissions"], f"manifest {key}: unknown permission {name}")
    return manifests


def command_key(manifest_key, command):
    module = manifest_key[len(CORE_PREFIX):] if manifest_key.startswith(CORE_PREFIX) else manifest_key
    return f"{SHELL_COMMAND_PREFIX}{module}|{command}"


def resolve_permission(manifests, reference, seen=()):
    """The (allowed, denied) command keys of a permission or permission set reference."""
    owner, _, name = reference.rpartition(":")
    check(owner in manifests, f"grant names unknown manifest in {reference}")
    check(reference not in seen, f"permission sets refer to themselves: {reference}")
    manifest = manifests[owner]
    if name == "default":
        allowed, denied = [], []
        for member in manifest["defaultSet"]:
            inner = member if ":" in member else f"{owner}:{member}"
            more_allowed, more_denied = resolve_permission(manifests, inner, seen + (reference,))
            allowed += more_allowed
            denied += more_denied
        return allowed, denied
    check(name in manifest["permissions"], f"grant names unknown permission {reference}")
    allowed, denied = manifest["permissions"][name]
    return ([command_key(owner, allowed)] if allowed else []), ([command_key(owner, denied)] if denied else [])


def resolve_grants(manifests, grants):
    windows, webviews = grants["windows"], grants["webviews"]
    check(windows or webviews, "a grant needs a window or web-view pattern")
    check(grants["local"] is True, "only grants to the program's own pages are supported")
    entry = {"windows": windows, "webviews": webviews, "local": True}
    allowed, denied = {}, {}
    for reference in grants["permissions"]:
        more_allowed, more_denied = resolve_permission(manifests, reference)
        for key in more_allowed:
            allowed.setdefault(key, [])
            if entry not in allowed[key]:
                allowed[key].append(entry)
        for key in more_denied:
            denied.setdefault(key, [])
            if entry not in denied[key]:
                denied[key].append(entry)
    return allowed, denied


def policy_text(directives, substitutions):
    check(directives, "the content security policy has no directive")
    parts = []
    for directive in directives:
        name, sources = directive[0], directive[1:]
        check(re.fullmatch(r"[a-z-]+", name) and sources, f"bad policy directive {directive!r}")
        parts.append(" ".join([name] + [source.format(**substitutions) for source in sources]))
    return "; ".join(parts) + ";"


def window_settings(window):
    lines = []
    for key, value in window.items():
        check(key in WINDOW_KEYS, f"unknown window setting {key}")
        kind = WINDOW_KEYS[key]
        check(isinstance(value, kind) and not (kind != bool and isinstance(value, bool)), f"bad type for {key}")
        if isinstance(value, bool):
            text = "true" if value else "false"
        elif isinstance(value, str):
            text = literal(value)
        else:
            check(value > 0 or key in ("x", "y"), f"window setting {key} must be positive")
            text = repr(float(value))
        lines.append(f"    w.{key} = {text};")
    return "\n".join(lines)


def grant_arrays(name, grants):
    """Declarations of the pattern arrays and the grant array for one command map."""
    decls, rows = [], []
    for i, (key, entries) in enumerate(sorted(grants.items())):
        for j, entry in enumerate(entries):
            windows = f"k{name}Windows{i}_{j}"
            webviews = f"k{name}Webviews{i}_{j}"
            decls.append(f"constexpr std::string_view {windows}[] = {views(entry['windows'])};" if entry["windows"]
                         else "")
            decls.append(f"constexpr std::string_view {webviews}[] = {views(entry['webviews'])};"
                         if entry["webviews"] else "")
            rows.append(f"    {{{literal(key)}, {windows if entry['windows'] else '{}'}, "
                        f"{webviews if entry['webviews'] else '{}'}, true}},")
    decls = [d for d in decls if d]
    if not rows:
        return decls, "{}"
    decls.append(f"constexpr GeneratedGrant k{name}[] = {{\n" + "\n".join(rows) + "\n};")
    return decls, f"k{name}"


def generate(args):
    with open(args.app, encoding="utf-8") as f:
        app = json.load(f)
    with open(args.grants, encoding="utf-8") as f:
        grants = json.load(f)
    with open(args.window_icon, "rb") as f:
        icon = f.read()
    check(len(icon) == ICON_BYTES, f"the window icon must be {ICON_BYTES} bytes of RGBA")
    check(HOST_PATTERN.match(args.api_host), f"API host {args.api_host!r} is not a plain host name")
    schemes = app["shellSchemes"]
    for scheme in schemes.values():
        check(SCHEME_PATTERN.match(scheme), f"bad scheme name {scheme!r}")

    manifests = load_manifests(args.manifests)
    allowed, denied = resolve_grants(manifests, grants)
    csp = policy_text(app["contentSecurityPolicy"], dict(schemes, apiHost=args.api_host))
    identity, build, package = app["identity"], app["build"], app["package"]

    out = [
        "// Generated by desktop/config/generate_config.py from desktop/config when the program is built.",
        '#include "lib/app/generated_config.h"',
        "",
        "#include <cstdint>",
        "",
        "namespace orvel {",
        "namespace {",
        "",
        f"constexpr std::string_view kBundleIconFiles[] = {views(app['bundle']['iconFiles'])};",
        "",
        "constexpr std::uint8_t kDefaultWindowIcon[] = {",
    ]
    for row in range(0, len(icon), 32):
        out.append("    " + ", ".join(str(b) for b in icon[row:row + 32]) + ",")
    out += ["};", "", "constexpr WindowSettings MainWindow() {", "    WindowSettings w;",
            window_settings(app["mainWindow"]), "    return w;", "}", ""]

    manifest_rows = []
    for i, key in enumerate(sorted(manifests)):
        manifest = manifests[key]
        default_name, permissions_name = "{}", "{}"
        if manifest["defaultSet"]:
            default_name = f"kDefaultSet{i}"
            out.append(f"constexpr std::string_view {default_name}[] = {views(manifest['defaultSet'])};")
        if manifest["permissions"]:
            permissions_name = f"kPermissions{i}"
            out.append(f"constexpr GeneratedPermission {permissions_name}[] = {{")
            for name in sorted(manifest["permissions"]):
                allow, deny = manifest["permissions"][name]
                out.append(f"    {{{literal(name)}, {literal(allow and command_key(key, allow))}, "
                           f"{literal(deny and command_key(key, deny))}}},")
            out.append("};")
        manifest_rows.append(f"    {{{literal(key)}, {default_name}, {permissions_name}}},")
    out += ["", "constexpr GeneratedManifest kManifests[] = {"] + manifest_rows + ["};", ""]

    allowed_decls, allowed_name = grant_arrays("Allowed", allowed)
    denied_decls, denied_name = grant_arrays("Denied", denied)
    out += allowed_decls + denied_decls
    out += [
        "",
        "}  // namespace",
        "",
        "const GeneratedConfig kGeneratedConfig = {",
        f"    .appName = {literal(identity['appName'])},",
        f"    .appVersion = {literal(identity['appVersion'])},",
        f"    .bundleIdentifier = {literal(identity['bundleIdentifier'])},",
        f"    .devServerUrl = {literal(build['devServerUrl'])},",
        f"    .frontEndDir = {literal(build['frontEndDir'])},",
        "    .bundleIconFiles = kBundleIconFiles,",
        "    .mainWindow = MainWindow(),",
        f"    .pageScheme = {literal(schemes['page'])},",
        f"    .commandBridgeScheme = {literal(schemes['commandBridge'])},",
        f"    .localFilesScheme = {literal(schemes['localFiles'])},",
        f"    .contentSecurityPolicy = {literal(csp)},",
        f"    .packageName = {literal(package['name'])},",
        f"    .packageAuthors = {literal(package['authors'])},",
        f"    .packageDescription = {literal(package['description'])},",
        f"    .packageInternalName = {literal(package['internalName'])},",
        "    .defaultWindowIcon = DefaultWindowIcon(kDefaultWindowIcon),",
        "    .manifests = kManifests,",
        f"    .allowedCommands = {allowed_name},",
        f"    .deniedCommands = {denied_name},",
        "    .ownCommandsUnderPermissions = false,",
        "};",
        "",
        "}  // namespace orvel",
        "",
    ]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--app", required=True)
    parser.add_argument("--grants", required=True)
    parser.add_argument("--window-icon", required=True, help="32 x 32 RGBA, 4,096 bytes")
    parser.add_argument("--api-host", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("manifests", nargs="+")
    args = parser.parse_args()
    try:
        text = generate(args)
    except (ConfigError, KeyError, TypeError, ValueError) as error:
        sys.exit(f"desktop configuration: {error}")
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
