// The page's permission list as the program is built with it, and the decisions that follow.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app/app_context.h"
#include "testing/owned_asset_table.h"

namespace orvel {
namespace {

using Texts = std::vector<std::string>;

class PermissionDataTest : public ::testing::Test {
protected:
    testing::OwnedAssetTable assets_{{}};
    AppContext context_ = BuildAppContext(assets_.table());
    const PermissionData& data_ = context_.permissions;
};

std::size_t CommandCount(const PermissionManifest& manifest) {
    return std::count_if(manifest.permissions.begin(), manifest.permissions.end(),
                         [](const auto& entry) { return entry.first.starts_with("allow-"); });
}

TEST_F(PermissionDataTest, ElevenManifestsWithTheirCountsAndDefaultSets) {
    struct Row {
        const char* key;
        std::size_t commands;
        Texts defaultSet;  // empty: checked by the row's own rule below
    };
    const Row rows[] = {
        {"autostart", 3, {"allow-enable", "allow-disable", "allow-is-enabled"}},
        {"core",
         0,
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
          "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
        {"core:app",
         14,
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
          "allow-register-listener", "allow-remove-listener"}},
        {"core:event", 4, {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image", 5, {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:menu", 22, {}},
        {"core:path",
         8,
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
          "allow-basename", "allow-is-absolute"}},
        {"core:resources", 1, {"allow-close"}},
        {"core:tray",
         11,
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
          "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
          "allow-set-show-menu-on-left-click"}},
        {"core:webview",
         18,
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
        {"core:window", 76, {}},
    };
    ASSERT_EQ(data_.manifests.size(), 11u);
    std::size_t commands = 0, entries = 0;
    auto manifest = data_.manifests.begin();
    for (const Row& row : rows) {
        ASSERT_EQ(manifest->first, row.key) << "bytewise key order";
        const PermissionManifest& m = manifest->second;
        EXPECT_EQ(CommandCount(m), row.commands) << row.key;
        EXPECT_EQ(m.permissions.size(), 2 * row.commands) << row.key;
        EXPECT_EQ(m.defaultSet.identifier, "default");
        EXPECT_EQ(m.defaultSet.description, "");
        if (!row.defaultSet.empty()) {
            EXPECT_EQ(m.defaultSet.permissions, row.defaultSet) << row.key;
        }
        commands += CommandCount(m);
        entries += m.permissions.size();
        ++manifest;
    }
    EXPECT_EQ(commands, 162u);
    EXPECT_EQ(entries, 324u);

    // The menu's default set grants every command; the window's, 25 queries and internal_toggle_maximize.
    const PermissionManifest& menu = data_.manifests.at("core:menu");
    EXPECT_EQ(menu.defaultSet.permissions.size(), 22u);
    for (const std::string& name : menu.defaultSet.permissions) EXPECT_TRUE(menu.permissions.contains(name)) << name;
    const Texts& window = data_.manifests.at("core:window").defaultSet.permissions;
    EXPECT_EQ(window.size(), 26u);
    EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
    for (const char* granted : {"allow-close", "allow-minimize", "allow-start-dragging", "allow-maximize"}) {
        EXPECT_EQ(std::count(window.begin(), window.end(), granted), 0) << granted;
    }
}

TEST_F(PermissionDataTest, EachCommandHasOneAllowAndOneDenyEntry) {
    const PermissionManifest& window = data_.manifests.at("core:window");
    const PermissionEntry& allow = window.permissions.at("allow-start-dragging");
    EXPECT_EQ(allow.allowedCommands, Texts{"plugin:window|start_dragging"});
    EXPECT_TRUE(allow.deniedCommands.empty());
    const PermissionEntry& deny = window.permissions.at("deny-start-dragging");
    EXPECT_TRUE(deny.allowedCommands.empty());
    EXPECT_EQ(deny.deniedCommands, Texts{"plugin:window|start_dragging"});
    EXPECT_EQ(data_.manifests.at("autostart").permissions.at("allow-is-enabled").allowedCommands,
              Texts{"plugin:autostart|is_enabled"});
}

TEST_F(PermissionDataTest, SixGrantsToWindowMainOnLocalPagesNothingElse) {
    Texts keys;
    for (const auto& [key, grants] : data_.allowedCommands) {
        keys.push_back(key);
        ASSERT_EQ(grants.size(), 1u) << key;
        EXPECT_EQ(grants[0].windowPatterns, Texts{"main"});
        EXPECT_TRUE(grants[0].webviewPatterns.empty());
        EXPECT_TRUE(grants[0].origin.local);
        EXPECT_FALSE(grants[0].scope.has_value());
    }
    EXPECT_EQ(keys, (Texts{"plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
                           "plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging"}));
    EXPECT_TRUE(data_.deniedCommands.empty());
    EXPECT_TRUE(data_.scopes.commandScopes.empty());
    EXPECT_TRUE(data_.scopes.globalScopes.empty());
    EXPECT_FALSE(data_.ownCommandsUnderPermissions);
}

const CallSource kMainLocal{"main", "main", true, "orvel://localhost/index.html"};

TEST_F(PermissionDataTest, RefusedShellCommandsWithTheirText) {
    for (const char* command :
         {"plugin:window|maximize", "plugin:window|set_size", "plugin:window|toggle_maximize",
          "plugin:window|internal_toggle_maximize", "plugin:event|listen", "plugin:event|emit", "plugin:app|version",
          "plugin:window|title", "plugin:webview|create_webview_window", "plugin:unknown|thing", "plugin:"}) {
        EXPECT_EQ(DecideCommand(data_, command, kMainLocal), CommandDecision::kRefused) << command;
    }
    EXPECT_EQ(RefusalText("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}

TEST_F(PermissionDataTest, EveryManifestCommandButTheSixIsRefused) {
    std::size_t allowed = 0;
    for (const auto& [key, manifest] : data_.manifests) {
        for (const auto& [identifier, entry] : manifest.permissions) {
            for (const std::string& command : entry.allowedCommands) {
                const CommandDecision decision = DecideCommand(data_, command, kMainLocal);
                if (decision == CommandDecision::kAllowed) {
                    ++allowed;
                    EXPECT_TRUE(data_.allowedCommands.contains(command)) << command;
                } else {
                    EXPECT_EQ(decision, CommandDecision::kRefused) << command;
                }
            }
        }
    }
    EXPECT_EQ(allowed, 6u);
}

TEST_F(PermissionDataTest, GrantsHoldOnlyForWindowMainOnALocalPage) {
    const CallSource remote{"main", "main", false, "https://example.test/"};
    const CallSource main2{"main2", "main2", true, "orvel://localhost/index.html"};
    const CallSource upper{"Main", "Main", true, "orvel://localhost/index.html"};
    for (const auto& [command, grants] : data_.allowedCommands) {
        EXPECT_EQ(DecideCommand(data_, command, kMainLocal), CommandDecision::kAllowed) << command;
        for (const CallSource& source : {remote, main2, upper}) {
            EXPECT_EQ(DecideCommand(data_, command, source), CommandDecision::kRefused)
                << command << " from " << source.windowLabel;
        }
    }
}

TEST_F(PermissionDataTest, OwnCommandsAreNeverRefused) {
    const CallSource remote{"main2", "x", false, "https://example.test/"};
    for (const char* command : {"vpn_status", "vpn_connect", "api_request", "load_remote_profile_id", "Vpn_Status",
                                "no_such_command", "", "plugin", "plugin|window:close"}) {
        EXPECT_EQ(DecideCommand(data_, command, kMainLocal), CommandDecision::kOwnCommand) << command;
        EXPECT_EQ(DecideCommand(data_, command, remote), CommandDecision::kOwnCommand) << command;
    }
}

}  // namespace
}  // namespace orvel
