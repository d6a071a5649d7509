#include "path_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "path_text_cases.h"
#include "platform/fault_injection.h"
#include "platform/host/host_root.h"

namespace {

TEST(DirectoryOfPath, DropsTheLastComponentAndTheSeparatorsBeforeItInNarrowAndWideText) {
    path_text_cases::ExpectEveryDirectoryOfPath();
}

TEST(ExecutableDirectoryTest, IsTheFolderOfThisProgram) {
    const auto program = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(ExecutableDirectory(), platform::host::ToWindowsPath(program.parent_path()));
}

TEST(ExecutableDirectoryWTest, IsTheRunningProgramsFolder) {
    const std::string expected =
        platform::host::ToWindowsPath(std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(ExecutableDirectoryW(), std::wstring(expected.begin(), expected.end()));

    platform::InjectFault("GetModuleFileNameW");
    EXPECT_EQ(ExecutableDirectoryW(), L"");
    platform::ClearInjectedFaults();
}

}  // namespace
