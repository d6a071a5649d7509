// The page's permission list and the decision the shell makes from it for every page call.
//
// The list is resolved when the program is built (desktop/config/permissions) and carried by the
// application context as fixed data; nothing is granted or revoked while the program runs. Only the
// allowed and denied commands decide a call; the manifests list what a build could grant.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// A permission entry of a manifest: the command keys it allows and the ones it denies.
struct PermissionEntry {
    std::vector<std::string> allowedCommands;
    std::vector<std::string> deniedCommands;
};

// A named, ordered list of permission identifiers.
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // in stored order, not sorted
};

// What one core module, the shell's core or one plugin offers.
struct PermissionManifest {
    PermissionSet defaultSet;
    std::map<std::string, PermissionEntry> permissions;  // "allow-x" and "deny-x" per command x
};

// Where a granted call may come from: a page the program serves itself (local), or remote pages whose
// address matches one of the patterns.
struct CommandOrigin {
    bool local = true;
    std::vector<std::string> remoteUrlPatterns;  // only for a remote origin
};

// One grant (or denial) of a command key. Patterns may hold "*" (any run) and "?" (one byte).
struct AllowedCommand {
    std::vector<std::string> windowPatterns;
    std::vector<std::string> webviewPatterns;
    CommandOrigin origin;
    std::optional<std::uint64_t> scope;  // reference into the scope values
};

using CommandGrants = std::map<std::string, std::vector<AllowedCommand>, std::less<>>;

struct PermissionScopes {
    std::map<std::uint64_t, std::vector<std::string>> commandScopes;
    std::vector<std::string> globalScopes;
};

struct PermissionData {
    std::map<std::string, PermissionManifest> manifests;  // bytewise key order
    CommandGrants allowedCommands;
    CommandGrants deniedCommands;
    PermissionScopes scopes;
    // When set, the program's own commands would be under the list as well. Off in this program.
    bool ownCommandsUnderPermissions = false;
};

// The page and window a call comes from.
struct CallSource {
    std::string_view windowLabel;
    std::string_view webviewLabel;
    bool localPage = false;  // served by the program from its embedded assets
    std::string_view url;    // the calling page's address, for remote patterns
};

enum class CommandDecision {
    kAllowed,     // a shell command whose grant applies: hand it to its module or plugin
    kRefused,     // a shell command without a grant: fail the call with RefusalText
    kOwnCommand,  // one of the program's own commands: hand it to dispatch_command
};

// Denied commands first, then allowed commands; "plugin:" keys without an applying grant are refused.
CommandDecision DecideCommand(const PermissionData& permissions, std::string_view command, const CallSource& source);

// "Command " + command + " not allowed by ACL".
std::string RefusalText(std::string_view command);

// "*" matches any run of bytes, "?" exactly one; everything else matches itself, case-sensitively.
bool MatchesLabelPattern(std::string_view pattern, std::string_view text) noexcept;

}  // namespace orvel
