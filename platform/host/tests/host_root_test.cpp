#include "platform/host/host_root.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fault_injection.h"
#include "platform/host/scoped_host_root.h"

namespace platform::host {
namespace {

TEST(HostRootTest, MapsWindowsPathsAsWineDoes) {
    ScopedHostRoot root;
    struct Case {
        const char* windows;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {"C:\\ProgramData\\OrvelVPN\\ipc.token", root.DriveC() / "ProgramData/OrvelVPN/ipc.token"},
        {"c:/ProgramData//OrvelVPN/", root.DriveC() / "ProgramData/OrvelVPN"},
        {"C:\\", root.DriveC()},
        {"Z:\\usr\\bin\\env", std::filesystem::path("/usr/bin/env")},
        {"z:\\.\\tmp", std::filesystem::path("/tmp")},
        {"C:\\ProgramData\\..\\..\\etc", std::nullopt},
        {"C:", std::nullopt},
        {"C:relative", std::nullopt},
        {"D:\\data", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapWindowsPath(c.windows), c.expected) << c.windows;
    }
}

TEST(HostRootTest, WithoutRootOnlyDriveZMaps) {
    ASSERT_EQ(::unsetenv("ORVELVPN_HOST_ROOT"), 0);
    EXPECT_FALSE(MapWindowsPath("C:\\ProgramData"));
    EXPECT_EQ(MapWindowsPath("Z:\\tmp"), std::filesystem::path("/tmp"));
}

TEST(HostRootTest, ProgramFoldersAreReportedOnDriveZ) {
    EXPECT_EQ(ToWindowsPath("/opt/orvelvpn/bin/"), "Z:\\opt\\orvelvpn\\bin\\");
    EXPECT_EQ(ToWindowsPath("/usr/./lib/../bin"), "Z:\\usr\\bin");
}

TEST(HostRootTest, FaultFilesCountDownThenVanish) {
    ScopedHostRoot root;
    std::filesystem::create_directories(root.Path() / "faults");
    std::ofstream(root.Path() / "faults" / "WriteFile") << "2";
    std::ofstream(root.Path() / "faults" / "CreateFileA") << "*";
    EXPECT_TRUE(TakeInjectedFault("WriteFile"));
    EXPECT_TRUE(TakeInjectedFault("WriteFile"));
    EXPECT_FALSE(TakeInjectedFault("WriteFile"));
    EXPECT_FALSE(std::filesystem::exists(root.Path() / "faults" / "WriteFile"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(TakeInjectedFault("CreateFileA"));
    EXPECT_FALSE(TakeInjectedFault("FlushFileBuffers"));
}

TEST(HostRootTest, InProcessFaultsHonourTheirCount) {
    InjectFault("SetFileSecurityA", 1, kErrorAccessDenied);
    EXPECT_EQ(TakeInjectedFault("SetFileSecurityA"), kErrorAccessDenied);
    EXPECT_FALSE(TakeInjectedFault("SetFileSecurityA"));
    InjectFault("SetFileSecurityA", -1);
    EXPECT_TRUE(TakeInjectedFault("SetFileSecurityA"));
    EXPECT_TRUE(TakeInjectedFault("SetFileSecurityA"));
    ClearInjectedFaults();
    EXPECT_FALSE(TakeInjectedFault("SetFileSecurityA"));

    InjectFaultAfter("SetFileSecurityA", 2, 1, kErrorAccessDenied);
    EXPECT_FALSE(TakeInjectedFault("SetFileSecurityA"));
    EXPECT_FALSE(TakeInjectedFault("SetFileSecurityA"));
    EXPECT_EQ(TakeInjectedFault("SetFileSecurityA"), kErrorAccessDenied);
    EXPECT_FALSE(TakeInjectedFault("SetFileSecurityA"));
    ClearInjectedFaults();
}

}  // namespace
}  // namespace platform::host
