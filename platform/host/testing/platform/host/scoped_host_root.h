#pragma once
// Test support: a private host root for one test, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/fault_injection.h"

namespace platform::host {

class ScopedHostRoot {
public:
    ScopedHostRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvelvpn-root-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::create_directories(path_ / "drive_c");
        ::setenv("ORVELVPN_HOST_ROOT", path_.c_str(), 1);
    }
    ScopedHostRoot(const ScopedHostRoot&) = delete;
    ScopedHostRoot& operator=(const ScopedHostRoot&) = delete;
    ~ScopedHostRoot() {
        ClearInjectedFaults();
        ::unsetenv("ORVELVPN_HOST_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path DriveC() const { return path_ / "drive_c"; }

private:
    std::filesystem::path path_;
};

}  // namespace platform::host
