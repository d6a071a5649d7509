// OrvelVPN: the real parts of start-up, handed to RunDesktopApp.

#include <memory>

#include "ipc/daemon_slot.h"
#include "lib/api/api_client.h"
#include "lib/app/dispatch_command.h"
#include "lib/app/run_desktop_app.h"
#include "lib/assets/embedded_asset_table.h"
#include "shell/shell_builder.h"

int main() {
    using namespace orvel;
    StartupParts parts;
    parts.buildApiClient = ApiClient::Create;
    parts.createShellBuilder = [] { return CreateShellBuilder(); };
    parts.createDaemonSlot = [](Runtime&) { return std::make_shared<DaemonSlot>(); };
    parts.assets = &EmbeddedAssetTable();
    parts.bodies = ProgramCommandBodies();
    return RunDesktopApp(parts);
}
