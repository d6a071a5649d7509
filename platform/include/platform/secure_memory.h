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

// The same for wide text (a command line that carried secrets).
inline void SecureClear(std::wstring& text) {
    text.resize(text.capacity());
    SecureZero(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

}  // namespace platform
