// The wide text of the relay's command line against Windows itself.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay_command_line.h"
#include "relay_command_line_cases.h"

namespace {

// How the started program sees its command line.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> split(arguments, arguments + (arguments != nullptr ? count : 0));
    ::LocalFree(arguments);
    return split;
}

TEST(QuoteCommandArgumentWin32Test, EveryArgumentComesBackUnchanged) {
    std::wstring commandLine = QuoteCommandArgument(LR"(C:\Program Files\OrvelVPN\wstunnel.exe)");
    std::vector<std::wstring> expected = {LR"(C:\Program Files\OrvelVPN\wstunnel.exe)"};
    for (const auto& c : relay_command_line_cases::QuoteCases()) {
        EXPECT_EQ(QuoteCommandArgument(c.argument), c.quoted);
        commandLine += L' ' + QuoteCommandArgument(c.argument);
        expected.push_back(c.argument);
    }
    EXPECT_EQ(SplitCommandLine(commandLine), expected);
}

TEST(Utf8ToWideWin32Test, ConvertsValidTextAndRefusesTheRest) {
    for (const auto& c : relay_command_line_cases::Utf8Cases()) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.what;
    }
}

}  // namespace
