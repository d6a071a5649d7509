// Data protection on Linux: AES-256-GCM under a key kept in the host root, created on first use,
// so that whatever runs under the same root (the service, the engine double) can read it back.
//
// Blob: "ODP1", the description's length (4 bytes, little-endian) and its UTF-8 bytes, a 12-byte
// nonce, the ciphertext and the 16-byte tag. Everything before the nonce is authenticated too, so
// the description cannot be changed unnoticed.

#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include "errno_mapping.h"
#include "platform/host/host_root.h"
#include "platform/secure_memory.h"
#include "utf16_text.h"

namespace platform {
namespace {

constexpr std::string_view kMagic = "ODP1";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Zeroed when it goes out of scope.
struct Key {
    std::array<unsigned char, kKeyBytes> bytes{};
    ~Key() { SecureZero(bytes.data(), bytes.size()); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool FillRandom(unsigned char* data, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(data + filled, size - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

bool ReadKeyFile(const std::filesystem::path& file, Key& key) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, key.bytes.data(), key.bytes.size());
    ::close(fd);
    return got == static_cast<ssize_t>(key.bytes.size());
}

// The root's key; created (mode 0600) by whichever process needs it first. A new key is written
// aside and linked into place, so a reader never sees half a key and two creators agree on one.
bool LoadKey(Key& key) {
    auto folder = host::StateDirectory("data_protection");
    if (!folder) {
        detail::SetLastErrorValue(kErrorPathNotFound);
        return false;
    }
    const std::filesystem::path file = *folder / "key";
    if (ReadKeyFile(file, key)) return true;

    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    const std::filesystem::path fresh = *folder / ("key." + std::to_string(::getpid()) + ".new");
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        host::SetLastErrorFromErrno();
        return false;
    }
    Key created;
    const bool written =
        FillRandom(created.bytes.data(), created.bytes.size()) && ::fchmod(fd, 0600) == 0 &&
        ::write(fd, created.bytes.data(), created.bytes.size()) == static_cast<ssize_t>(created.bytes.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && (::link(fresh.c_str(), file.c_str()) == 0 || errno == EEXIST);
    ::unlink(fresh.c_str());
    if (!linked || !ReadKeyFile(file, key)) {
        detail::SetLastErrorValue(kErrorGenFailure);
        return false;
    }
    return true;
}

std::string Header(std::string_view description) {
    std::string header(kMagic);
    const auto size = static_cast<std::uint32_t>(description.size());
    for (int shift = 0; shift < 32; shift += 8) header += static_cast<char>((size >> shift) & 0xFF);
    header.append(description);
    return header;
}

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

std::optional<std::string> ProtectData(std::string_view plain, const std::wstring& description) {
    if (detail::FailIfInjected("CryptProtectData")) return std::nullopt;
    if (plain.size() > INT32_MAX || description.size() > INT32_MAX) {
        detail::SetLastErrorValue(kErrorInvalidParameter);
        return std::nullopt;
    }
    Key key;
    if (!LoadKey(key)) return std::nullopt;
    std::string blob = Header(host::Utf8FromUtf16(description));
    const std::size_t headerSize = blob.size();
    blob.resize(headerSize + kNonceBytes + plain.size() + kTagBytes);
    unsigned char* nonce = Bytes(blob) + headerSize;
    unsigned char* cipher = nonce + kNonceBytes;
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    const bool sealed =
        context && FillRandom(nonce, kNonceBytes) &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(blob), static_cast<int>(headerSize)) == 1 &&
        EVP_EncryptUpdate(context.get(), cipher, &length, Bytes(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), cipher + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + plain.size()) == 1;
    if (!sealed) {
        detail::SetLastErrorValue(kErrorGenFailure);
        return std::nullopt;
    }
    return blob;
}

std::optional<std::string> UnprotectData(std::string_view blob, std::wstring* description) {
    if (detail::FailIfInjected("CryptUnprotectData")) return std::nullopt;
    if (blob.size() < kMagic.size() + 4 || blob.size() > INT32_MAX || blob.substr(0, kMagic.size()) != kMagic) {
        detail::SetLastErrorValue(kErrorInvalidData);
        return std::nullopt;
    }
    std::uint32_t descriptionSize = 0;
    for (int i = 0; i < 4; ++i) {
        descriptionSize |= static_cast<std::uint32_t>(static_cast<unsigned char>(blob[kMagic.size() + i])) << (8 * i);
    }
    const std::size_t headerSize = kMagic.size() + 4 + descriptionSize;
    if (descriptionSize > blob.size() || blob.size() < headerSize + kNonceBytes + kTagBytes) {
        detail::SetLastErrorValue(kErrorInvalidData);
        return std::nullopt;
    }
    Key key;
    if (!LoadKey(key)) return std::nullopt;
    const unsigned char* nonce = Bytes(blob) + headerSize;
    const unsigned char* cipher = nonce + kNonceBytes;
    const std::size_t cipherSize = blob.size() - headerSize - kNonceBytes - kTagBytes;
    std::string tag(blob.substr(blob.size() - kTagBytes));
    std::string plain(cipherSize, '\0');
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    const bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(blob), static_cast<int>(headerSize)) == 1 &&
        EVP_DecryptUpdate(context.get(), Bytes(plain), &length, cipher, static_cast<int>(cipherSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), Bytes(plain) + length, &length) == 1;
    if (!opened) {
        SecureClear(plain);
        detail::SetLastErrorValue(kErrorInvalidData);
        return std::nullopt;
    }
    if (description) *description = host::Utf16FromUtf8(blob.substr(kMagic.size() + 4, descriptionSize));
    return plain;
}

}  // namespace platform
