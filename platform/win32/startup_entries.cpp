#include <windows.h>

#include <optional>
#include <string>

#include "platform/startup_entries.h"

namespace platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Task Manager's record of an entry: a state byte (02 switched on, 03 switched off), two zero bytes
// more of it, then the FILETIME of the last switch-off (zero: never).
constexpr BYTE kApprovedOn[12] = {0x02};

std::optional<std::wstring> Wide(std::string_view text) {
    if (text.empty()) return std::wstring();
    int units =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                          units);
    return wide;
}

// GetModuleFileNameW(nullptr, ...) with a buffer grown until the whole path fits.
std::optional<std::wstring> ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) return std::nullopt;
        path.resize(path.size() * 2);
    }
}

Win32Error DeleteValue(const wchar_t* key, const std::wstring& name) {
    LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name.c_str());
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND ? kErrorSuccess
                                                                            : static_cast<Win32Error>(status);
}

}  // namespace

Win32Error EnableStartupEntry(std::string_view name) {
    auto valueName = Wide(name);
    if (!valueName) return kErrorNoUnicodeTranslation;
    auto program = ExecutablePath();
    if (!program) return static_cast<Win32Error>(::GetLastError());
    std::wstring command = L"\"" + *program + L"\"";
    LSTATUS status = ::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, valueName->c_str(), REG_SZ, command.c_str(),
                                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
    status = ::RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, valueName->c_str(), REG_BINARY, kApprovedOn,
                               sizeof kApprovedOn);
    return static_cast<Win32Error>(status);
}

Win32Error DisableStartupEntry(std::string_view name) {
    auto valueName = Wide(name);
    if (!valueName) return kErrorNoUnicodeTranslation;
    if (Win32Error error = DeleteValue(kRunKey, *valueName); error != kErrorSuccess) return error;
    return DeleteValue(kApprovedKey, *valueName);
}

Win32Error QueryStartupEntry(std::string_view name, bool& enabled) {
    enabled = false;
    auto valueName = Wide(name);
    if (!valueName) return kErrorNoUnicodeTranslation;
    DWORD runSize = 0;  // asks for the size only: the value's presence is what counts
    LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, valueName->c_str(),
                                    RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &runSize);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return kErrorSuccess;
    if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
    BYTE approved[256] = {};
    DWORD size = sizeof approved;
    status = ::RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, valueName->c_str(), RRF_RT_REG_BINARY, nullptr, approved,
                            &size);
    if (status == ERROR_SUCCESS) {
        enabled = size == 0 || (approved[0] & 1) == 0;
        return kErrorSuccess;
    }
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        enabled = true;
        return kErrorSuccess;
    }
    return static_cast<Win32Error>(status);
}

}  // namespace platform
