// Test support: a service-like process that engages the fail-closed policy through the service's
// own process-wide object, says so on standard output, and then runs until its standard input ends
// (it then exits normally) or it is killed.

#include <iostream>
#include <string>

#include "process_objects.h"

int main() {
    if (!gKillSwitch.OpenSession() || !gKillSwitch.Enable()) {
        std::cout << "failed" << std::endl;
        return 1;
    }
    std::cout << "engaged" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {}
    return 0;
}
