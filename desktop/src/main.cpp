// OrvelVPN: the real parts of start-up, handed to RunDesktopApp.

#include <memory>
#include <string_view>

#include "ipc/daemon_slot.h"
#include "lib/api/api_client.h"
#include "lib/app/dispatch_command.h"
#include "lib/app/run_desktop_app.h"
#include "lib/assets/embedded_asset_table.h"
#include "shell/shell_builder.h"

namespace {

// A WebDriver session may drive the window only in a test build (the one that talks to the
// account-API stand-in), and only when the driver starts the program with the single argument
// "--automation". A production build takes no argument into account at all.
bool AutomationAllowed([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if defined(ORVELVPN_API_TEST_BUILD)
    return argc == 2 && std::string_view(argv[1]) == "--automation";
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvel;
    StartupParts parts;
    parts.buildApiClient = ApiClient::Create;
    parts.createShellBuilder = [automation = AutomationAllowed(argc, argv)] {
        return CreateShellBuilder(ShellOptions{.allowAutomation = automation});
    };
    parts.createDaemonSlot = [](Runtime&) { return std::make_shared<DaemonSlot>(); };
    parts.assets = &EmbeddedAssetTable();
    parts.bodies = ProgramCommandBodies();
    return RunDesktopApp(parts);
}
