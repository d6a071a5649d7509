// The URL serialiser and the port rule of special schemes.
#include "url/url.h"

#include "url/special_scheme.h"

namespace orvel::url {

std::uint16_t Url::PortOrDefault() const noexcept { return port ? *port : detail::DefaultPort(scheme).value_or(0); }

std::string Url::Href() const {
    std::string out;
    out.reserve(scheme.size() + username.size() + password.size() + host.size() + path.size() +
                (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
    out += scheme;
    out += "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) {
            out += ':';
            out += password;
        }
        out += '@';
    }
    out += host;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

}  // namespace orvel::url
