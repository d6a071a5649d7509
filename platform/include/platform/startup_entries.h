#pragma once
// Start at logon: the current user's registration of the calling program, under a name of its own,
// started without arguments.
//
// Windows: the value <name> under HKCU\Software\Microsoft\Windows\CurrentVersion\Run holds the quoted
// path of the running executable, and the value of the same name under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run is the switch that Task
// Manager shows for it. Host stand-in: an XDG autostart entry <name>.desktop in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart) whose Exec line is the running executable.
//
// Built as a library of its own (orvelvpn_startup_entries): only the desktop program links it.

#include <string_view>

#include "platform/win32_error.h"

namespace platform {

// RegSetKeyValueW(HKEY_CURRENT_USER, Run, name, REG_SZ, "\"" + GetModuleFileNameW + "\""), then
// RegSetKeyValueW(HKEY_CURRENT_USER, StartupApproved\Run, name, REG_BINARY, 02 followed by 11 zero bytes:
// switched on). An existing registration is replaced. kErrorSuccess or the failing call's error.
Win32Error EnableStartupEntry(std::string_view name);

// RegDeleteKeyValueW of both values; a value or key that is already absent is no failure.
Win32Error DisableStartupEntry(std::string_view name);

// Whether the Run value exists and its StartupApproved switch (when there is one) is not switched off
// (bit 0 of its first byte set, as Task Manager writes it). kErrorSuccess with `enabled` set, or the
// failing call's error with `enabled` false.
Win32Error QueryStartupEntry(std::string_view name, bool& enabled);

}  // namespace platform
