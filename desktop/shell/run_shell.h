// The shell's one entry: run the program's window from its configuration, handing every page call
// that is not the shell's own to the command handler. Nothing here names GTK, so a backend on
// another web view can stand beside this one.
#pragma once

#include <functional>
#include <string>

#include "lib/page_call.h"
#include "shell/shell_config.h"

namespace orvel {

// Takes a page call addressed to the program; true when it took it (and will answer it), false when
// it knows no such command (the call is left as it was and the shell answers "Command X not found").
using CommandHandler = std::function<bool(PageCall& call)>;

struct ShellOptions {
    // Lets a WebDriver session drive the window (the test tier); never set in the program itself.
    bool allowAutomation = false;
};

// Creates the main window, serves the page and runs the event loop on the calling thread until the
// last window closes. The empty text when the loop ended; otherwise why the shell could not start.
std::string RunShell(const ShellConfig& config, CommandHandler handler, ShellOptions options = {});

}  // namespace orvel
