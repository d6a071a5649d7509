#include "library_log.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Enough for the detail of a start-up failure and the first lines of any trouble; a flood from a
// local client adds one line a minute at most, about 330 kB a day.
constexpr int kBurstLines = 16;
constexpr Clock::duration kLineInterval = std::chrono::minutes(1);

// A token bucket of whole lines, shared by both libraries.
class LineGate {
public:
    bool Admit() {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        if (!started_) {
            started_ = true;
            refilled_ = now;
        }
        const auto earned = (now - refilled_) / kLineInterval;
        if (earned > 0) {
            lines_ = static_cast<int>(std::min<decltype(earned)>(kBurstLines, lines_ + earned));
            refilled_ += earned * kLineInterval;
        }
        if (lines_ == 0) return false;
        --lines_;
        return true;
    }

private:
    std::mutex mutex_;
    bool started_ = false;
    int lines_ = kBurstLines;
    Clock::time_point refilled_;
};

// Made on first use and never destroyed, so lines written while the process ends still find it (the
// Windows threads library's mutex cannot be constant-initialised).
LineGate& LibraryLines() {
    static LineGate* const gate = new LineGate;
    return *gate;
}

void WriteLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The message library's own line format; a fatal line is followed by the library's abort.
void MessageLibraryLine(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
    static constexpr const char* kLevels[] = {"INFO", "WARNING", "ERROR", "FATAL"};
    if (level != google::protobuf::LOGLEVEL_FATAL && !LibraryLines().Admit()) return;
    WriteLine(std::string("[libprotobuf ") + kLevels[level] + " " + file + ":" + std::to_string(line) + "] " + message +
              "\n");
}

// The RPC library's severity letter, file and line; its verbosity setting still decides what comes here.
void RpcLibraryLine(gpr_log_func_args* args) {
    if (!LibraryLines().Admit()) return;
    WriteLine(std::string(gpr_log_severity_string(args->severity)).substr(0, 1) + " " + BaseName(args->file) + ":" +
              std::to_string(args->line) + "] " + args->message + "\n");
}

}  // namespace

void RouteLibraryLogLines() {
    google::protobuf::SetLogHandler(MessageLibraryLine);
    gpr_set_log_function(RpcLibraryLine);
}
