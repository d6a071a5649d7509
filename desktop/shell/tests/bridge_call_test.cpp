#include "shell/bridge_call.h"

#include <gtest/gtest.h>

#include "shell/plugin_command.h"

namespace orvel {
namespace {

TEST(InvokeKeyTest, FreshAtEveryStartAndComparedWhole) {
    std::optional<InvokeKey> first = InvokeKey::Generate();
    std::optional<InvokeKey> second = InvokeKey::Generate();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text().size(), 64u);
    EXPECT_EQ(first->text().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first->text(), second->text());
    EXPECT_TRUE(first->Matches(first->text()));
    EXPECT_FALSE(first->Matches(second->text()));
    EXPECT_FALSE(first->Matches(first->text().substr(0, 63)));
    EXPECT_FALSE(first->Matches(first->text() + "0"));
    EXPECT_FALSE(first->Matches(""));
}

TEST(BridgeCallTest, CallsWithoutTheKeyAreRefusedBeforeAnythingIsRead) {
    std::optional<InvokeKey> key = InvokeKey::Generate();
    std::optional<InvokeKey> other = InvokeKey::Generate();
    for (std::optional<std::string_view> presented :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>(other->text()), std::optional<std::string_view>("not a key")}) {
        auto read = ReadBridgeCall(*key, presented, "/vpn_status", "{}");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), kRefusedWithoutKey);
    }
}

TEST(BridgeCallTest, CommandFromThePathArgumentsFromTheBody) {
    std::optional<InvokeKey> key = InvokeKey::Generate();
    struct Case {
        std::string_view path;
        std::string_view body;
        std::string_view command;  // empty: refused
        nlohmann::json arguments;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"/vpn_status", "", "vpn_status", nlohmann::json::object()},
             {"/vpn_connect",
              R"({"useStealth":false,"profileId":"p"})",
              "vpn_connect",
              {{"profileId", "p"}, {"useStealth", false}}},
             {"/plugin%3Awindow%7Cminimize", "{}", "plugin:window|minimize", nlohmann::json::object()},
             {"/vpn%20status", "{}", "vpn status", nlohmann::json::object()},
             {"/", "{}", "", {}},
             {"vpn_status", "{}", "", {}},
             {"/bad%2", "{}", "", {}},
             {"/bad%zz", "{}", "", {}},
             {"/vpn_status", "[1]", "", {}},
             {"/vpn_status", "null", "", {}},
             {"/vpn_status", "{", "", {}},
         }) {
        auto read = ReadBridgeCall(*key, key->text(), c.path, c.body);
        if (c.command.empty()) {
            EXPECT_FALSE(read) << c.path << " " << c.body;
            continue;
        }
        ASSERT_TRUE(read) << c.path << " " << c.body;
        EXPECT_EQ(read->command, c.command);
        EXPECT_EQ(read->arguments, c.arguments);
    }
}

TEST(PluginCommandTest, KeysSplitIntoPluginAndCommand) {
    auto window = SplitPluginCommand("plugin:window|start_dragging");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->plugin, "window");
    EXPECT_EQ(window->command, "start_dragging");
    EXPECT_FALSE(SplitPluginCommand("plugin:window"));
    EXPECT_FALSE(SplitPluginCommand("vpn_status"));
    EXPECT_FALSE(SplitPluginCommand("Plugin:window|close"));
}

}  // namespace
}  // namespace orvel
