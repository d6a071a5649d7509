// The bridge's key: made afresh from the system generator at every start, held only in memory, given
// to the pages the shell serves through the injected bridge script, and required on every call, so
// that nothing but those pages can reach the program's commands through the bridge.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

class InvokeKey {
public:
    // 32 random bytes as 64 lower-case hexadecimal characters; none when the generator fails.
    static std::optional<InvokeKey> Generate();

    InvokeKey(const InvokeKey&) = delete;
    InvokeKey& operator=(const InvokeKey&) = delete;
    InvokeKey(InvokeKey&& other) noexcept;
    InvokeKey& operator=(InvokeKey&&) = delete;
    ~InvokeKey();

    // Compared in time that depends only on the lengths, never on where the texts differ.
    bool Matches(std::string_view candidate) const noexcept;
    const std::string& text() const noexcept { return text_; }

private:
    explicit InvokeKey(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace orvel
