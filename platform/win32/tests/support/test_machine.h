#pragma once
// Test support for the tests both backends share: under Windows the machine is the real one, and a
// test's folder is a fresh one in the temporary folder, removed afterwards with the injected faults.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fault_injection.h"
#include "windows_path.h"

class TestMachine {
public:
    TestMachine() {
        static std::atomic<unsigned> made{0};
        char temp[MAX_PATH + 1] = {};
        ::GetTempPathA(sizeof temp, temp);
        folder_ = std::string(temp) + "OrvelVPNTest-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(made++);
        ::CreateDirectoryA(folder_.c_str(), nullptr);
    }
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;
    ~TestMachine() {
        platform::ClearInjectedFaults();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The test's folder as the seam names it, and as the backend's own programs (the probe) name it.
    std::string WindowsFolder() const { return folder_; }
    std::string NativeFolder() const { return folder_; }
    std::string NativeFile(const std::string& name) const { return folder_ + "\\" + name; }

private:
    std::string folder_;
};

inline std::uint32_t OwnProcessId() { return ::GetCurrentProcessId(); }

// The Windows path under which the seam knows a file of the build tree: Wine shows it on drive Z:.
inline std::string WindowsPathOfBuildFile(const std::string& path) { return WindowsPathOf(path); }
