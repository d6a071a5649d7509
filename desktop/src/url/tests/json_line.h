// The little JSON the Node.js oracle exchanges with the differential test: one string per line
// out, one array of strings (or null) per line back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::url::testing {

// Appends `utf8` as a JSON string literal; control characters are escaped, so the literal holds
// no line break.
void AppendJsonString(std::string& out, std::string_view utf8);

// Reads `["...", "..."]` whose \u escapes are ASCII. Nothing for `null` or anything else.
std::optional<std::vector<std::string>> ParseJsonStringArray(std::string_view line);

}  // namespace orvel::url::testing
