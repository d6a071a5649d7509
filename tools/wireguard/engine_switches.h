#pragma once
// How tests steer the engine double: files in "<host root>/doubles/wireguard/", read when needed.
//   install-exit-code       the install command ends at once with this code, installing nothing
//   install-hang            the install command never ends
//   install-delay-ms        the install command waits this long before it starts its work
//   uninstall-hang          the uninstall command never ends
//   uninstall-ignore        the uninstall command ends with 0 and does nothing
//   uninstall-delay-ms      the uninstall command waits this long before it starts its work
//   service-start-pending   the tunnel service never reports running
//   service-ignore-stop     the tunnel service ignores the stop control
//   service-stop-pending    on the stop control the tunnel service reports stop-pending and stays so
//   service-drop-after-ms   the tunnel service deletes itself and its process dies this long after it
//                           reported running: a tunnel lost under the service's feet
//   pipe-answer             the whole answer to "get=1", sent as it is (default: the counters below)
//   pipe-counters           "<rx_bytes> <tx_bytes> <last_handshake_time_sec>" for the default answer
//                           (default "0 0 <time the service started>")
//   pipe-chunk-bytes        the answer goes out in writes of at most this many bytes
//   pipe-delay-ms           a pause before each write
//   pipe-endless            the answer never ends: after it, without its empty line, counter lines
//                           follow until the client goes away
//   pipe-silent             the request is taken and never answered
//   pipe-name-taken         another process served the pipe's name first: the tunnel service runs
//                           but serves no instance a client can reach
//   real-engine             the tunnel service runs a real WireGuard (real_engine.h): wireguard-go for
//                           an interface named as the tunnel, the pipe relayed to it; the content is
//                           the one prefix routed into the tunnel, such as "10.64.0.0/24" (empty: no
//                           route beyond the interface's own addresses). The pipe switches above
//                           still shape the answers. Needs /dev/net/tun and a private /run/wireguard.
// What the double did is left there too: "calls" (one line per command, its arguments separated by
// tabs) and "installed.conf" (the configuration text of the last install, mode 0600).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine_double {

bool SwitchIsSet(std::string_view name);
// The switch file's whole content.
std::optional<std::string> SwitchText(std::string_view name);
// The switch file's content as a number; empty when the switch is unset or not a number.
std::optional<std::uint64_t> SwitchNumber(std::string_view name);

void RecordCall(const std::vector<std::string>& arguments);
void RecordInstalledConfiguration(std::string_view text);

}  // namespace engine_double
