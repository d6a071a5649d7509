// The GTK 3 + WebKitGTK backend of the shell: one web context with the page origin and the command
// bridge as custom schemes, the injected scripts, the main window and the event loop.

#include "shell/shell_builder.h"

#include <nlohmann/json.hpp>

#include <string>

#include "platform/secure_memory.h"
#include "shell/injected_scripts.h"
#include "shell_state.h"

namespace orvel {
namespace {

using gtk::ShellState;

void OnPageRequest(WebKitURISchemeRequest* request, gpointer data) {
    gtk::ServePageRequest(request, *static_cast<ShellState*>(data));
}

void OnBridgeRequest(WebKitURISchemeRequest* request, gpointer data) {
    gtk::ServeBridgeRequest(request, *static_cast<ShellState*>(data));
}

// A WebDriver session drives the program's own window rather than a new one.
WebKitWebView* OnAutomationWebView(WebKitAutomationSession*, gpointer data) {
    return static_cast<ShellState*>(data)->main.view;
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationWebView), data);
}

// Only the top frame of a page under the shell's own origin gets the scripts, and with them the key.
void AddInjectedScript(WebKitUserContentManager* scripts, const std::string& source, const std::string& pageOrigin) {
    const std::string pages = pageOrigin + "/*";
    const char* allowList[] = {pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
}

class GtkShellBuilder final : public ShellBuilder {
public:
    explicit GtkShellBuilder(ShellOptions options) : options_(options) {}

    void AddAutostartPlugin() override { autostartPlugin_ = true; }
    void ManageState(std::shared_ptr<AppState> state) override { state_ = std::move(state); }
    void SetCommandHandler(std::function<bool(PageCall&)> handler) override { handler_ = std::move(handler); }
    std::optional<std::string> Run(AppContext context) override;

private:
    ShellOptions options_;
    bool autostartPlugin_ = false;
    std::shared_ptr<AppState> state_;  // kept for the life of the program
    std::function<bool(PageCall&)> handler_;
};

std::optional<std::string> GtkShellBuilder::Run(AppContext context) {
    if (!handler_) handler_ = [](PageCall&) { return false; };
    if (!gtk_init_check(nullptr, nullptr)) return "the display cannot be opened";
    std::optional<InvokeKey> key = InvokeKey::Generate();
    if (!key) return "the bridge key cannot be made";

    ShellState shell{
        std::move(context), std::move(handler_), autostartPlugin_, std::move(*key), {}, {}, nullptr, {}, 0};
    const ShellSchemes& schemes = shell.app.shellSchemes;
    shell.pageOrigin = schemes.page + "://localhost";
    shell.bridgeOrigin = schemes.commandBridge + "://localhost";
    shell.webContext = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.webContext);
    for (const std::string* scheme : {&schemes.page, &schemes.commandBridge}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
    }
    webkit_web_context_register_uri_scheme(shell.webContext, schemes.page.c_str(), OnPageRequest, &shell, nullptr);
    webkit_web_context_register_uri_scheme(shell.webContext, schemes.commandBridge.c_str(), OnBridgeRequest, &shell,
                                           nullptr);
    if (options_.allowAutomation) {
        webkit_web_context_set_automation_allowed(shell.webContext, TRUE);
        g_signal_connect(shell.webContext, "automation-started", G_CALLBACK(OnAutomationStarted), &shell);
    }

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    // The bridge function takes the key and the bridge's address as its arguments. The call is built
    // in one buffer and cleared after use, so the key lives nowhere else (it is hexadecimal and needs
    // no escaping).
    const std::string bridgeAddress = nlohmann::json(shell.bridgeOrigin + "/").dump();
    std::string bridge;
    bridge.reserve(kBridgeScript.size() + shell.key.text().size() + bridgeAddress.size() + 8);
    bridge.append(kBridgeScript)
        .append("(\"")
        .append(shell.key.text())
        .append("\", ")
        .append(bridgeAddress)
        .append(");");
    AddInjectedScript(scripts, bridge, shell.pageOrigin);
    platform::SecureClear(bridge);
    AddInjectedScript(scripts, std::string(kDragRegionScript), shell.pageOrigin);

    gtk::CreateMainWindow(shell, scripts, options_.allowAutomation);
    g_object_unref(scripts);
    gtk_main();
    g_object_unref(shell.webContext);
    return std::nullopt;
}

}  // namespace

std::unique_ptr<ShellBuilder> CreateShellBuilder(ShellOptions options) {
    return std::make_unique<GtkShellBuilder>(options);
}

}  // namespace orvel
