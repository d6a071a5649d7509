#include "lib/app/permissions.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(LabelPattern, WildcardsAndExactBytes) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"main", "mai", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "anything", true},
        {"main*", "main2", true},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"*2", "main2", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"**", "x", true},
        {"?", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesLabelPattern(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
}

AllowedCommand MainWindowLocal() { return AllowedCommand{{"main"}, {}, CommandOrigin{true, {}}, std::nullopt}; }

TEST(DecideCommand, DeniedBeforeAllowedAndOwnCommandsOutsideTheList) {
    PermissionData data;
    data.allowedCommands["plugin:window|close"] = {MainWindowLocal()};
    data.allowedCommands["plugin:window|minimize"] = {MainWindowLocal()};
    data.deniedCommands["plugin:window|minimize"] = {MainWindowLocal()};
    const CallSource main{"main", "main", true, "orvel://localhost/index.html"};

    EXPECT_EQ(DecideCommand(data, "plugin:window|close", main), CommandDecision::kAllowed);
    EXPECT_EQ(DecideCommand(data, "plugin:window|minimize", main), CommandDecision::kRefused);
    EXPECT_EQ(DecideCommand(data, "plugin:window|maximize", main), CommandDecision::kRefused);
    EXPECT_EQ(DecideCommand(data, "vpn_status", main), CommandDecision::kOwnCommand);
    EXPECT_EQ(DecideCommand(data, "anything", CallSource{"other", "", false, "https://x.test/"}),
              CommandDecision::kOwnCommand);

    data.ownCommandsUnderPermissions = true;
    EXPECT_EQ(DecideCommand(data, "vpn_status", main), CommandDecision::kRefused);
}

TEST(DecideCommand, RemoteOriginsMatchTheirUrlPatternsOnly) {
    PermissionData data;
    data.allowedCommands["plugin:x|y"] = {AllowedCommand{{"main"}, {}, CommandOrigin{false, {"https://a.test/*"}}, {}}};
    EXPECT_EQ(DecideCommand(data, "plugin:x|y", {"main", "", false, "https://a.test/page"}), CommandDecision::kAllowed);
    EXPECT_EQ(DecideCommand(data, "plugin:x|y", {"main", "", false, "https://b.test/page"}), CommandDecision::kRefused);
    EXPECT_EQ(DecideCommand(data, "plugin:x|y", {"main", "", true, "https://a.test/page"}), CommandDecision::kRefused);
}

TEST(DecideCommand, WebviewPatternsGrantLikeWindowPatterns) {
    PermissionData data;
    data.allowedCommands["plugin:x|y"] = {AllowedCommand{{}, {"view-*"}, CommandOrigin{}, {}}};
    EXPECT_EQ(DecideCommand(data, "plugin:x|y", {"w", "view-1", true, ""}), CommandDecision::kAllowed);
    EXPECT_EQ(DecideCommand(data, "plugin:x|y", {"view-1", "w", true, ""}), CommandDecision::kRefused);
}

TEST(RefusalText, NamesTheWholeCommandKey) {
    EXPECT_EQ(RefusalText("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}

}  // namespace
}  // namespace orvel
