// How the page's files are answered under the page origin: which entry a path finds, the media type
// it is served with, and the content security policy every HTML file carries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// The embedded table as the shell reads it.
struct PageAssets {
    // The decompressed bytes of the file with exactly this key, or none.
    std::function<std::optional<std::string>(std::string_view key)> get;
    // The script hashes the policy of the page with this key allows: the global ones, then its own.
    std::function<std::vector<std::string>(std::string_view key)> scriptHashes;
};

struct ServedFile {
    std::string key;  // the entry that answered
    std::string mediaType;
    std::string body;
    std::string contentSecurityPolicy;  // empty for files that are not HTML
};

// The first entry that exists among: the path itself, the path + ".html", the path + "/index.html" and
// "/index.html"; none when not even the page document exists. `policy` is the context's policy text.
std::optional<ServedFile> ServePageFile(const PageAssets& assets, std::string_view path, std::string_view policy);

// The media type of a file: from its first bytes where they are recognised, otherwise from the key's
// extension.
std::string MediaTypeOf(std::string_view key, std::string_view bytes);

// `policy` with `sources` appended to the sources of its script-src directive (unchanged without one).
std::string PolicyWithScriptSources(std::string_view policy, const std::vector<std::string>& sources);

}  // namespace orvel
