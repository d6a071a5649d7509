#include <windows.h>

#include <dpapi.h>

#include <new>
#include <string>

#include "backend_hooks.h"
#include "platform/data_protection.h"

namespace platform {
namespace {

DATA_BLOB BlobOf(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The call's output buffer: overwritten with zeros and freed however the copy out of it ends, also
// when the copy cannot get its memory.
class OutputBuffer {
public:
    explicit OutputBuffer(DATA_BLOB& output) : output_(output) {}
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() {
        ::SecureZeroMemory(output_.pbData, output_.cbData);
        ::LocalFree(output_.pbData);
    }

    std::string Copy() const {
        if (detail::FailIfInjected("HeapAlloc")) throw std::bad_alloc();
        return std::string(reinterpret_cast<const char*>(output_.pbData), output_.cbData);
    }

private:
    DATA_BLOB& output_;
};

std::string TakeOutput(DATA_BLOB& output) { return OutputBuffer(output).Copy(); }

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
