// How the page's files are answered under the page origin: which entry a path finds, the media type
// it is served with, and the content security policy every HTML file carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/assets/asset_table.h"

namespace orvel {

struct ServedFile {
    std::string_view key;  // the entry that answered
    std::string mediaType;
    std::vector<std::uint8_t> body;
    std::string contentSecurityPolicy;  // empty for files that are not HTML
};

// The first entry that exists among: the path itself, the path + ".html", the path + "/index.html" and
// "/index.html"; none when not even the page document exists. `policy` is the context's policy text;
// HTML files get it with the table's script hashes for that file added to script-src.
std::optional<ServedFile> ServePageFile(const AssetTable& assets, std::string_view path, std::string_view policy);

// The media type of a file: from its first bytes where they are recognised, otherwise from the key's
// extension.
std::string MediaTypeOf(std::string_view key, std::string_view bytes);

// Whether `address` names a page under `pageOrigin` ("<scheme>://localhost"): the origin itself, or
// the origin followed by a path, a query or a fragment. The bare origin is as much the page's as the
// origin with "/".
bool IsPageAddress(std::string_view address, std::string_view pageOrigin);

// The bare origin spelled with its "/" (keeping a query or fragment that follows); none for any other
// address, which needs no change. The shell loads that spelling in its place, since the injected
// scripts' URL patterns match only addresses with a path.
std::optional<std::string> WithPagePath(std::string_view address, std::string_view pageOrigin);

// `policy` with `sources` appended to the sources of its script-src directive (unchanged without one).
std::string PolicyWithScriptSources(std::string_view policy, const std::vector<std::string_view>& sources);

}  // namespace orvel
