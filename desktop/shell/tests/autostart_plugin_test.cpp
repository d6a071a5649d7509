#include "shell/autostart_plugin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(AutostartPluginTest, EnableIsEnabledDisableOverTheUsersEntries) {
    std::string folder = (fs::temp_directory_path() / "orvelvpn-plugin-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const fs::path entry = fs::path(folder) / "autostart" / "OrvelVPN.desktop";

    auto answer = [](std::string_view command) {
        std::optional<CommandResult> result = RunAutostartCommand(command, "OrvelVPN");
        EXPECT_TRUE(result && result->resolved()) << command;
        return result && result->resolved() ? result->value() : CommandResult::Value("failed");
    };
    EXPECT_EQ(answer("is_enabled"), false);
    EXPECT_EQ(answer("enable"), nullptr);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(answer("is_enabled"), true);
    EXPECT_EQ(answer("disable"), nullptr);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(answer("is_enabled"), false);
    EXPECT_FALSE(RunAutostartCommand("enabled", "OrvelVPN")) << "no such command";

    // A failure is one text.
    std::optional<CommandResult> refused = RunAutostartCommand("enable", "no/name");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->resolved());
    EXPECT_EQ(refused->rejection(), "Failed to enable start at logon (error 123)");

    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace orvel
