#pragma once
// Test support for both backends: starting the child_probe program through the seam.

#include <optional>
#include <string>

#include "platform/process.h"

// CreateProcessNoWindow on "<probe>" <arguments>; `probe` is the program's Windows path.
inline std::optional<platform::ProcessInformation> StartProbe(const std::string& probe, const std::string& arguments) {
    std::string commandLine = "\"" + probe + "\" " + arguments;
    return platform::CreateProcessNoWindow(commandLine);
}
