// Test-only stand-in for the service holding a relay: starts it through the process-wide transport,
// prints "relay port <port>" and waits to be killed.
//   stealth_relay_holder <relay URL> <WireGuard port> <path prefix>

#include <unistd.h>

#include <iostream>
#include <string>

#include "process_objects.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int port = gStealthTransport.Start(argv[1], static_cast<std::uint32_t>(std::stoul(argv[2])), argv[3]);
    std::cout << "relay port " << port << std::endl;
    if (port <= 0) return 1;
    for (;;) ::pause();
}
