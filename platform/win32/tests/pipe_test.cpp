// What the stand-in does not emulate: a pipe with one instance is busy for a second client. The
// client's contract is in common/tests/pipe_test.cpp.

#include "platform/pipe.h"

#include <gtest/gtest.h>

#include "pipe_server.h"

namespace {

TEST(Win32Pipe, ASecondClientFindsTheOnlyInstanceBusy) {
    PipeServer server("\\\\.\\pipe\\OrvelVPNTest\\busy");
    ASSERT_TRUE(server.Listening());
    platform::FileHandle first = platform::OpenPipeClient("\\\\.\\pipe\\OrvelVPNTest\\busy");
    ASSERT_TRUE(first.IsValid());
    EXPECT_FALSE(platform::OpenPipeClient("\\\\.\\pipe\\OrvelVPNTest\\busy").IsValid());
    EXPECT_EQ(platform::LastError(), platform::kErrorPipeBusy);
}

}  // namespace
