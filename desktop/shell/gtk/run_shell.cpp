// The GTK 3 + WebKitGTK backend of the shell: one web context with the page origin and the command
// bridge as custom schemes, the injected scripts, the main window and the event loop.

#include "shell/run_shell.h"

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
void AddInjectedScript(WebKitUserContentManager* scripts, const std::string& source) {
    const std::string pages = std::string(gtk::kPageOrigin) + "/*";
    const char* allowList[] = {pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
}

}  // namespace

std::string RunShell(const ShellConfig& config, CommandHandler handler, ShellOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) return "the display cannot be opened";
    std::optional<InvokeKey> key = InvokeKey::Generate();
    if (!key) return "the bridge key cannot be made";

    ShellState shell{config, std::move(handler), std::move(*key), webkit_web_context_new(), {}, 0};
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    for (const char* scheme : {gtk::kPageScheme, gtk::kBridgeScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(shell.context, gtk::kPageScheme, OnPageRequest, &shell, nullptr);
    webkit_web_context_register_uri_scheme(shell.context, gtk::kBridgeScheme, OnBridgeRequest, &shell, nullptr);
    if (options.allowAutomation) {
        webkit_web_context_set_automation_allowed(shell.context, TRUE);
        g_signal_connect(shell.context, "automation-started", G_CALLBACK(OnAutomationStarted), &shell);
    }

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    // The bridge function receives the key as its one argument; the key lives nowhere else.
    std::string bridge = std::string(kBridgeScript) + "(\"" + shell.key.text() + "\");";
    AddInjectedScript(scripts, bridge);
    platform::SecureClear(bridge);
    AddInjectedScript(scripts, std::string(kDragRegionScript));

    gtk::CreateMainWindow(shell, scripts, options.allowAutomation);
    g_object_unref(scripts);
    gtk_main();
    g_object_unref(shell.context);
    return {};
}

}  // namespace orvel
