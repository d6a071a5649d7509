// The command bridge: page calls posted by the injected bridge script, checked for the key, then
// decided by the permission check: to a shell plugin, refused, or to the program's command handler.
// Answers may come from any thread and are finished on the main thread.

#include <libsoup/soup.h>

#include <atomic>
#include <memory>

#include "lib/app/dispatch_command.h"
#include "lib/app/permissions.h"
#include "platform/secure_memory.h"
#include "scheme_response.h"
#include "shell/autostart_plugin.h"
#include "shell/bridge_call.h"
#include "shell/page_serving.h"
#include "shell/plugin_command.h"
#include "shell_state.h"

namespace orvel::gtk {
namespace {

// Arguments larger than any command takes are not read into memory.
constexpr gsize kMaxBodyBytes = 16u << 20;

// Only the shell's own pages may read the bridge's answers.
std::vector<std::pair<std::string, std::string>> CorsHeaders(std::string_view pageOrigin) {
    return {{"Access-Control-Allow-Origin", std::string(pageOrigin)}, {"Vary", "Origin"}};
}

SchemeResponse AnswerOf(const CommandResult& result, std::string_view pageOrigin) {
    constexpr auto kReplaceInvalidUtf8 = nlohmann::json::error_handler_t::replace;
    return SchemeResponse{
        result.resolved() ? 200 : 400,
        "application/json",
        result.resolved() ? result.value().dump(-1, ' ', false, kReplaceInvalidUtf8)
                          : nlohmann::json(result.rejection()).dump(-1, ' ', false, kReplaceInvalidUtf8),
        CorsHeaders(pageOrigin),
    };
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

// One outstanding call of the program's own. The first answer wins; a call dropped without an
// answer is rejected, so that the page's promise never hangs.
class PendingCall {
public:
    PendingCall(WebKitURISchemeRequest* request, std::string pageOrigin)
        : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))), pageOrigin_(std::move(pageOrigin)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() { Answer(CommandResult::Reject("The command ended without an answer")); }

    void Answer(const CommandResult& result) {
        WebKitURISchemeRequest* request = request_.exchange(nullptr);
        if (request != nullptr) PostAnswer(request, AnswerOf(result, pageOrigin_));
    }

private:
    std::atomic<WebKitURISchemeRequest*> request_;
    const std::string pageOrigin_;
};

// The POST body, or none when it is larger than any call's arguments.
std::optional<std::string> ReadBody(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return body;
    char chunk[16384];
    bool tooLarge = false;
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
    platform::SecureZero(chunk, sizeof chunk);
    if (tooLarge) {
        platform::SecureClear(body);
        return std::nullopt;
    }
    return body;
}

std::optional<CommandResult> RunShellCommand(ShellState& shell, ShellWindow& window, std::string_view key) {
    std::optional<PluginCommand> command = SplitPluginCommand(key);
    if (!command) return std::nullopt;
    if (command->plugin == "window") return RunWindowCommand(command->command, window);
    if (command->plugin == "autostart" && shell.autostartPlugin)
        return RunAutostartCommand(command->command, shell.app.appConfig.appName);
    return std::nullopt;
}

const char* HeaderOf(SoupMessageHeaders* headers, const char* name) {
    return headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
}

}  // namespace

void ServeBridgeRequest(WebKitURISchemeRequest* request, ShellState& shell) {
    auto finish = [&](const CommandResult& result) {
        FinishSchemeRequest(request, AnswerOf(result, shell.pageOrigin));
    };
    const char* requestMethod = webkit_uri_scheme_request_get_http_method(request);
    const std::string_view method = requestMethod != nullptr ? requestMethod : "";
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (method == "OPTIONS") {  // the CORS preflight of a call
        SchemeResponse preflight{204, {}, {}, CorsHeaders(shell.pageOrigin)};
        preflight.headers.emplace_back("Access-Control-Allow-Methods", "POST");
        preflight.headers.emplace_back("Access-Control-Allow-Headers",
                                       "Content-Type, " + std::string(kInvokeKeyHeader));
        FinishSchemeRequest(request, std::move(preflight));
        return;
    }
    if (method != "POST") {
        finish(CommandResult::Reject("Only POST calls are taken"));
        return;
    }

    const char* presented = HeaderOf(headers, std::string(kInvokeKeyHeader).c_str());
    const std::optional<std::string_view> presentedKey =
        presented != nullptr ? std::optional<std::string_view>(presented) : std::nullopt;
    // Nothing of a call without the key is read.
    std::optional<std::string> body = presentedKey && shell.key.Matches(*presentedKey) ? ReadBody(request) : "";
    if (!body) {
        finish(CommandResult::Reject("Call arguments too large"));
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto read = ReadBridgeCall(shell.key, presentedKey, path != nullptr ? path : "", *body);
    // The arguments may carry a secret (a configuration, a credential): the raw text goes at once.
    platform::SecureClear(*body);
    if (!read) {
        finish(CommandResult::Reject(std::move(read).error()));
        return;
    }
    BridgeCall& call = *read;

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    ShellWindow* window = WindowOf(shell, view);
    if (window == nullptr) {
        finish(CommandResult::Reject("The calling window is gone"));
        return;
    }
    // A local page is one the shell serves under its page origin, however the address spells it, and
    // the call is made from it (not from a frame of another origin inside it).
    const char* uri = webkit_web_view_get_uri(view);
    const char* origin = HeaderOf(headers, "Origin");
    const std::string_view pageUri = uri != nullptr ? uri : "";
    const bool localPage =
        IsPageAddress(pageUri, shell.pageOrigin) && (origin == nullptr || std::string_view(origin) == shell.pageOrigin);
    const CallSource source{window->label, window->label, localPage, pageUri};

    switch (DecideCommand(shell.app.permissions, call.command, source)) {
        case CommandDecision::kRefused:
            finish(CommandResult::Reject(RefusalText(call.command)));
            return;
        case CommandDecision::kAllowed: {
            std::optional<CommandResult> result = RunShellCommand(shell, *window, call.command);
            finish(result ? *result : CommandResult::Reject(CommandNotFoundText(call.command)));
            return;
        }
        case CommandDecision::kOwnCommand:
            break;
    }

    auto pending = std::make_shared<PendingCall>(request, shell.pageOrigin);
    PageCall pageCall{call.command, std::move(call.arguments),
                      [pending](CommandResult result) { pending->Answer(result); }, window->label, window->label};
    if (!shell.handler(pageCall)) pending->Answer(CommandResult::Reject(CommandNotFoundText(pageCall.command)));
}

}  // namespace orvel::gtk
