#include "lib/app/permissions.h"

#include <algorithm>

#include "lib/page_call.h"

namespace orvel {
namespace {

bool AnyMatches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return MatchesLabelPattern(pattern, label); });
}

bool OriginMatches(const CommandOrigin& origin, const CallSource& source) {
    if (origin.local) return source.localPage;
    return !source.localPage && AnyMatches(origin.remoteUrlPatterns, source.url);
}

bool Applies(const AllowedCommand& entry, const CallSource& source) {
    return OriginMatches(entry.origin, source) && (AnyMatches(entry.windowPatterns, source.windowLabel) ||
                                                   AnyMatches(entry.webviewPatterns, source.webviewLabel));
}

bool AnyApplies(const CommandGrants& grants, std::string_view command, const CallSource& source) {
    const auto found = grants.find(command);
    if (found == grants.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const AllowedCommand& entry) { return Applies(entry, source); });
}

}  // namespace

CommandDecision DecideCommand(const PermissionData& permissions, std::string_view command, const CallSource& source) {
    const bool shellCommand = command.starts_with(kPluginPrefix);
    if (AnyApplies(permissions.deniedCommands, command, source)) return CommandDecision::kRefused;
    if (AnyApplies(permissions.allowedCommands, command, source)) {
        return shellCommand ? CommandDecision::kAllowed : CommandDecision::kOwnCommand;
    }
    if (shellCommand || permissions.ownCommandsUnderPermissions) return CommandDecision::kRefused;
    return CommandDecision::kOwnCommand;
}

std::string RefusalText(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not allowed by ACL";
    return text;
}

bool MatchesLabelPattern(std::string_view pattern, std::string_view text) noexcept {
    // Iterative glob match: on a mismatch, let the last "*" swallow one more byte and retry.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starText = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace orvel
