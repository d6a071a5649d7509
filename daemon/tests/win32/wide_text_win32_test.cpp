// The relay's wide-text helpers against Windows itself.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../wide_text_cases.h"
#include "wide_text.h"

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
    for (const auto& c : wide_text_cases::QuoteCases()) {
        EXPECT_EQ(QuoteCommandArgument(c.argument), c.quoted);
        commandLine += L' ' + QuoteCommandArgument(c.argument);
        expected.push_back(c.argument);
    }
    EXPECT_EQ(SplitCommandLine(commandLine), expected);
}

TEST(Utf8ToWideWin32Test, ConvertsValidTextAndRefusesTheRest) {
    for (const auto& c : wide_text_cases::Utf8Cases()) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.what;
    }
}

TEST(ExecutableDirectoryWWin32Test, HoldsTheRunningProgram) {
    const std::wstring directory = ExecutableDirectoryW();
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(directory.back(), L'\\');
    const DWORD attributes = ::GetFileAttributesW((directory + L"\\daemon_win32_test.exe").c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
}

}  // namespace
