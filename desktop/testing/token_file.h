#pragma once
// Test support: the token file as the service would leave it, under the process's host root.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "ipc/ipc_token.h"
#include "platform/host/host_root.h"

namespace orvel::testing {

inline std::filesystem::path IpcTokenFile() {
    const auto file = platform::host::MapWindowsPath(IPC_TOKEN_PATH);
    if (!file) throw std::runtime_error("no host root for the token file");
    return *file;
}

inline void WriteIpcTokenFile(std::string_view content) {
    const std::filesystem::path file = IpcTokenFile();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace orvel::testing
