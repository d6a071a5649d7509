// The control handler inside the host stand-in's dispatcher, where its reports reach the manager
// (here a notify socket of the test's): a stop of the running service is reported as it begins, any
// other control is not reported at all.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/threads.h"
#include "service_host.h"

namespace {

using namespace std::chrono_literals;

// A datagram socket standing for systemd, named by NOTIFY_SOCKET: what the service reports arrives here.
class NotifyReceiver {
public:
    NotifyReceiver() {
        path_ = (std::filesystem::temp_directory_path() / ("orvelvpn-notify-" + std::to_string(::getpid()))).string();
        ::unlink(path_.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    }
    NotifyReceiver(const NotifyReceiver&) = delete;
    NotifyReceiver& operator=(const NotifyReceiver&) = delete;
    ~NotifyReceiver() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(fd_);
        ::unlink(path_.c_str());
    }

    bool Bound() const { return bound_; }
    std::optional<std::string> Next(std::chrono::milliseconds timeout) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        char buffer[256];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        return got < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, static_cast<std::size_t>(got)));
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

NotifyReceiver* gNotify = nullptr;

void HandlerAsService(std::uint32_t, char**) {
    gServiceStatusHandle = platform::RegisterServiceControlHandler(kServiceName, ServiceControlHandler);
    EXPECT_NE(gServiceStatusHandle, 0);
    gStopEvent = platform::CreateManualResetEvent();
    gServiceStatus.currentState = platform::kServiceRunning;
    ServiceControlHandler(platform::kServiceControlInterrogate);
    EXPECT_EQ(gNotify->Next(0ms), std::nullopt) << "an interrogation changes and reports nothing";
    ServiceControlHandler(platform::kServiceControlStop);
    EXPECT_EQ(gNotify->Next(5'000ms), "STOPPING=1\nSTATUS=stop-pending");
    ServiceControlHandler(platform::kServiceControlStop);
    EXPECT_EQ(gNotify->Next(0ms), std::nullopt) << "a second stop changes and reports nothing";
    gStopEvent.Close();
    gServiceStatus.currentState = platform::kServiceStopped;
    platform::ReportServiceStatus(gServiceStatusHandle, gServiceStatus);  // ends the dispatcher
}

TEST(ServiceControlHandler, ReportsStopPendingToTheManagerWhenAStopBegins) {
    NotifyReceiver notify;
    ASSERT_TRUE(notify.Bound());
    gNotify = &notify;
    EXPECT_TRUE(platform::RunServiceDispatcher(kServiceName, HandlerAsService));
    EXPECT_EQ(notify.Next(5s), "STATUS=stopped\nEXIT_STATUS=0");
    gNotify = nullptr;
}

}  // namespace
