#include <windows.h>
#include <dpapi.h>

#include "backend_hooks.h"
#include "platform/data_protection.h"

namespace platform {
namespace {

DATA_BLOB BlobOf(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the call's output, then overwrites and frees the call's buffer.
std::string TakeOutput(DATA_BLOB& output) {
    std::string bytes(reinterpret_cast<const char*>(output.pbData), output.cbData);
    ::SecureZeroMemory(output.pbData, output.cbData);
    ::LocalFree(output.pbData);
    return bytes;
}

}  // namespace

std::optional<std::string> ProtectData(std::string_view plain, const std::wstring& description) {
    if (detail::FailIfInjected("CryptProtectData")) return std::nullopt;
    DATA_BLOB input = BlobOf(plain);
    DATA_BLOB output{};
    if (!::CryptProtectData(&input, description.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output)) {
        return std::nullopt;
    }
    return TakeOutput(output);
}

std::optional<std::string> UnprotectData(std::string_view blob, std::wstring* description) {
    if (detail::FailIfInjected("CryptUnprotectData")) return std::nullopt;
    DATA_BLOB input = BlobOf(blob);
    DATA_BLOB output{};
    LPWSTR kept = nullptr;
    if (!::CryptUnprotectData(&input, &kept, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        return std::nullopt;
    }
    if (kept != nullptr) {
        if (description) *description = kept;
        ::LocalFree(kept);
    }
    return TakeOutput(output);
}

}  // namespace platform
