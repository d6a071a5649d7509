// The command layer as the shell drives it, for the Windows tests: the managed state, the runtime and
// the dispatcher with the program's own bodies; one page call in, one answer out.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "lib/app/dispatch_command.h"
#include "lib/app_state.h"

namespace orvel::testing {

class PageCalls {
public:
    // `apiClient` may be null for calls that never reach the account API.
    explicit PageCalls(std::shared_ptr<ApiClient> apiClient);

    // {"resolved": <value>} or {"rejected": "<text>"}; a name the dispatcher does not handle gets the
    // shell's own rejection. Waits for the answer.
    nlohmann::ordered_json Call(std::string command, nlohmann::json arguments) const;

private:
    Runtime runtime_{4, 4};
    std::shared_ptr<AppState> state_;
    CommandDispatcher dispatcher_;
};

}  // namespace orvel::testing
