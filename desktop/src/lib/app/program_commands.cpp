// The command bodies this program is built with. A command joins here once its body exists; until
// then its name stays unknown to the dispatcher.
#include "lib/app/dispatch_command.h"

namespace orvel {

CommandBodies ProgramCommandBodies() {
    CommandBodies bodies;
    // desktop/src/lib/tunnel (orvelvpn_tunnel_commands)
    bodies.vpn_status = &vpn_status;
    bodies.vpn_connect = &vpn_connect;
    bodies.vpn_disconnect = &vpn_disconnect;
    // desktop/src/lib/api (orvelvpn_api)
    bodies.api_request = &api_request;
    // desktop/src/lib/vault (orvelvpn_vault)
    bodies.store_device_credential = &store_device_credential;
    bodies.has_device_credential = &has_device_credential;
    bodies.clear_device_credential = &clear_device_credential;
    bodies.store_remote_profile_id = &store_remote_profile_id;
    bodies.load_remote_profile_id = &load_remote_profile_id;
    bodies.clear_remote_profile_id = &clear_remote_profile_id;
    return bodies;
}

}  // namespace orvel
