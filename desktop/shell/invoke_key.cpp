#include "shell/invoke_key.h"

#include <array>
#include <cstdint>

#include "platform/random.h"
#include "platform/secure_memory.h"

namespace orvel {

std::optional<InvokeKey> InvokeKey::Generate() {
    std::array<std::uint8_t, 32> random{};
    if (!platform::NtSuccess(platform::GenerateSystemRandom(random))) return std::nullopt;
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text(random.size() * 2, '\0');
    for (std::size_t i = 0; i < random.size(); ++i) {
        text[2 * i] = kDigits[random[i] >> 4];
        text[2 * i + 1] = kDigits[random[i] & 0xf];
    }
    platform::SecureZero(random.data(), random.size());
    return InvokeKey(std::move(text));
}

InvokeKey::InvokeKey(InvokeKey&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }

InvokeKey::~InvokeKey() { platform::SecureClear(text_); }

bool InvokeKey::Matches(std::string_view candidate) const noexcept {
    if (candidate.size() != text_.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) difference |= static_cast<unsigned char>(text_[i] ^ candidate[i]);
    return difference == 0;
}

}  // namespace orvel
