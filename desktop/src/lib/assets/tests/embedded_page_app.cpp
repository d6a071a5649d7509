// The program's page from the program's own table, in the real shell and window, with automation
// allowed so WebDriver can look at it. The device has no credential, so the page opens on activation.

#include <cstdio>
#include <memory>

#include "lib/app/app_context.h"
#include "lib/app/dispatch_command.h"
#include "lib/assets/embedded_asset_table.h"
#include "shell/shell_builder.h"

namespace {

using namespace orvel;

asio::awaitable<CommandResult> NoCredential(Runtime&) { co_return CommandResult::Resolve(false); }
asio::awaitable<CommandResult> NoProfile(Runtime&) { co_return CommandResult::Resolve(nullptr); }

}  // namespace

int main() {
    Runtime runtime(2, 1);
    CommandBodies bodies;
    bodies.has_device_credential = NoCredential;
    bodies.load_remote_profile_id = NoProfile;
    auto dispatcher = std::make_shared<const CommandDispatcher>(runtime, std::make_shared<const AppState>(), bodies);

    std::unique_ptr<ShellBuilder> shell = CreateShellBuilder(ShellOptions{.allowAutomation = true});
    shell->AddAutostartPlugin();
    shell->SetCommandHandler([dispatcher](PageCall& call) { return dispatcher->DispatchCommand(call); });
    if (std::optional<std::string> failure = shell->Run(BuildAppContext(EmbeddedAssetTable()))) {
        std::fprintf(stderr, "embedded_page_app: %s\n", failure->c_str());
        return 101;
    }
    return 0;
}
