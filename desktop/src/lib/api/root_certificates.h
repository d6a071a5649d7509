// The root certificates the account-API client trusts, built into the program: the public roots of the
// build machine's certificate bundle, or a test build's own certificate authority. PEM text.
#pragma once

#include <string_view>

namespace orvel {

std::string_view ApiRootCertificates() noexcept;

}  // namespace orvel
