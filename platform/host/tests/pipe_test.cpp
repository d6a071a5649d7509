// What only the stand-in's pipes have: names mapped to socket paths. The client's contract is in
// common/tests/pipe_test.cpp.

#include "platform/pipe.h"

#include <gtest/gtest.h>

#include "pipe_server.h"
#include "platform/fault_injection.h"

namespace {

using platform::host::PipeSocketPath;

TEST(PipeSocketPath, MapsPipeNamesBelowTheRoot) {
    TestMachine root;
    EXPECT_EQ(PipeSocketPath("\\\\.\\pipe\\WireGuard\\wg0"), root.Path() / "state/pipes/WireGuard/wg0");
    for (const char* bad : {"\\\\.\\pipe\\", "\\\\.\\pipe\\..\\x", "\\\\.\\pipe\\a\\\\b", "\\\\.\\pipe\\a\\",
                            "C:\\pipe", "\\\\.\\pipe\\a/b", "\\\\server\\pipe\\x"}) {
        EXPECT_FALSE(PipeSocketPath(bad)) << bad;
    }
}

TEST(HostPipe, AShortWriteIsReported) {
    TestMachine root;
    PipeServer server("\\\\.\\pipe\\Test\\one");
    platform::FileHandle pipe = platform::OpenPipeClient("\\\\.\\pipe\\Test\\one");
    ASSERT_TRUE(pipe.IsValid());
    platform::InjectFault("WriteFile.short");
    std::uint32_t written = 0;
    ASSERT_TRUE(platform::WritePipe(pipe, "get=1\n\n", 7, written, 5'000));
    EXPECT_EQ(written, 3u);
}

}  // namespace
