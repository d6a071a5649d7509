// What the tunnel-service client hands back to the commands: a value, or the one text that says why
// there is none, which the commands pass on to the page unchanged.
#pragma once

#include <string>
#include <variant>

#include "base/result.h"

namespace orvel {

struct Failure {
    std::string text;
};

// Outcome<> is success or failure with nothing else to carry.
template <class T = std::monostate>
using Outcome = Result<T, Failure>;

}  // namespace orvel
