// The control endpoint of the real daemon over real gRPC on 127.0.0.1:50051. Each test binary runs in
// a network namespace of its own; the tests of one binary run one after the other.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "daemon_process.h"

namespace {

using orvelvpn::ExcludedAppsRequest;
using orvelvpn::ExcludedAppsResponse;

std::string Xattr(const std::filesystem::path& file, const char* name) {
    char value[256];
    const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
    return size > 0 ? std::string(value, static_cast<std::size_t>(size)) : std::string();
}

grpc::Status CallExcludedApps(ReadyDaemon& daemon, grpc::ClientContext& context, ExcludedAppsResponse& response,
                              std::size_t paths = 1) {
    ExcludedAppsRequest request;
    for (std::size_t i = 0; i < paths; ++i) request.add_exe_paths("C:\\Tools\\app.exe");
    return daemon.Stub().SetExcludedApps(&context, request, &response);
}

class EndpointTest : public ::testing::Test {
protected:
    HostRootDirectory root_;
};

TEST_F(EndpointTest, TokenFileHoldsSixtyFourHexDigitsReadableByUsers) {
    ReadyDaemon daemon(root_);
    const auto file = root_.DataDirectory() / "ipc.token";
    const std::string token = ReadFileBytes(file);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(Xattr(file, "user.orvelvpn.dacl"), "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)");
    EXPECT_EQ(Xattr(file, "user.orvelvpn.attributes"), "hidden,not-content-indexed");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
    EXPECT_EQ(daemon.Process().Stdout(), "OrvelVPN daemon ready\n") << "the token is never printed";
}

// What an ordinary user may do, tried by a child process that has become one.
bool AsOrdinaryUser(const std::function<bool()>& attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool become = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(become && attempt() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(EndpointTest, AWorldWritableDataDirectoryIsLockedDownAtStartAndTheTokenStaysReadable) {
    const auto data = root_.DataDirectory();
    std::filesystem::create_directories(data / "bin");
    for (const auto& folder : {root_.Path(), root_.Path() / "drive_c", data.parent_path()}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((data / "bin").c_str(), 0777), 0);
    ASSERT_TRUE(AsOrdinaryUser([&] { return std::ofstream(data / "planted").good(); }));
    std::filesystem::remove(data / "planted");

    ReadyDaemon daemon(root_);
    for (const auto& folder : {data, data / "bin"}) {
        EXPECT_EQ(Xattr(folder, "user.orvelvpn.dacl"), "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)");
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0755));
    }
    const std::string token = daemon.Token();
    EXPECT_TRUE(AsOrdinaryUser([&] { return ReadFileBytes(data / "ipc.token") == token; }));
    EXPECT_TRUE(AsOrdinaryUser([&] {
        return !std::ofstream(data / "active_stealth.txt").good() && !std::ofstream(data / "bin/wireguard.exe").good();
    }));
}

TEST_F(EndpointTest, RefusesEveryCredentialButTheExactFirstOne) {
    ReadyDaemon daemon(root_);
    const std::string token = daemon.Token();
    struct Case {
        const char* what;
        std::vector<std::string> values;  // "authorization" entries in the order sent
    };
    const Case cases[] = {
        {"no header", {}},
        {"wrong token", {"Bearer " + std::string(64, '0')}},
        {"token alone", {token}},
        {"lower-case scheme", {"bearer " + token}},
        {"two spaces", {"Bearer  " + token}},
        {"trailing space", {"Bearer " + token + " "}},
        {"scheme only", {"Bearer "}},
        {"right value second", {"Bearer wrong", "Bearer " + token}},
    };
    for (const Case& c : cases) {
        auto context = ContextWithDeadline();
        for (const std::string& value : c.values) context->AddMetadata("authorization", value);
        ExcludedAppsResponse response;
        const grpc::Status status = CallExcludedApps(daemon, *context, response);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED) << c.what;
        EXPECT_EQ(status.error_message(), "Invalid IPC credentials") << c.what;
        EXPECT_EQ(response.ByteSizeLong(), 0u) << c.what;
    }

    // A value with a line end never leaves a conforming client (header values are printable text);
    // the comparison refuses it all the same, which the credential unit tests show.
    ExcludedAppsResponse response;
    auto authorized = daemon.AuthorizedContext();
    EXPECT_TRUE(CallExcludedApps(daemon, *authorized, response).ok());
}

