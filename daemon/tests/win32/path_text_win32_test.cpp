// Path text and the executable's folder against Windows itself, where wide text is UTF-16.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "path_text.h"
#include "path_text_cases.h"

namespace {

TEST(DirectoryOfPathWin32Test, NarrowAndWideTextAgree) { path_text_cases::ExpectEveryDirectoryOfPath(); }

TEST(Win32ExecutableDirectory, IsTheFolderOfThisProgram) {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string full(path, length);
    EXPECT_EQ(ExecutableDirectory(), full.substr(0, full.find_last_of("\\/")));
}

TEST(ExecutableDirectoryWWin32Test, HoldsTheRunningProgram) {
    const std::wstring directory = ExecutableDirectoryW();
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(directory.back(), L'\\');
    const DWORD attributes = ::GetFileAttributesW((directory + L"\\daemon_win32_test.exe").c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
}

}  // namespace
