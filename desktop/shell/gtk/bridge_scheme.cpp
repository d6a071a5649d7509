// The command bridge: page calls posted by the injected bridge script, checked for the key, then
// routed by the permission check to a shell plugin or to the program's command handler. Answers
// come back from any thread and are finished on the main thread.

#include <libsoup/soup.h>

#include <atomic>
#include <memory>

#include "scheme_response.h"
#include "shell/autostart_plugin.h"
#include "shell/bridge_call.h"
#include "shell/plugin_command.h"
#include "shell_state.h"

namespace orvel::gtk {
namespace {

// Arguments larger than any command takes are not read into memory.
constexpr gsize kMaxBodyBytes = 16u << 20;

std::vector<std::pair<std::string, std::string>> CorsHeaders() {
    return {{"Access-Control-Allow-Origin", std::string(kPageOrigin)}, {"Vary", "Origin"}};
}

SchemeResponse AnswerOf(const CommandResult& result) {
    SchemeResponse response{result.resolved() ? 200 : 400, "application/json", {}, CorsHeaders()};
    response.body =
        result.resolved()
            ? result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            : nlohmann::json(result.rejection()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

struct PostedAnswer {
    WebKitURISchemeRequest* request;  // owned reference
    SchemeResponse response;
};

// Hands the answer to the main thread, which alone may touch the request.
void PostAnswer(WebKitURISchemeRequest* request, SchemeResponse response) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<PostedAnswer*>(data);
            FinishSchemeRequest(posted->request, std::move(posted->response));
            return G_SOURCE_REMOVE;
        },
        new PostedAnswer{request, std::move(response)},
        [](gpointer data) {
            auto* posted = static_cast<PostedAnswer*>(data);
            g_object_unref(posted->request);
            delete posted;
        });
}

// One outstanding page call. The first answer wins; a call dropped without an answer is rejected so
// that the page's promise never hangs.
class PendingCall {
public:
    explicit PendingCall(WebKitURISchemeRequest* request)
        : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() { Answer(CommandResult::Reject("The command ended without an answer")); }

    void Answer(const CommandResult& result) {
        WebKitURISchemeRequest* request = request_.exchange(nullptr);
        if (request != nullptr) PostAnswer(request, AnswerOf(result));
    }

private:
    std::atomic<WebKitURISchemeRequest*> request_;
};

std::string ReadBody(WebKitURISchemeRequest* request, bool& tooLarge) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return body;
    char chunk[16384];
    for (;;) {
        gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (got <= 0) break;
        if (body.size() + static_cast<gsize>(got) > kMaxBodyBytes) {
            tooLarge = true;
            break;
        }
        body.append(chunk, static_cast<gsize>(got));
    }
    g_object_unref(stream);
    return body;
}

std::optional<CommandResult> RunShellCommand(ShellState& shell, ShellWindow& window, std::string_view key) {
    std::optional<PluginCommand> command = SplitPluginCommand(key);
    if (!command) return std::nullopt;
    if (command->plugin == "window") return RunWindowCommand(command->command, window);
    if (command->plugin == "autostart") return RunAutostartCommand(command->command, shell.config.appName);
    return std::nullopt;
}

std::string NotFound(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace

void ServeBridgeRequest(WebKitURISchemeRequest* request, ShellState& shell) {
    const std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (method == "OPTIONS") {  // the CORS preflight of a call
        SchemeResponse preflight{204, {}, {}, CorsHeaders()};
        preflight.headers.emplace_back("Access-Control-Allow-Methods", "POST");
        preflight.headers.emplace_back("Access-Control-Allow-Headers",
                                       "Content-Type, " + std::string(kInvokeKeyHeader));
        FinishSchemeRequest(request, std::move(preflight));
        return;
    }
    if (method != "POST") {
        FinishSchemeRequest(request, {405, "application/json", "\"Only POST calls are taken\"", CorsHeaders()});
        return;
    }

    const char* presented =
        headers != nullptr ? soup_message_headers_get_one(headers, kInvokeKeyHeader.data()) : nullptr;
    bool tooLarge = false;
    std::string body =
        presented != nullptr && shell.key.Matches(presented) ? ReadBody(request, tooLarge) : std::string();
    if (tooLarge) {
        FinishSchemeRequest(request, {413, "application/json", "\"Call arguments too large\"", CorsHeaders()});
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto read =
        ReadBridgeCall(shell.key, presented != nullptr ? std::optional<std::string_view>(presented) : std::nullopt,
                       path != nullptr ? path : "", body);
    if (auto* refusal = std::get_if<std::string>(&read)) {
        FinishSchemeRequest(request, AnswerOf(CommandResult::Reject(std::move(*refusal))));
        return;
    }
    BridgeCall& call = std::get<BridgeCall>(read);

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    ShellWindow* window = WindowOf(shell, view);
    if (window == nullptr) {
        FinishSchemeRequest(request, AnswerOf(CommandResult::Reject("The calling window is gone")));
        return;
    }
    // A page of the shell's own origin, and the call made from it (a frame of another origin inside
    // it is not the page).
    const char* uri = webkit_web_view_get_uri(view);
    const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const std::string_view pageUri = uri != nullptr ? uri : "";
    const bool localPage = pageUri.starts_with(std::string(kPageOrigin) + "/") &&
                           (origin == nullptr || std::string_view(origin) == kPageOrigin);
    const PageCallSource source{window->label, window->label, localPage, pageUri};

    switch (shell.config.route(call.command, source)) {
        case PageCallRoute::kRefused:
            FinishSchemeRequest(request, AnswerOf(CommandResult::Reject(shell.config.refusalText(call.command))));
            return;
        case PageCallRoute::kShell: {
            std::optional<CommandResult> result = RunShellCommand(shell, *window, call.command);
            FinishSchemeRequest(request, AnswerOf(result ? *result : CommandResult::Reject(NotFound(call.command))));
            return;
        }
        case PageCallRoute::kProgram:
            break;
    }

    auto pending = std::make_shared<PendingCall>(request);
    PageCall pageCall{call.command, std::move(call.arguments),
                      [pending](CommandResult result) { pending->Answer(result); }, window->label, window->label};
    if (!shell.handler(pageCall)) pending->Answer(CommandResult::Reject(NotFound(call.command)));
}

}  // namespace orvel::gtk
