// Answers to custom-scheme requests: a status, a body and headers, finished on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::gtk {

struct SchemeResponse {
    int status = 200;
    std::string mediaType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Must run on the main thread.
void FinishSchemeRequest(WebKitURISchemeRequest* request, SchemeResponse response);

}  // namespace orvel::gtk
