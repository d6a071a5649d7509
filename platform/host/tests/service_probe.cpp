// A small service the service-control tests run, built for Linux and for Windows alike:
//   service_probe <service name> [ignore-stop]
// It reports start-pending, then running; on the stop control stop-pending, then stopped (with
// "ignore-stop" it stays running). When the dispatcher fails it prints the error number and ends with 1.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/service_control.h"
#include "platform/threads.h"

namespace {

std::string gName;
bool gIgnoreStop = false;
platform::ServiceStatusHandle gHandle = 0;
platform::ServiceStatus gStatus{platform::kServiceWin32OwnProcess, 0, platform::kServiceAcceptStop, 0, 0, 0, 0};
platform::KernelHandle gStop;

std::mutex gStatusMutex;  // the handler and the service's entry run on different threads

void Report(std::uint32_t state) {
    std::lock_guard lock(gStatusMutex);
    gStatus.currentState = state;
    platform::ReportServiceStatus(gHandle, gStatus);
}

void Handler(std::uint32_t control) {
    if (control != platform::kServiceControlStop || gIgnoreStop) return;
    Report(platform::kServiceStopPending);
    platform::SignalEvent(gStop);
}

void ServiceMain(std::uint32_t, char**) {
    gStop = platform::CreateManualResetEvent();
    gHandle = platform::RegisterServiceControlHandler(gName, Handler);
    if (gHandle == 0) return;
    Report(platform::kServiceStartPending);
    Report(platform::kServiceRunning);
    platform::WaitForObject(gStop, platform::kInfinite);
    Report(platform::kServiceStopped);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gName = argv[1];
    gIgnoreStop = argc >= 3 && std::string_view(argv[2]) == "ignore-stop";
    if (!platform::RunServiceDispatcher(gName, ServiceMain)) {
        std::printf("%u\n", platform::LastError());
        return 1;
    }
    return 0;
}
