#include "ipc_token.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/secure_memory.h"
#include "process_objects.h"
#include "protected_storage.h"

namespace {
std::mutex gPublishMutex;
constexpr std::string_view kBearerPrefix = "Bearer ";
}  // namespace

IpcToken::~IpcToken() {
    published_.store(false, std::memory_order_release);
    platform::SecureZero(value_.data(), value_.size());
}

void IpcToken::Publish(std::string token) {
    std::lock_guard lock(gPublishMutex);
    if (!published_.load(std::memory_order_relaxed) && token.size() == value_.size()) {
        std::copy(token.begin(), token.end(), value_.begin());
        published_.store(true, std::memory_order_release);
    }
    platform::SecureClear(token);
}

std::string_view IpcToken::View() const {
    return published_.load(std::memory_order_acquire) ? std::string_view(value_.data(), value_.size())
                                                      : std::string_view();
}

std::string IpcTokenPath() { return std::string(kDataDirectory) + "\\ipc.token"; }

bool InitializeIpcToken() {
    std::array<std::uint8_t, kIpcTokenBytes> random{};
    if (!platform::NtSuccess(platform::GenerateSystemRandom(random))) return false;

    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string token(2 * random.size(), '\0');
    for (std::size_t i = 0; i < random.size(); ++i) {
        token[2 * i] = kHexDigits[random[i] >> 4];
        token[2 * i + 1] = kHexDigits[random[i] & 0x0F];
    }
    platform::SecureZero(random.data(), random.size());

    gIpcToken.Publish(std::move(token));

    if (!LockDownDataDirectory()) return false;
    return WriteProtectedFile(IpcTokenPath(), gIpcToken.View(), /*usersMayRead=*/true);
}

bool BearerValueMatches(std::string_view received, std::string_view token) {
    if (token.empty()) return false;
    if (received.size() != kBearerPrefix.size() + token.size()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < received.size(); ++i) {
        const char expected = i < kBearerPrefix.size() ? kBearerPrefix[i] : token[i - kBearerPrefix.size()];
        difference |= static_cast<unsigned char>(received[i]) ^ static_cast<unsigned char>(expected);
    }
    return difference == 0;
}
