// The program's entry: start-up in its fixed order, then the shell's run loop on the main thread.
//
//   1. the account API's client          (failure: "secure API client initialization failed: ...")
//   2. the shell's application builder   (with the shell's defaults, its own per-start bridge key),
//      and the asynchronous runtime's threads (failure: "unable to create the runtime's worker threads")
//   3. the start-at-logon plugin
//   4. AppState, registered as managed state
//   5. dispatch_command as the command handler
//   6. the application context, built on a one-shot thread with an 8 MiB stack reservation
//   7. the shell's run loop with that context
//
// Every failure before the loop runs ends the process with exit code 101 and one diagnostic line on
// standard error, before any window exists; start-up writes nothing and calls nothing else.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app/app_context.h"
#include "lib/app/dispatch_command.h"
#include "lib/app_state.h"
#include "lib/page_call.h"

namespace orvel {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8u << 20;
inline constexpr int kStartupFailureExitCode = 101;

// The web-view shell as start-up drives it (desktop/shell implements it).
class ShellBuilder {
public:
    virtual ~ShellBuilder() = default;

    // The start-at-logon plugin, with no extra launch arguments and no name of its own: it registers
    // the program under the context's app_name.
    virtual void AddAutostartPlugin() = 0;
    // The shell's state store keeps the state for the life of the program.
    virtual void ManageState(std::shared_ptr<AppState> state) = 0;
    // Called for every page call whose name does not begin with "plugin:" (after the permission
    // check); a call it does not handle is rejected with CommandNotFoundText.
    virtual void SetCommandHandler(std::function<bool(PageCall&)> handler) = 0;
    // Creates the main window from the context and runs the event loop on this thread until the last
    // window closes. The error text when the shell cannot start or run.
    virtual std::optional<std::string> Run(AppContext context) = 0;
};

// What start-up is made of; the program's main supplies the real parts, tests their own.
struct StartupParts {
    // The account API's client; null, or an exception, when it cannot be built.
    std::function<std::shared_ptr<ApiClient>()> buildApiClient;
    std::function<std::unique_ptr<ShellBuilder>()> createShellBuilder;
    // The tunnel-service slot, empty; made once the runtime exists (step 4).
    std::function<std::shared_ptr<DaemonSlot>(Runtime&)> createDaemonSlot;
    // make_app_context: runs on the context thread and hands the table to BuildAppContext.
    std::function<AppContext(const AssetTable&)> makeAppContext = BuildAppContext;
    const AssetTable* assets = nullptr;  // the embedded asset table, constant data
    CommandBodies bodies;
    std::size_t workerThreads = 4;
    std::size_t blockingThreads = 4;
};

// run_desktop_app. Returns 0 once the shell's loop has returned; pending command tasks are abandoned.
int RunDesktopApp(const StartupParts& parts);

}  // namespace orvel
