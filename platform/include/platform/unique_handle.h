#pragma once
// One owner of one system handle: move-only, released on destruction. Each kind of handle names its
// native type, its "nothing open" value, what Close answers when nothing is open, and the release
// call, which each backend defines (CloseHandle, closesocket, FwpmEngineClose0, ...).

#include <utility>

namespace platform {

template <typename Traits>
class UniqueHandle {
public:
    using NativeType = typename Traits::NativeType;
    static constexpr NativeType kInvalid = Traits::kInvalid;

    UniqueHandle() = default;
    explicit UniqueHandle(NativeType native) : native_(native) {}
    UniqueHandle(UniqueHandle&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Close();
            native_ = std::exchange(other.native_, kInvalid);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Close(); }

    bool IsValid() const { return native_ != kInvalid; }
    explicit operator bool() const { return IsValid(); }
    NativeType Native() const { return native_; }

    // Releases the handle; afterwards nothing is held, whatever the release answered.
    auto Close() {
        if (!IsValid()) return Traits::kNothingOpen;
        return Traits::Release(std::exchange(native_, kInvalid));
    }

private:
    NativeType native_ = kInvalid;
};

}  // namespace platform
