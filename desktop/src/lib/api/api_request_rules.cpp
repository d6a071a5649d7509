#include "lib/api/api_request_rules.h"

#include <algorithm>
#include <array>

#include "lib/api/api_settings.h"
#include "url/url.h"

namespace orvel::api {
namespace {

constexpr std::string_view kInvalidMethod = "Méthode HTTP invalide";
constexpr std::string_view kForbiddenMethod = "Méthode HTTP interdite";
constexpr std::string_view kInvalidPath = "Chemin API invalide";
constexpr std::string_view kInvalidConfiguration = "Configuration API invalide";
constexpr std::string_view kForbiddenOrigin = "L'origine API de production est interdite";
constexpr std::string_view kOutsideBase = "Chemin API hors périmètre";
constexpr std::string_view kInvalidBody = "Corps JSON invalide";
constexpr std::string_view kBodyTooLarge = "Requête API trop volumineuse";

// Deeper answers are treated as not JSON: the result is written and freed recursively, so the depth
// it may hold is bounded here.
constexpr int kMaxAnswerDepth = 128;

bool IsAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsTokenCharacter(char c) {
    constexpr std::string_view kPunctuation = "!#$%&'*+-.^_`|~";
    return IsAsciiAlphanumeric(c) || kPunctuation.find(c) != std::string_view::npos;
}

bool IsPathCharacter(char c) { return IsAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '/' || c == '_'; }

std::string_view WithoutTrailingSlashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

RuleResult<> CheckMethod(std::string_view method) {
    if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenCharacter)) return kInvalidMethod;
    if (method != "GET" && method != "POST" && method != "DELETE") return kForbiddenMethod;
    return {};
}

RuleResult<> CheckPath(std::string_view path) {
    if (path.empty() || path.size() > MAX_API_PATH_BYTES) return kInvalidPath;
    if (path.front() != '/' || path.starts_with("//")) return kInvalidPath;
    if (!std::all_of(path.begin(), path.end(), IsPathCharacter)) return kInvalidPath;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        if (piece == "." || piece == "..") return kInvalidPath;
        start = end + 1;
    }
    return {};
}

RuleResult<std::string> JoinApiUrl(std::string_view baseUrl, std::string_view host, std::string_view path) {
    // The parser refuses what is not a special-scheme URL, so an opaque path never parses here.
    const url::Result<url::Url> base = url::Parse(baseUrl);
    if (!base || !base->username.empty() || !base->password.empty() || base->query || base->fragment ||
        base->host.empty()) {
        return kInvalidConfiguration;
    }
    const std::string_view basePath = WithoutTrailingSlashes(base->path);
    if (base->scheme != kPinnedScheme || base->host != host || base->PortOrDefault() != kPinnedPort ||
        basePath != kPinnedPath) {
        return kForbiddenOrigin;
    }

    std::string text(WithoutTrailingSlashes(base->Href()));
    text += path;
    const url::Result<url::Url> target = url::Parse(text);
    if (!target) return kInvalidPath;
    const bool belowBase = target->path.size() > basePath.size() && target->path.starts_with(basePath) &&
                           target->path[basePath.size()] == '/';
    if (target->scheme != base->scheme || target->host != base->host ||
        target->PortOrDefault() != base->PortOrDefault() || !belowBase) {
        return kOutsideBase;
    }
    return target->Href();
}

RuleResult<std::string> SerializeBody(const nlohmann::json& body) {
    std::string bytes;
    try {
        bytes = body.dump();
    } catch (const nlohmann::json::exception&) {
        return kInvalidBody;
    }
    if (bytes.size() > MAX_API_REQUEST_BYTES) return kBodyTooLarge;
    return bytes;
}

bool IsDeviceTokenPath(std::string_view path) {
    return path.starts_with("/vpn/profiles") || path == "/keys/device-token";
}

nlohmann::ordered_json MakeApiResponse(std::uint16_t status, std::string_view body) {
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                                    nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxAnswerDepth) {
            tooDeep = true;
        }
        return !tooDeep;
    };
    // Objects come out of the reader sorted by key; the ordered copy keeps that order.
    nlohmann::json parsed = nlohmann::json::parse(body, limitDepth, /*allow_exceptions=*/false);
    nlohmann::ordered_json data;
    if (parsed.is_discarded() || tooDeep) {
        data["error"] = "Réponse serveur invalide";
        data["status"] = "error";
    } else {
        data = parsed;
    }

    const bool success = status >= 200 && status <= 299;
    nlohmann::ordered_json result;
    result["success"] = success;
    result["data"] = std::move(data);
    result["status"] = status;
    result["message"] = success ? std::string() : "Erreur HTTP " + std::to_string(status);
    return result;
}

}  // namespace orvel::api
