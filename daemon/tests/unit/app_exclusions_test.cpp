#include "app_exclusions.h"

#include <gtest/gtest.h>

namespace {

TEST(IsValidAppPathTest, AcceptsAbsoluteExecutablePaths) {
    for (const char* path : {
             "C:\\Tools\\app.exe",
             "c:/Tools/app.exe",
             "Z:\\app.exe",
             "C:\\Program Files\\Vendor\\app.v2.exe",
             "C:\\Tools\\app.exe:stream",
             "\\\\server\\share\\app.exe",
             "//server/share/app.exe",
             "\\\\?\\C:\\Tools\\app.exe",
             "//?/C:/Tools/app.exe",
             "\\\\.\\C:\\Tools\\app.exe",
             "\\\?\?\\C:\\Tools\\app.exe",
             "/\?\?/C:/Tools/app.exe",
             "C:\\dir.d\\..\\app.exe",
         }) {
        EXPECT_TRUE(IsValidAppPath(path)) << path;
    }
}

TEST(IsValidAppPathTest, RefusesRelativeOrNonExecutablePaths) {
    for (const char* path : {
             "",
             "C:",
             "C:app.exe",
             "\\app.exe",
             "/app.exe",
             "dir\\app.exe",
             "app.exe",
             "C:\\Tools\\app.EXE",
             "C:\\Tools\\app.Exe",
             "C:\\Tools\\app.exe.txt",
             "C:\\Tools\\app",
             "C:\\Tools\\.exe",
             "C:\\Tools\\",
             "C:\\Tools\\app.exe\\",
             "C:\\Tools\\..",
             "C:\\Tools\\.",
             "\\\\server.exe",
             "\\\\",
             "1:\\app.exe",
         }) {
        EXPECT_FALSE(IsValidAppPath(path)) << path;
    }
}

TEST(IsValidAppPathTest, LengthAndNulLimits) {
    const std::string prefix = "C:\\";
    const std::string suffix = ".exe";
    const std::string longest = prefix + std::string(kMaxAppPathBytes - prefix.size() - suffix.size(), 'a') + suffix;
    EXPECT_TRUE(IsValidAppPath(longest));
    EXPECT_FALSE(IsValidAppPath(prefix + 'a' + longest.substr(prefix.size())));
    EXPECT_FALSE(IsValidAppPath(std::string("C:\\a\0b.exe", 10)));
}

TEST(ExcludedAppsRefusalTest, AnswersOneOfThreeTexts) {
    const std::string tooMany = "Too many application paths";
    const std::string invalid = "Invalid application path";
    const std::string unsupported = "Application exclusions are not supported by the verified tunnel engine";
    EXPECT_EQ(ExcludedAppsRefusal({}), unsupported);
    EXPECT_EQ(ExcludedAppsRefusal({"C:\\Tools\\app.exe"}), unsupported);
    EXPECT_EQ(ExcludedAppsRefusal({"C:\\Tools\\app.exe", "tools\\app.exe"}), invalid);
    EXPECT_EQ(ExcludedAppsRefusal({"C:\\Tools\\app.EXE"}), invalid);
    EXPECT_EQ(ExcludedAppsRefusal(std::vector<std::string>(64, "C:\\a.exe")), unsupported);
    EXPECT_EQ(ExcludedAppsRefusal(std::vector<std::string>(65, "C:\\a.exe")), tooMany);
    EXPECT_EQ(ExcludedAppsRefusal(std::vector<std::string>(65, "bad")), tooMany);
}

}  // namespace
