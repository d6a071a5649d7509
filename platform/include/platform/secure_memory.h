#pragma once
// Overwriting secrets in a way the optimiser may not drop.

#include <cstddef>
#include <string>

namespace platform {

// SecureZeroMemory.
void SecureZero(void* data, std::size_t size);

// Overwrites every byte of the text (its whole capacity) with zeros and empties it.
inline void SecureClear(std::string& text) {
    text.resize(text.capacity());
    SecureZero(text.data(), text.size());
    text.clear();
}

}  // namespace platform
