#pragma once
// Test support for the tests both backends share: on the host, each test's machine is a private host
// root, with a folder of the test's own on its drive C:.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/host/host_root.h"
#include "platform/host/scoped_host_root.h"

class TestMachine : public platform::host::ScopedHostRoot {
public:
    TestMachine() { std::filesystem::create_directories(DriveC() / "OrvelVPNTest"); }

    // The test's folder as the seam names it, and as the backend's own programs (the probe) name it.
    std::string WindowsFolder() const { return "C:\\OrvelVPNTest"; }
    std::string NativeFolder() const { return (DriveC() / "OrvelVPNTest").string(); }
    std::string NativeFile(const std::string& name) const { return NativeFolder() + "/" + name; }
};

inline std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// The Windows path under which the seam knows a file of the build tree ("Z:\...").
inline std::string WindowsPathOfBuildFile(const std::string& path) {
    return platform::host::ToWindowsPath(std::filesystem::canonical(path));
}
