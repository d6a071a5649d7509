// The shell's one entry: the builder start-up drives (add the start-at-logon plugin, keep the managed
// state, set the command handler, run the app from its context). This header names no GTK, so a
// backend on another web view can stand beside the GTK 3 + WebKitGTK one.
#pragma once

#include <memory>

#include "lib/app/run_desktop_app.h"

namespace orvel {

struct ShellOptions {
    // Lets a WebDriver session drive the window (the real-window tests, and the program of a test
    // build started by the driver with "--automation"); never set in a production build.
    bool allowAutomation = false;
};

// Run() creates the main window from the context, serves the page under the context's page scheme,
// checks every "plugin:" call against the context's permissions, hands the program's own calls to
// the command handler and runs the event loop on the calling thread until the last window closes.
std::unique_ptr<ShellBuilder> CreateShellBuilder(ShellOptions options = {});

}  // namespace orvel
