// The program's window: a GtkWindow holding one web view, shaped by the window settings, and the
// window plugin's commands on it.

#include <string>

#include "shell/page_serving.h"
#include "shell_state.h"

namespace orvel::gtk {
namespace {

gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    if (event->type == GDK_BUTTON_PRESS)
        window->press = PointerPress{event->button, event->x_root, event->y_root, event->time, false};
    return FALSE;  // the page handles the press as usual
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<ShellWindow*>(data)->press.reset();
    return FALSE;
}

// The bare page origin is loaded as the origin with "/": the same page, and the one spelling the
// injected scripts' URL patterns match, so the page has its bridge however it was asked for.
gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::optional<std::string> withPath =
        WithPagePath(uri != nullptr ? uri : "", static_cast<ShellState*>(data)->pageOrigin);
    if (!withPath) return FALSE;
    webkit_policy_decision_ignore(decision);
    webkit_web_view_load_uri(view, withPath->c_str());
    return TRUE;
}

void OnDestroy(GtkWidget*, gpointer data) {
    auto* shell = static_cast<ShellState*>(data);
    shell->main.window = nullptr;
    shell->main.view = nullptr;
    if (--shell->openWindows == 0) gtk_main_quit();
}

GdkPixbuf* IconOf(DefaultWindowIcon rgba) {
    GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kDefaultIconSide, kDefaultIconSide,
                                                kDefaultIconSide * 4);
    g_bytes_unref(bytes);
    return icon;
}

int Pixels(double logical) { return static_cast<int>(logical + 0.5); }

// Minimum and maximum size as the window manager is asked to hold them.
void SetSizeBounds(GtkWindow* window, const WindowSettings& settings) {
    GdkGeometry bounds{};
    int hints = 0;
    if (settings.minWidth || settings.minHeight) {
        bounds.min_width = Pixels(settings.minWidth.value_or(0));
        bounds.min_height = Pixels(settings.minHeight.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (settings.maxWidth || settings.maxHeight) {
        bounds.max_width = settings.maxWidth ? Pixels(*settings.maxWidth) : G_MAXINT;
        bounds.max_height = settings.maxHeight ? Pixels(*settings.maxHeight) : G_MAXINT;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &bounds, static_cast<GdkWindowHints>(hints));
}

}  // namespace

ShellWindow* WindowOf(ShellState& shell, WebKitWebView* view) {
    return view != nullptr && shell.main.view == view ? &shell.main : nullptr;
}

void CreateMainWindow(ShellState& shell, WebKitUserContentManager* scripts, bool automation) {
    const WindowSettings& settings = shell.app.mainWindow;
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, std::string(settings.title).c_str());
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_skip_taskbar_hint(window, settings.skipTaskbar);
    gtk_window_set_default_size(window, Pixels(settings.width), Pixels(settings.height));
    SetSizeBounds(window, settings);
    if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (settings.x && settings.y) gtk_window_move(window, Pixels(*settings.x), Pixels(*settings.y));
    if (GdkPixbuf* icon = IconOf(shell.app.defaultWindowIcon)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.webContext, "user-content-manager",
                                     scripts, "is-controlled-by-automation", automation, nullptr));
    // A window that is not resizable takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(view), Pixels(settings.width), Pixels(settings.height));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    shell.main = ShellWindow{std::string(settings.label), window, view, std::nullopt};
    g_signal_connect(view, "button-press-event", G_CALLBACK(OnButtonPress), &shell.main);
    g_signal_connect(view, "button-release-event", G_CALLBACK(OnButtonRelease), &shell.main);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), &shell);
    g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), &shell);
    ++shell.openWindows;

    const std::string url = shell.pageOrigin + "/" + std::string(settings.url);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
}

std::optional<CommandResult> RunWindowCommand(std::string_view command, ShellWindow& window) {
    if (command == "close") {
        // After the answer has gone out: closing the last window ends the program.
        g_idle_add(
            [](gpointer data) -> gboolean {
                gtk_window_close(GTK_WINDOW(data));
                g_object_unref(data);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(window.window));
        return CommandResult::Resolve(nullptr);
    }
    if (command == "minimize") {
        gtk_window_iconify(window.window);
        return CommandResult::Resolve(nullptr);
    }
    if (command == "start_dragging") {
        if (!window.press) return CommandResult::Reject("No pointer button is held on the window to drag it with");
        // One move per press, however many handlers of the page ask for it.
        if (!window.press->dragStarted) {
            window.press->dragStarted = true;
            gtk_window_begin_move_drag(window.window, static_cast<gint>(window.press->button),
                                       static_cast<gint>(window.press->rootX), static_cast<gint>(window.press->rootY),
                                       window.press->time);
        }
        return CommandResult::Resolve(nullptr);
    }
    return std::nullopt;
}

}  // namespace orvel::gtk
