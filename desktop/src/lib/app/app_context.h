// The application context the web-view shell runs the program from: identity, the one window, the
// page's content security policy, package information, the default window icon, the page's
// permission list and the embedded page files.
//
// Everything in it is fixed when the program is built (desktop/config, turned into constant data);
// nothing is read from a file, the registry or the environment, and nothing changes while it runs.
// BuildAppContext is called once, on the context thread at start-up; the context then moves to the
// main thread and into the shell, which owns it for the rest of the process.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app/permissions.h"
#include "lib/assets/asset_table.h"
#include "url/url.h"

namespace orvel {

struct AppConfig {
    std::string appName;                       // product name; also the start-at-logon registration's name
    std::string appVersion;                    // the version the shell reports
    std::string bundleIdentifier;              // reverse-domain identifier, also the credential store's service name
    url::Url devServerUrl;                     // a development page server; parsed, never used at run time
    std::string frontEndDir;                   // the built page's folder, read only when the program is built
    std::vector<std::string> bundleIconFiles;  // installer bundle icons; the first is the program's icon
};

// The window's settings. Each member starts at the value the shell uses when a setting is absent; the
// program's configuration sets the ones it names.
struct WindowSettings {
    // Texts refer to constant data of the program.
    std::string_view label = "main";
    std::string_view url = "index.html";  // served from the embedded asset table
    std::string_view title = "OrvelVPN shell";
    double width = 800;  // logical pixels
    double height = 600;
    std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
    std::optional<double> x, y;
    bool resizable = true;
    bool decorations = true;
    bool center = false;
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool shadow = true;
    bool alwaysOnTop = false;
    bool alwaysOnBottom = false;
    bool skipTaskbar = false;
    bool contentProtected = false;
    bool dragDropEnabled = true;
    bool useHttpsScheme = false;
    bool incognito = false;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool javascriptDisabled = false;
};

// The names of the shell's own URL schemes. The content security policy names the bridge as
// "<commandBridge>:" and "http://<commandBridge>.localhost", the local files as "<localFiles>:" and
// "https://<localFiles>.localhost"; the shell registers these names and no others.
struct ShellSchemes {
    std::string page;           // serves the embedded table: the page's local origin, 'self'
    std::string commandBridge;  // takes the page's calls
    std::string localFiles;     // the protocol for local files outside the table, never enabled
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string preRelease;     // empty: none
    std::string buildMetadata;  // empty: none
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string internalName;  // the package's internal name
};

inline constexpr int kDefaultIconSide = 32;
inline constexpr std::size_t kDefaultIconBytes = kDefaultIconSide * kDefaultIconSide * 4;

// 32 x 32 pixels, 4 bytes per pixel red, green, blue, alpha, rows from the top.
using DefaultWindowIcon = std::span<const std::uint8_t, kDefaultIconBytes>;

struct AppContext {
    AppConfig appConfig;
    WindowSettings mainWindow;
    ShellSchemes shellSchemes;
    std::string contentSecurityPolicy;  // exact text, the header of every page served from the table
    PackageInfo packageInfo;
    DefaultWindowIcon defaultWindowIcon;
    PermissionData permissions;
    AssetTable embeddedAssetTable;  // taken over from the caller; the page files stay where they are
};

// Builds the context from the program's constants and takes `assets` over without copying its files.
// A constant that does not parse (the development address as a URL, the version as a semantic version)
// throws std::runtime_error: start-up ends rather than run with a partial context.
AppContext BuildAppContext(const AssetTable& assets);

// A semantic version "major.minor.patch[-pre-release][+build]"; none when the text is not one.
std::optional<SemanticVersion> ParseSemanticVersion(std::string_view text);

}  // namespace orvel
