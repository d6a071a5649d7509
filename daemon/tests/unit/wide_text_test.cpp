#include "wide_text.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "platform/fault_injection.h"
#include "platform/host/host_root.h"
#include "../wide_text_cases.h"

namespace {

TEST(QuoteCommandArgumentTest, QuotesEveryArgumentByTheWindowsRules) {
    for (const auto& c : wide_text_cases::QuoteCases()) {
        EXPECT_EQ(QuoteCommandArgument(c.argument), c.quoted);
    }
}

TEST(Utf8ToWideTest, ConvertsValidTextAndRefusesTheRest) {
    for (const auto& c : wide_text_cases::Utf8Cases()) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.what;
    }
}

TEST(Utf8ToWideTest, TextBeyondTheCallsSizeLimitGivesNothing) {
    // Reserved, never touched: the size alone must decide.
    constexpr std::size_t kSize = std::size_t{INT_MAX} + 1;
    void* text = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(text, MAP_FAILED);
    EXPECT_EQ(Utf8ToWide(std::string_view(static_cast<const char*>(text), kSize)), L"");
    ::munmap(text, kSize);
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
