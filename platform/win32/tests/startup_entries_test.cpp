#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "startup_entries_test.h"

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// A name of this run alone, so the test never meets a registration of the real program.
std::string TestName() { return "OrvelVPN-test-" + std::to_string(::GetCurrentProcessId()); }
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

LSTATUS ReadRun(const std::string& name, std::wstring& value) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, Wide(name).c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (status == ERROR_SUCCESS) value.assign(buffer);
    return status;
}

LSTATUS ReadApproved(const std::string& name, std::array<BYTE, 12>& value, DWORD& size) {
    size = static_cast<DWORD>(value.size());
    return ::RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, Wide(name).c_str(), RRF_RT_REG_BINARY, nullptr, value.data(),
                          &size);
}

TEST(Win32StartupEntriesTest, EnableQueryDisable) { platform::testing::ExpectStartupEntryLifecycle(TestName()); }

TEST(Win32StartupEntriesTest, RunValueStartsThisProgramWithoutArgumentsAndIsSwitchedOn) {
    const std::string name = TestName();
    ASSERT_EQ(platform::EnableStartupEntry(name), platform::kErrorSuccess);

    wchar_t program[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    std::wstring run;
    ASSERT_EQ(ReadRun(name, run), ERROR_SUCCESS);
    EXPECT_EQ(run, L"\"" + std::wstring(program) + L"\"");

    std::array<BYTE, 12> approved{};
    DWORD size = 0;
    ASSERT_EQ(ReadApproved(name, approved, size), ERROR_SUCCESS);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(approved, (std::array<BYTE, 12>{0x02}));

    ASSERT_EQ(platform::DisableStartupEntry(name), platform::kErrorSuccess);
    EXPECT_EQ(ReadRun(name, run), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadApproved(name, approved, size), ERROR_FILE_NOT_FOUND);
}

TEST(Win32StartupEntriesTest, SwitchedOffInTaskManagerIsNotEnabled) {
    const std::string name = TestName();
    ASSERT_EQ(platform::EnableStartupEntry(name), platform::kErrorSuccess);
    const BYTE switchedOff[12] = {0x03};
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, Wide(name).c_str(), REG_BINARY, switchedOff,
                                sizeof switchedOff),
              ERROR_SUCCESS);
    bool enabled = true;
    EXPECT_EQ(platform::QueryStartupEntry(name, enabled), platform::kErrorSuccess);
    EXPECT_FALSE(enabled);

    // Without a switch at all, the Run value alone counts.
    ASSERT_EQ(::RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, Wide(name).c_str()), ERROR_SUCCESS);
    EXPECT_EQ(platform::QueryStartupEntry(name, enabled), platform::kErrorSuccess);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(platform::DisableStartupEntry(name), platform::kErrorSuccess);
}

}  // namespace
