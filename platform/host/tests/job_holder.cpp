// Test helper: starts two sleeping child_probe processes from a thread that then ends, one in a
// kill-on-close job and one outside any job, prints "<job child pid> <plain child pid>" and waits to
// be killed. Its death must end the job's process, and only that one.
//   job_holder <child_probe as a Windows path>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string probe = argv[1];
    platform::KernelHandle job;
    std::optional<platform::ProcessInformation> inJob;
    std::optional<platform::ProcessInformation> plain;
    std::thread([&] {
        job = platform::CreateUnnamedJob();
        std::wstring application(probe.begin(), probe.end());
        std::wstring jobCommand = L"\"" + application + L"\" sleep 60000";
        inJob = platform::CreateProcessHiddenSuspended(application, jobCommand, L"");
        if (!job || !inJob || !platform::SetKillOnJobClose(job) || !platform::AssignProcessToJob(job, inJob->process) ||
            !platform::ResumeProcessThread(inJob->thread)) {
            return;
        }
        std::string plainCommand = "\"" + probe + "\" sleep 60000";
        plain = platform::CreateProcessNoWindow(plainCommand);
    }).join();
    if (!inJob || !plain) return 1;
    std::printf("%u %u\n", inJob->processId, plain->processId);
    std::fflush(stdout);
    for (;;) ::pause();
}
