// The program's configuration as constant data, generated when the program is built from the files in
// desktop/config (generate_config.py). BuildAppContext turns it into the application context.
#pragma once

#include <span>
#include <string_view>

#include "lib/app/app_context.h"

namespace orvel {

// One permission entry of a manifest: allows or denies exactly one command key.
struct GeneratedPermission {
    std::string_view identifier;      // "allow-set-size"
    std::string_view allowedCommand;  // the command key, or empty
    std::string_view deniedCommand;   // the command key, or empty
};

struct GeneratedManifest {
    std::string_view key;                              // "core:window"
    std::span<const std::string_view> defaultSet;      // in stored order
    std::span<const GeneratedPermission> permissions;  // in key order
};

// One resolved grant: a command key with where it may be called from.
struct GeneratedGrant {
    std::string_view command;  // "plugin:window|close"
    std::span<const std::string_view> windowPatterns;
    std::span<const std::string_view> webviewPatterns;
    bool local;
};

struct GeneratedConfig {
    std::string_view appName;
    std::string_view appVersion;
    std::string_view bundleIdentifier;
    std::string_view devServerUrl;
    std::string_view frontEndDir;
    std::span<const std::string_view> bundleIconFiles;
    WindowSettings mainWindow;
    std::string_view pageScheme;
    std::string_view commandBridgeScheme;
    std::string_view localFilesScheme;
    std::string_view contentSecurityPolicy;  // composed with the account API's host
    std::string_view packageName;
    std::string_view packageAuthors;
    std::string_view packageDescription;
    std::string_view packageInternalName;
    DefaultWindowIcon defaultWindowIcon;
    std::span<const GeneratedManifest> manifests;  // bytewise key order
    std::span<const GeneratedGrant> allowedCommands;
    std::span<const GeneratedGrant> deniedCommands;
    bool ownCommandsUnderPermissions;
};

extern const GeneratedConfig kGeneratedConfig;

// BuildAppContext with other constants: what a build with those values would start with.
AppContext BuildAppContextFrom(const GeneratedConfig& config, const AssetTable& assets);

}  // namespace orvel
