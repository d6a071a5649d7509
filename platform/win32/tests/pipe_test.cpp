// What the stand-in does not emulate: a pipe with one instance is busy for a second client. The
// client's contract is in common/tests/pipe_test.cpp.

#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <string>

#include "pipe_server.h"
#include "platform/fault_injection.h"

namespace {

TEST(Win32Pipe, ASecondClientFindsTheOnlyInstanceBusy) {
    PipeServer server("\\\\.\\pipe\\OrvelVPNTest\\busy");
    ASSERT_TRUE(server.Listening());
    platform::FileHandle first = platform::OpenPipeClient("\\\\.\\pipe\\OrvelVPNTest\\busy");
    ASSERT_TRUE(first.IsValid());
    EXPECT_FALSE(platform::OpenPipeClient("\\\\.\\pipe\\OrvelVPNTest\\busy").IsValid());
    EXPECT_EQ(platform::LastError(), platform::kErrorPipeBusy);
}

TEST(Win32Pipe, AFailedWaitGivesTheOperationUpInsteadOfWaitingForIt) {
    PipeServer server("\\\\.\\pipe\\OrvelVPNTest\\silent");
    ASSERT_TRUE(server.Listening());
    platform::FileHandle pipe = platform::OpenPipeClient("\\\\.\\pipe\\OrvelVPNTest\\silent");
    ASSERT_TRUE(pipe.IsValid());
    // The server never answers: a read that went on to wait for its result would never return.
    platform::InjectFault("WaitForSingleObject", 1, platform::kErrorInvalidHandle);
    char buffer[16];
    std::uint32_t read = 0;
    EXPECT_FALSE(platform::ReadPipe(pipe, buffer, sizeof buffer, read, 60'000));
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidHandle);
    EXPECT_EQ(read, 0u);
    // The pipe still works afterwards.
    server.Send("ok");
    ASSERT_TRUE(platform::ReadPipe(pipe, buffer, sizeof buffer, read, 5'000));
    EXPECT_EQ(std::string(buffer, read), "ok");
    platform::ClearInjectedFaults();
}

}  // namespace