TEST_F(EndpointTest, SetExcludedAppsAlwaysRefusesWithOneOfThreeTexts) {
    ReadyDaemon daemon(root_);
    struct Case {
        std::vector<std::string> paths;
        const char* expected;
    };
    const Case cases[] = {
        {std::vector<std::string>(65, "C:\\Tools\\app.exe"), "Too many application paths"},
        {{"C:\\Tools\\app.exe", "tools\\app.exe"}, "Invalid application path"},
        {{"C:\\Tools\\app.EXE"}, "Invalid application path"},
        {{"C:\\Tools\\app.exe"}, "Application exclusions are not supported by the verified tunnel engine"},
        {{}, "Application exclusions are not supported by the verified tunnel engine"},
    };
    for (const Case& c : cases) {
        ExcludedAppsRequest request;
        for (const std::string& path : c.paths) request.add_exe_paths(path);
        ExcludedAppsResponse response;
        auto context = daemon.AuthorizedContext();
        ASSERT_TRUE(daemon.Stub().SetExcludedApps(context.get(), request, &response).ok());
        EXPECT_FALSE(response.success());
        EXPECT_EQ(response.error_message(), c.expected);
    }
}

TEST_F(EndpointTest, UnimplementedMethodsAnswerWithoutLookingAtTheToken) {
    ReadyDaemon daemon(root_);
    for (bool withToken : {false, true}) {
        auto context = withToken ? daemon.AuthorizedContext() : ContextWithDeadline();
        orvelvpn::SubscribeRequest request;
        auto reader = daemon.Stub().SubscribeEvents(context.get(), request);
        orvelvpn::DaemonEvent event;
        EXPECT_FALSE(reader->Read(&event));
        const grpc::Status status = reader->Finish();
        EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
        EXPECT_EQ(status.error_message(), "");
    }
}

TEST_F(EndpointTest, RequestsOverTheReceiveLimitAreRefusedByTheLibrary) {
    ReadyDaemon daemon(root_);
    ExcludedAppsRequest request;
    request.add_exe_paths(std::string(81920, 'a'));
    ExcludedAppsResponse response;
    auto context = daemon.AuthorizedContext();
    EXPECT_EQ(daemon.Stub().SetExcludedApps(context.get(), request, &response).error_code(),
              grpc::StatusCode::RESOURCE_EXHAUSTED);
}

TEST_F(EndpointTest, ASecondDaemonCannotTakeThePort) {
    ReadyDaemon first(root_);
    HostRootDirectory otherRoot;
    DaemonProcess second(otherRoot);
    EXPECT_EQ(second.WaitForExit(), 1);
    // The RPC library logs its own detail first; the service's line comes last.
    EXPECT_TRUE(second.Stderr().ends_with("\nUnable to bind privileged IPC server\n") ||
                second.Stderr() == "Unable to bind privileged IPC server\n")
        << second.Stderr();
    EXPECT_FALSE(std::filesystem::exists(otherRoot.DataDirectory() / "ipc.token"));
}

TEST_F(EndpointTest, ARestartWritesANewTokenAndRefusesTheOldOne) {
    std::string oldToken;
    {
        ReadyDaemon daemon(root_);
        oldToken = daemon.Token();
    }
    ReadyDaemon daemon(root_);
    EXPECT_NE(daemon.Token(), oldToken);
    EXPECT_EQ(ReadFileBytes(root_.DataDirectory() / "ipc.token"), daemon.Token());

    auto context = ContextWithDeadline();
    context->AddMetadata("authorization", "Bearer " + oldToken);
    ExcludedAppsResponse response;
    EXPECT_EQ(CallExcludedApps(daemon, *context, response).error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

TEST_F(EndpointTest, StartUpFailuresEndTheProcessWithTheirText) {
    struct Case {
        const char* operation;
        const char* text;
    };
    for (const Case& c : {Case{"BCryptGenRandom", "Unable to initialize IPC credentials\n"},
                          Case{"CreateDirectory", "Unable to initialize IPC credentials\n"},
                          Case{"SetKernelObjectSecurity", "Unable to initialize IPC credentials\n"},
                          Case{"WriteFile", "Unable to initialize IPC credentials\n"}}) {
        root_.InjectFault(c.operation);
        DaemonProcess daemon(root_);
        EXPECT_EQ(daemon.WaitForExit(), 1) << c.operation;
        EXPECT_EQ(daemon.Stderr(), c.text) << c.operation;
        EXPECT_EQ(daemon.Stdout(), "") << c.operation;
        EXPECT_FALSE(std::filesystem::exists(root_.DataDirectory() / "ipc.token")) << c.operation;
    }
}

}  // namespace
