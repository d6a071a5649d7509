// A deterministic corpus of URL texts for the differential test: special schemes in several
// spellings, user information, every host form (domains, IDNA labels, IPv4 in all numeric
// forms, IPv6), ports, dot segments, percent escapes, queries, fragments and stray whitespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::url::testing {

// The hand-picked edge cases first, then `random_count` generated from `seed`.
std::vector<std::string> MakeUrlCorpus(std::size_t random_count, std::uint32_t seed);

}  // namespace orvel::url::testing
