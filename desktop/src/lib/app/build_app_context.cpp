#include <stdexcept>

#include "lib/app/app_context.h"
#include "lib/app/generated_config.h"

namespace orvel {
namespace {

std::vector<std::string> Texts(std::span<const std::string_view> views) { return {views.begin(), views.end()}; }

AllowedCommand Grant(const GeneratedGrant& grant) {
    return AllowedCommand{Texts(grant.windowPatterns), Texts(grant.webviewPatterns), CommandOrigin{grant.local, {}},
                          std::nullopt};
}

CommandGrants Grants(std::span<const GeneratedGrant> grants) {
    CommandGrants map;
    for (const GeneratedGrant& grant : grants) map[std::string(grant.command)].push_back(Grant(grant));
    return map;
}

PermissionManifest Manifest(const GeneratedManifest& manifest) {
    PermissionManifest result{PermissionSet{"default", "", Texts(manifest.defaultSet)}, {}};
    for (const GeneratedPermission& permission : manifest.permissions) {
        PermissionEntry& entry = result.permissions[std::string(permission.identifier)];
        if (!permission.allowedCommand.empty()) entry.allowedCommands.emplace_back(permission.allowedCommand);
        if (!permission.deniedCommand.empty()) entry.deniedCommands.emplace_back(permission.deniedCommand);
    }
    return result;
}

PermissionData Permissions(const GeneratedConfig& config) {
    PermissionData data;
    for (const GeneratedManifest& manifest : config.manifests)
        data.manifests[std::string(manifest.key)] = Manifest(manifest);
    data.allowedCommands = Grants(config.allowedCommands);
    data.deniedCommands = Grants(config.deniedCommands);
    data.ownCommandsUnderPermissions = config.ownCommandsUnderPermissions;
    return data;
}

}  // namespace

AppContext BuildAppContextFrom(const GeneratedConfig& config, const AssetTable& assets) {
    url::Result<url::Url> devServerUrl = url::Parse(config.devServerUrl);
    if (!devServerUrl) throw std::runtime_error("the development server address is not a URL");
    std::optional<SemanticVersion> version = ParseSemanticVersion(config.appVersion);
    if (!version) throw std::runtime_error("the application version is not a semantic version");

    return AppContext{
        .appConfig =
            AppConfig{
                .appName = std::string(config.appName),
                .appVersion = std::string(config.appVersion),
                .bundleIdentifier = std::string(config.bundleIdentifier),
                .devServerUrl = std::move(*devServerUrl),
                .frontEndDir = std::string(config.frontEndDir),
                .bundleIconFiles = Texts(config.bundleIconFiles),
            },
        .mainWindow = config.mainWindow,
        .shellSchemes =
            ShellSchemes{
                .page = std::string(config.pageScheme),
                .commandBridge = std::string(config.commandBridgeScheme),
                .localFiles = std::string(config.localFilesScheme),
            },
        .contentSecurityPolicy = std::string(config.contentSecurityPolicy),
        .packageInfo =
            PackageInfo{
                .name = std::string(config.packageName),
                .version = std::move(*version),
                .authors = std::string(config.packageAuthors),
                .description = std::string(config.packageDescription),
                .internalName = std::string(config.packageInternalName),
            },
        .defaultWindowIcon = config.defaultWindowIcon,
        .permissions = Permissions(config),
        .embeddedAssetTable = assets,
    };
}

AppContext BuildAppContext(const AssetTable& assets) { return BuildAppContextFrom(kGeneratedConfig, assets); }

}  // namespace orvel
