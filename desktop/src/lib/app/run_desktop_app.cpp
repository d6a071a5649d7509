#include "lib/app/run_desktop_app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/threads.h"
#include "platform/win32_error.h"

namespace orvel {
namespace {

// One diagnostic line on standard error, then the end of the process: nothing of start-up is undone
// because nothing of it has left the process.
[[noreturn]] void FailStartup(const std::string& diagnostic) {
    std::fprintf(stderr, "%s\n", diagnostic.c_str());
    std::fflush(stderr);
    std::_Exit(kStartupFailureExitCode);
}

std::string SystemError(platform::Win32Error error) { return " (os error " + std::to_string(error) + ")"; }

std::shared_ptr<ApiClient> BuildApiClient(const StartupParts& parts) {
    try {
        if (std::shared_ptr<ApiClient> client = parts.buildApiClient()) return client;
    } catch (const std::exception&) {
        // The cause is replaced by the user-facing text below.
    }
    FailStartup("secure API client initialization failed: Initialisation réseau impossible");
}

std::unique_ptr<ShellBuilder> SetUpShell(const StartupParts& parts) {
    std::string reason = "the shell could not be set up";
    try {
        if (std::unique_ptr<ShellBuilder> shell = parts.createShellBuilder()) return shell;
    } catch (const std::exception& exception) {
        reason = exception.what();
    }
    FailStartup("running the application failed: " + reason);
}

// The context thread's only input and its only output.
struct ContextJob {
    const StartupParts* parts;
    std::optional<AppContext> context;
};

std::uint32_t MakeContextOnThisThread(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        job->context.emplace(job->parts->makeAppContext(*job->parts->assets));
    } catch (...) {
        // Left empty: the main thread ends start-up.
    }
    return 0;
}

AppContext MakeContextOnItsOwnThread(const StartupParts& parts) {
    ContextJob job{&parts, std::nullopt};
    platform::KernelHandle thread = platform::CreateRunningThreadWithStack(
        MakeContextOnThisThread, &job, CONTEXT_THREAD_STACK_BYTES, "generated-context");
    if (!thread) FailStartup("unable to create thread with 8MiB stack" + SystemError(platform::LastError()));
    // Nothing else runs meanwhile; the job lives on this stack until the thread has ended.
    if (platform::WaitForObject(thread, platform::kInfinite) != platform::WaitResult::kSignaled) {
        const platform::Win32Error error = platform::LastError();
        // The thread may still use the job: end the process without leaving this frame.
        FailStartup("failed to wait for the generated context thread" + SystemError(error));
    }
    if (!job.context) FailStartup("the generated context failed during its creation");
    return std::move(*job.context);
}

}  // namespace

int RunDesktopApp(const StartupParts& parts) {
    std::shared_ptr<ApiClient> apiClient = BuildApiClient(parts);

    std::unique_ptr<ShellBuilder> shell = SetUpShell(parts);
    std::optional<Runtime> runtime;
    try {
        runtime.emplace(parts.workerThreads, parts.blockingThreads);
    } catch (const std::system_error& error) {
        FailStartup("unable to create the runtime's worker threads" +
                    SystemError(static_cast<platform::Win32Error>(error.code().value())));
    }

    shell->AddAutostartPlugin();

    auto state = std::make_shared<AppState>();
    if (parts.createDaemonSlot) state->daemonClient = parts.createDaemonSlot(*runtime);
    state->apiClient = std::move(apiClient);
    shell->ManageState(state);

    auto dispatcher = std::make_shared<const CommandDispatcher>(*runtime, state, parts.bodies);
    shell->SetCommandHandler([dispatcher](PageCall& call) { return dispatcher->DispatchCommand(call); });

    AppContext context = MakeContextOnItsOwnThread(parts);

    std::optional<std::string> error;
    try {
        error = shell->Run(std::move(context));
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    if (error) FailStartup("running the application failed: " + *error);
    return 0;
}

}  // namespace orvel
