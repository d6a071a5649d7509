// The service host with steps that leave a mark each, run as a service by Wine's manager:
//   service_host_probe <marks folder>
// "served" appears once the worker has started its serve step, "quiesced" once the stop reached the
// quiesce step. Ends with 1 when the dispatcher fails.

#include <windows.h>

#include <string>

#include "service_host.h"

namespace {

std::string gMarksFolder;

void LeaveMark(const char* name) {
    const std::string path = gMarksFolder + "\\" + name;
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

void Serve() noexcept { LeaveMark("served"); }

void Quiesce() { LeaveMark("quiesced"); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gMarksFolder = argv[1];
    return RunAsService({Serve, Quiesce}) ? 0 : 1;
}
