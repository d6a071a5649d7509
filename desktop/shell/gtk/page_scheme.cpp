// The page origin: the embedded table's files, with the policy header on every HTML file.

#include "scheme_response.h"
#include "shell/page_serving.h"
#include "shell_state.h"

namespace orvel::gtk {

void ServePageRequest(WebKitURISchemeRequest* request, ShellState& shell) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedFile> file =
        ServePageFile(shell.app.embeddedAssetTable, path != nullptr ? path : "/", shell.app.contentSecurityPolicy);
    if (!file) {
        FinishSchemeRequest(request, {404, "text/plain", "Not found", {}});
        return;
    }
    SchemeResponse response{200, std::move(file->mediaType), std::string(file->body.begin(), file->body.end()), {}};
    if (!file->contentSecurityPolicy.empty())
        response.headers.emplace_back("Content-Security-Policy", std::move(file->contentSecurityPolicy));
    FinishSchemeRequest(request, std::move(response));
}

}  // namespace orvel::gtk
