// Drives the command layer as the shell does, for the Windows tests run under Wine from Linux: the
// program's start-up pieces (the account API's client, the runtime, the managed state, the dispatcher
// with the program's bodies), then one page call per line of standard input, answered one line each on
// standard output, in order.
//
//   in:  ["vpn_connect", {"profileId": "...", ...}]
//   out: {"resolved": <value>}  or  {"rejected": "<text>"}
//
// Lines and answers are UTF-8 and pass through no code page. Exit code 101 when start-up fails.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/api/api_client.h"
#include "page_calls.h"

int main() {
    // Bytes in and out as they are: no CR LF translation, no code page.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::shared_ptr<orvel::ApiClient> apiClient = orvel::ApiClient::Create();
    if (!apiClient) {
        std::fputs("secure API client initialization failed\n", stderr);
        return 101;
    }
    const orvel::testing::PageCalls calls(std::move(apiClient));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const nlohmann::json call = nlohmann::json::parse(line);
        const std::string answer = calls.Call(call.at(0).get<std::string>(), call.at(1)).dump() + "\n";
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
