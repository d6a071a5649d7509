// A text that holds a secret (the IPC token, the device credential, a plain configuration): zeroed when
// it goes away and never copied, so no copy the program made lingers in freed memory.
#pragma once

#include <string>
#include <utility>

#include "platform/secure_memory.h"

namespace orvel {

class SecretText {
public:
    SecretText() = default;
    // Takes the text over; what a short text left in its source is zeroed too.
    explicit SecretText(std::string&& text) : text_(std::move(text)) { platform::SecureClear(text); }
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { platform::SecureClear(other.text_); }
    SecretText& operator=(SecretText&& other) noexcept {
        platform::SecureClear(text_);
        text_ = std::move(other.text_);
        platform::SecureClear(other.text_);
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { platform::SecureClear(text_); }

    const std::string& text() const noexcept { return text_; }
    // For building a secret in place (a header value, an encoded request).
    std::string& text() noexcept { return text_; }

private:
    std::string text_;
};

}  // namespace orvel
