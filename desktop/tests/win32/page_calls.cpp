#include "page_calls.h"

#include <future>
#include <utility>

#include "ipc/daemon_slot.h"

namespace orvel::testing {

PageCalls::PageCalls(std::shared_ptr<ApiClient> apiClient)
    : state_(std::make_shared<AppState>(AppState{std::make_shared<DaemonSlot>(), std::move(apiClient)})),
      dispatcher_(runtime_, state_, ProgramCommandBodies()) {}

nlohmann::ordered_json PageCalls::Call(std::string command, nlohmann::json arguments) const {
    auto answered = std::make_shared<std::promise<CommandResult>>();
    std::future<CommandResult> answer = answered->get_future();
    const std::string name = command;
    PageCall call{std::move(command), std::move(arguments),
                  [answered](CommandResult result) { answered->set_value(std::move(result)); }, "main", "main"};
    const CommandResult result =
        dispatcher_.DispatchCommand(call) ? answer.get() : CommandResult::Reject(CommandNotFoundText(name));
    if (result.resolved()) return {{"resolved", result.value()}};
    return {{"rejected", result.rejection()}};
}

}  // namespace orvel::testing
