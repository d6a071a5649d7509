// api_request: checks the page's method, path and body, joins the path to the account API's base URL,
// adds the device credential on the paths that need it, sends the request with the shared client and
// turns any answer into the page's result. Nothing goes on the network before every check has passed.

#include <optional>
#include <string>
#include <utility>

#include <asio/use_awaitable.hpp>

#include "lib/api/api_client.h"
#include "lib/api/api_request_rules.h"
#include "lib/api/api_settings.h"
#include "lib/api/load_device_token.h"
#include "lib/commands.h"

namespace orvel {
namespace {

constexpr const char* kVaultFailed = "Échec du coffre-fort système";
constexpr const char* kActivationRequired = "Activation requise";
constexpr const char* kNoResponse = "Le serveur API ne répond pas";
constexpr const char* kAnswerTooLarge = "Réponse API trop volumineuse";
constexpr const char* kAnswerUnreadable = "Réponse API illisible";

CommandResult Rejection(std::string_view text) { return CommandResult::Reject(std::string(text)); }

}  // namespace

asio::awaitable<CommandResult> api_request(const AppState& state, Runtime& runtime, std::string method, std::string url,
                                           std::optional<nlohmann::json> body) {
    if (auto checked = api::CheckMethod(method); !checked) co_return Rejection(checked.error());
    if (auto checked = api::CheckPath(url); !checked) co_return Rejection(checked.error());
    api::RuleResult<std::string> joined = api::JoinApiUrl(API_BASE_URL, API_HOST, url);
    if (!joined) co_return Rejection(joined.error());
    std::optional<api::RuleResult<std::string>> bodyBytes;
    if (body) {
        bodyBytes = api::SerializeBody(*body);
        if (!*bodyBytes) co_return Rejection(bodyBytes->error());
    }

    ApiCall call;
    call.url = std::move(*joined);

    call.method = std::move(method);
    call.maxResponseBytes = MAX_API_RESPONSE_BYTES;
    call.headers.push_back({"Accept: application/json"});
    if (api::IsDeviceTokenPath(url)) {
        std::optional<SecretText> token;
        try {
            token = co_await runtime.RunBlocking([] { return load_device_token(); });
        } catch (...) {
            co_return CommandResult::Reject(kVaultFailed);
        }
        if (!token) co_return CommandResult::Reject(kActivationRequired);
        // Sensitive: the client zeroes the line in every copy it made once the request has ended.
        call.headers.push_back(ApiHeader{"Authorization: Bearer " + token->text(), true});
    }
    if (body) {
        call.headers.push_back({"Content-Type: application/json"});
        call.body = std::move(**bodyBytes);
    }

    ApiExchange answer = co_await state.apiClient->Send(std::move(call), asio::use_awaitable);
    switch (answer.outcome) {
        case ApiExchange::Outcome::kNoResponse:
            co_return CommandResult::Reject(kNoResponse);
        case ApiExchange::Outcome::kTooLarge:
            co_return CommandResult::Reject(kAnswerTooLarge);
        case ApiExchange::Outcome::kUnreadable:
            co_return CommandResult::Reject(kAnswerUnreadable);
        case ApiExchange::Outcome::kAnswered:
            break;
    }
    co_return CommandResult::Resolve(api::MakeApiResponse(answer.status, answer.body));
}

}  // namespace orvel
