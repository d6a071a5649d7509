// The pipe client through the seam. Built for both backends, each with its own pipe server
// (pipe_server.h), so the stand-in is held to what Windows does.

#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <string>

#include "pipe_server.h"

namespace {

constexpr const char* kPipe = "\\\\.\\pipe\\OrvelVPNTest\\one";

TEST(Pipe, AMissingPipeCannotBeOpened) {
    TestMachine machine;
    EXPECT_FALSE(platform::OpenPipeClient("\\\\.\\pipe\\OrvelVPNTest\\missing").IsValid());
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
}

TEST(Pipe, WritesReadsInChunksGivesUpAQuietReadAndSeesTheServerGo) {
    TestMachine machine;
    PipeServer server(kPipe);
    ASSERT_TRUE(server.Listening());
    platform::FileHandle pipe = platform::OpenPipeClient(kPipe);
    ASSERT_TRUE(pipe.IsValid());
    server.Accept();
    EXPECT_EQ(platform::GetPipeServerProcessId(pipe), OwnProcessId());  // the server is this process

    std::uint32_t written = 0;
    ASSERT_TRUE(platform::WritePipe(pipe, "get=1\n\n", 7, written, 5'000));
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(server.Receive(), "get=1\n\n");

    server.Send("abcdef");
    char buffer[4] = {};
    std::uint32_t read = 0;
    ASSERT_TRUE(platform::ReadPipe(pipe, buffer, sizeof buffer, read, 5'000));
    EXPECT_EQ(std::string(buffer, read), "abcd");
    ASSERT_TRUE(platform::ReadPipe(pipe, buffer, sizeof buffer, read, 5'000));
    EXPECT_EQ(std::string(buffer, read), "ef");

    // Nothing arrives: the read is given up, and the pipe still works afterwards.
    EXPECT_FALSE(platform::ReadPipe(pipe, buffer, sizeof buffer, read, 100));
    EXPECT_EQ(platform::LastError(), platform::kErrorTimeout);
    EXPECT_EQ(read, 0u);
    server.Send("g");
    ASSERT_TRUE(platform::ReadPipe(pipe, buffer, sizeof buffer, read, 5'000));
    EXPECT_EQ(std::string(buffer, read), "g");

    server.Close();
    EXPECT_FALSE(platform::ReadPipe(pipe, buffer, sizeof buffer, read, 5'000));
    EXPECT_EQ(platform::LastError(), platform::kErrorBrokenPipe);
    // Writing to a pipe whose server has gone fails (and raises no SIGPIPE on the host).
    platform::WritePipe(pipe, "x", 1, written, 5'000);
    EXPECT_FALSE(platform::WritePipe(pipe, "x", 1, written, 5'000));
}

}  // namespace
