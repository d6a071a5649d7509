// A bare WebKitGTK window showing the program's page from the program's own table: one web view in a
// 480 x 760 window, the page scheme answered by the shell's own serving rules under the same policy,
// and nothing else: no command bridge, no injected scripts, no plugins, none of the program's
// start-up. The desktop benchmarks run it beside OrvelVPN to see what the program adds to the time to
// its first paint and to its memory. WebDriver may drive it (its page then reports its paint times).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "lib/app/app_context.h"
#include "lib/assets/embedded_asset_table.h"
#include "shell/gtk/scheme_response.h"
#include "shell/page_serving.h"

namespace {

using namespace orvel;

struct Bare {
    AppContext app;
    WebKitWebView* view = nullptr;
};

void OnPageRequest(WebKitURISchemeRequest* request, gpointer data) {
    const Bare& bare = *static_cast<const Bare*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedFile> file =
        ServePageFile(bare.app.embeddedAssetTable, path != nullptr ? path : "/", bare.app.contentSecurityPolicy);
    if (!file) {
        gtk::FinishSchemeRequest(request, {404, "text/plain", "Not found", {}});
        return;
    }
    gtk::SchemeResponse response{
        200, std::move(file->mediaType), std::string(file->body.begin(), file->body.end()), {}};
    if (!file->contentSecurityPolicy.empty())
        response.headers.emplace_back("Content-Security-Policy", std::move(file->contentSecurityPolicy));
    gtk::FinishSchemeRequest(request, std::move(response));
}

WebKitWebView* OnAutomationWebView(WebKitAutomationSession*, gpointer data) { return static_cast<Bare*>(data)->view; }

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationWebView), data);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Bare bare{BuildAppContext(EmbeddedAssetTable())};
    const std::string& scheme = bare.app.shellSchemes.page;

    WebKitWebContext* context = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), OnPageRequest, &bare, nullptr);
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted), &bare);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "OrvelVPN bare page");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 760);
    bare.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    const std::string url = scheme + "://localhost/" + std::string(bare.app.mainWindow.url);
    webkit_web_view_load_uri(bare.view, url.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
