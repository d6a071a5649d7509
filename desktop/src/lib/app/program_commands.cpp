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
    return bodies;
}

}  // namespace orvel
