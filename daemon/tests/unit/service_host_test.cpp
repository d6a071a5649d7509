#include "service_host.h"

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

namespace {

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

// Runs inside a dispatcher, as the handler does in the service: its reports reach the manager.
void HandlerCasesAsService(std::uint32_t, char**) {
    using namespace std::chrono_literals;
    gServiceStatusHandle = platform::RegisterServiceControlHandler(kServiceName, ServiceControlHandler);
    ASSERT_NE(gServiceStatusHandle, 0);
    struct Case {
        std::uint32_t state;
        std::uint32_t control;
        std::uint32_t stateAfter;
        bool stopSignalled;
    };
    constexpr std::uint32_t kPause = 2;
    const Case cases[] = {
        {platform::kServiceRunning, platform::kServiceControlStop, platform::kServiceStopPending, true},
        {platform::kServiceStartPending, platform::kServiceControlStop, platform::kServiceStartPending, false},
        {platform::kServiceStopPending, platform::kServiceControlStop, platform::kServiceStopPending,
         false},  // a second stop
        {platform::kServiceStopped, platform::kServiceControlStop, platform::kServiceStopped, false},
        {platform::kServiceRunning, platform::kServiceControlInterrogate, platform::kServiceRunning, false},
        {platform::kServiceRunning, kPause, platform::kServiceRunning, false},
    };
    for (const Case& c : cases) {
        gStopEvent = platform::CreateManualResetEvent();
        ASSERT_TRUE(gStopEvent);
        gServiceStatus.currentState = c.state;
        ServiceControlHandler(c.control);
        EXPECT_EQ(gServiceStatus.currentState, c.stateAfter) << c.state << " " << c.control;
        EXPECT_EQ(platform::WaitForObject(gStopEvent, 0),
                  c.stopSignalled ? platform::WaitResult::kSignaled : platform::WaitResult::kTimeout)
            << c.state << " " << c.control;
        // The manager hears of the stop as it begins, and of nothing else.
        EXPECT_EQ(gNotify->Next(c.stopSignalled ? 5'000ms : 0ms),
                  c.stopSignalled ? std::optional<std::string>("STOPPING=1\nSTATUS=stop-pending") : std::nullopt)
            << c.state << " " << c.control;
    }
    gStopEvent.Close();
    gServiceStatus.currentState = platform::kServiceStopped;
    platform::ReportServiceStatus(gServiceStatusHandle, gServiceStatus);  // ends the dispatcher
}

TEST(ServiceControlHandler, StopsOnlyARunningServiceAndReportsStopPending) {
    NotifyReceiver notify;
    ASSERT_TRUE(notify.Bound());
    gNotify = &notify;
    EXPECT_TRUE(platform::RunServiceDispatcher(kServiceName, HandlerCasesAsService));
    EXPECT_EQ(notify.Next(std::chrono::seconds(5)), "STATUS=stopped\nEXIT_STATUS=0");
    gNotify = nullptr;
}

}  // namespace
