// The GTK backend's state for one run: the application context, the command handler, the bridge key,
// the web context and the program's window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "lib/app/app_context.h"
#include "base/command_result.h"
#include "lib/page_call.h"
#include "shell/invoke_key.h"

namespace orvel::gtk {

// The press of a pointer button the page is handling, which a native move drag starts from.
struct PointerPress {
    guint button = 0;
    gdouble rootX = 0;
    gdouble rootY = 0;
    guint32 time = 0;
    bool dragStarted = false;
};

struct ShellWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::optional<PointerPress> press;  // while a button is held on the page
};

struct ShellState {
    AppContext app;
    std::function<bool(PageCall&)> handler;
    bool autostartPlugin = false;
    InvokeKey key;
    std::string pageOrigin;    // "<page scheme>://localhost"
    std::string bridgeOrigin;  // "<bridge scheme>://localhost"
    WebKitWebContext* webContext = nullptr;
    ShellWindow main;
    int openWindows = 0;
};

// The window that holds this web view; none once it is gone.
ShellWindow* WindowOf(ShellState& shell, WebKitWebView* view);

// The page origin's scheme handler (page_scheme.cpp) and the command bridge's (bridge_scheme.cpp).
void ServePageRequest(WebKitURISchemeRequest* request, ShellState& shell);
void ServeBridgeRequest(WebKitURISchemeRequest* request, ShellState& shell);

// The main window from the context's settings, loading its page (shell_window.cpp).
void CreateMainWindow(ShellState& shell, WebKitUserContentManager* scripts, bool automation);

// The window plugin: "close", "minimize" and "start_dragging"; none for a name it lacks.
std::optional<CommandResult> RunWindowCommand(std::string_view command, ShellWindow& window);

}  // namespace orvel::gtk
