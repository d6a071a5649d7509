#include "shell/page_serving.h"

#include <array>
#include <utility>

namespace orvel {
namespace {

struct Signature {
    std::string_view prefix;
    std::size_t offset;
    std::string_view mediaType;
};

// Formats a file announces in its first bytes, so a file is served as what it is whatever its name.
constexpr std::array<Signature, 9> kSignatures{{
    {"\x89PNG\r\n\x1a\n", 0, "image/png"},
    {"\xff\xd8\xff", 0, "image/jpeg"},
    {"GIF8", 0, "image/gif"},
    {"WEBP", 8, "image/webp"},
    {std::string_view("\0\0\1\0", 4), 0, "image/vnd.microsoft.icon"},
    {"wOF2", 0, "font/woff2"},
    {"wOFF", 0, "font/woff"},
    {"OTTO", 0, "font/otf"},
    {std::string_view("\0\1\0\0", 4), 0, "font/ttf"},
}};

struct Extension {
    std::string_view suffix;
    std::string_view mediaType;
};

constexpr std::array<Extension, 14> kExtensions{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".ico", "image/vnd.microsoft.icon"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
}};

}  // namespace

std::string MediaTypeOf(std::string_view key, std::string_view bytes) {
    for (const Signature& signature : kSignatures) {
        if (bytes.size() >= signature.offset + signature.prefix.size() &&
            bytes.substr(signature.offset, signature.prefix.size()) == signature.prefix &&
            (signature.offset == 0 || bytes.starts_with("RIFF")))
            return std::string(signature.mediaType);
    }
    for (const Extension& extension : kExtensions) {
        if (key.ends_with(extension.suffix)) return std::string(extension.mediaType);
    }
    return "application/octet-stream";
}

std::string PolicyWithScriptSources(std::string_view policy, const std::vector<std::string_view>& sources) {
    constexpr std::string_view kDirective = "script-src";
    std::size_t start = 0;
    while (start < policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        if (directive.starts_with(kDirective) &&
            (directive.size() == kDirective.size() || directive[kDirective.size()] == ' ')) {
            std::string out(policy.substr(0, end));
            for (std::string_view source : sources) {
                out += ' ';
                out += source;
            }
            out += policy.substr(end);
            return out;
        }
        start = end + 1;
        while (start < policy.size() && policy[start] == ' ') ++start;
    }
    return std::string(policy);
}

bool IsPageAddress(std::string_view address, std::string_view pageOrigin) {
    if (!address.starts_with(pageOrigin)) return false;
    const std::string_view rest = address.substr(pageOrigin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::optional<std::string> WithPagePath(std::string_view address, std::string_view pageOrigin) {
    if (!IsPageAddress(address, pageOrigin) || address.substr(pageOrigin.size()).starts_with('/')) return std::nullopt;
    return std::string(pageOrigin) + "/" + std::string(address.substr(pageOrigin.size()));
}

std::optional<ServedFile> ServePageFile(const AssetTable& assets, std::string_view path, std::string_view policy) {
    const std::string candidates[] = {std::string(path), std::string(path) + ".html", std::string(path) + "/index.html",
                                      "/index.html"};
    for (const std::string& candidate : candidates) {
        const AssetEntry* entry = assets.find(candidate);
        if (entry == nullptr) continue;
        std::optional<std::vector<std::uint8_t>> bytes = assets.get(entry->key);
        if (!bytes) return std::nullopt;  // a stream the build got wrong
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        ServedFile file{entry->key, MediaTypeOf(entry->key, text), std::move(*bytes), {}};
        if (file.mediaType == "text/html")
            file.contentSecurityPolicy = PolicyWithScriptSources(policy, assets.scriptHashes(entry->key));
        return file;
    }
    return std::nullopt;
}

}  // namespace orvel
