// The published view of the stand-in's filtering engine: the text of a session's publication, the
// reader that gathers the live ones, and the engine's decision on an outbound connect.
//
// A publication is a line-oriented text:
//   orvelvpn-wfp 1
//   process <pid> <start time>
//   session <flags> "<display name>"
//   sublayer <key> <flags> <weight> "<name>" "<description>"
//   filter <id> <key> <layer> <sublayer key> <weight> <action> <flags> "<name>" "<description>"
//   condition <field> equal uint32:<decimal> | blob:<hex>      (belongs to the filter above it)
// Texts are UTF-16 code units in double quotes; '"', '%' and units outside printable ASCII are
// written as %XXXX.

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <system_error>

#include "errno_mapping.h"
#include "filtering_internal.h"
#include "platform/host/host_root.h"

namespace platform::host {
namespace {

constexpr std::string_view kHeader = "orvelvpn-wfp 1";

const char* LayerName(FilterLayer layer) {
    return layer == FilterLayer::kAleAuthConnectV4 ? "ale-auth-connect-v4" : "ale-auth-connect-v6";
}
const char* FieldName(FilterField field) {
    return field == FilterField::kIpRemoteAddress ? "ip-remote-address" : "ale-app-id";
}
const char* ActionName(FilterAction action) { return action == FilterAction::kBlock ? "block" : "permit"; }

template <typename Enum>
std::optional<Enum> ParseName(std::string_view text, const char* (*nameOf)(Enum), std::initializer_list<Enum> values) {
    for (Enum value : values) {
        if (text == nameOf(value)) return value;
    }
    return std::nullopt;
}

void AppendText(std::string& out, const std::wstring& text) {
    out += '"';
    for (wchar_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '%') {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "%%%04X", static_cast<unsigned>(unit) & 0xFFFFu);
            out += escaped;
        }
    }
    out += '"';
}

std::string GuidText(const Guid& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2,
                  guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                  guid.data4[6], guid.data4[7]);
    return text;
}

std::optional<Guid> ParseGuid(const std::string& text) {
    Guid guid;
    unsigned parts[11];
    int consumed = 0;
    if (text.size() != 38 ||
        std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &parts[0], &parts[1], &parts[2],
                    &parts[3], &parts[4], &parts[5], &parts[6], &parts[7], &parts[8], &parts[9], &parts[10],
                    &consumed) != 11 ||
        consumed != 38) {
        return std::nullopt;
    }
    guid.data1 = parts[0];
    guid.data2 = static_cast<std::uint16_t>(parts[1]);
    guid.data3 = static_cast<std::uint16_t>(parts[2]);
    for (std::size_t i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(parts[3 + i]);
    return guid;
}

// Hexadecimal digits only, all of them used.
template <typename Number>
std::optional<Number> ParseHex(std::string_view digits) {
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || digits[0] == '-' ||
        digits[0] == '+') {
        return std::nullopt;
    }
    return value;
}

std::string ValueText(const FilterCondition& condition) {
    if (const auto* address = std::get_if<std::uint32_t>(&condition.value)) return "uint32:" + std::to_string(*address);
    std::string text = "blob:";
    for (std::uint8_t byte : std::get<std::vector<std::uint8_t>>(condition.value)) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Splits a line into tokens at single spaces; a quoted token runs to its closing quote and comes
// back unquoted and unescaped in `texts`, its place in `tokens` holding "\"".
struct Tokens {
    std::vector<std::string> tokens;
    std::vector<std::wstring> texts;
};

std::optional<Tokens> Tokenize(const std::string& line) {
    Tokens result;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string::npos) return std::nullopt;
            std::wstring text;
            for (std::size_t j = i + 1; j < close; ++j) {
                if (line[j] == '%') {
                    auto unit = j + 5 <= close ? ParseHex<std::uint16_t>(std::string_view(line).substr(j + 1, 4))
                                               : std::nullopt;
                    if (!unit) return std::nullopt;
                    text += static_cast<wchar_t>(*unit);
                    j += 4;
                } else {
                    text += static_cast<wchar_t>(line[j]);
                }
            }
            result.tokens.emplace_back("\"");
            result.texts.push_back(std::move(text));
            i = close + 1;
        } else {
            const std::size_t end = std::min(line.find(' ', i), line.size());
            result.tokens.push_back(line.substr(i, end - i));
            i = end;
        }
        if (i < line.size() && line[i] == ' ') ++i;
    }
    return result;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<FilterCondition> ParseCondition(const Tokens& line) {
    const auto& t = line.tokens;
    if (t.size() != 4 || t[2] != "equal") return std::nullopt;
    auto field = ParseName(t[1], FieldName, {FilterField::kIpRemoteAddress, FilterField::kAleAppId});
    if (!field) return std::nullopt;
    FilterCondition condition{*field, FilterMatch::kEqual, std::uint32_t{0}};
    if (t[3].starts_with("uint32:")) {
        auto value = ParseNumber(t[3].substr(7));
        if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
        condition.value = static_cast<std::uint32_t>(*value);
    } else if (t[3].starts_with("blob:") && t[3].size() % 2 == 1) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 5; i < t[3].size(); i += 2) {
            auto byte = ParseHex<std::uint8_t>(std::string_view(t[3]).substr(i, 2));
            if (!byte) return std::nullopt;
            bytes.push_back(*byte);
        }
        condition.value = std::move(bytes);
    } else {
        return std::nullopt;
    }
    return condition;
}

std::optional<PolicyFilter> ParseFilter(const Tokens& line) {
    const auto& t = line.tokens;
    if (t.size() != 10 || line.texts.size() != 2) return std::nullopt;
    auto id = ParseNumber(t[1]);
    auto key = ParseGuid(t[2]);
    auto layer = ParseName(t[3], LayerName, {FilterLayer::kAleAuthConnectV4, FilterLayer::kAleAuthConnectV6});
    auto sublayer = ParseGuid(t[4]);
    auto weight = ParseNumber(t[5]);
    auto action = ParseName(t[6], ActionName, {FilterAction::kBlock, FilterAction::kPermit});
    auto flags = ParseNumber(t[7]);
    if (!id || !key || !layer || !sublayer || !weight || !action || !flags) return std::nullopt;
    return PolicyFilter{{*key,
                         line.texts[0],
                         line.texts[1],
                         static_cast<std::uint32_t>(*flags),
                         *layer,
                         *sublayer,
                         *weight,
                         {},
                         *action},
                        *id};
}

std::optional<FilterSublayer> ParseSublayer(const Tokens& line) {
    const auto& t = line.tokens;
    if (t.size() != 6 || line.texts.size() != 2) return std::nullopt;
    auto key = ParseGuid(t[1]);
    auto flags = ParseNumber(t[2]);
    auto weight = ParseNumber(t[3]);
    if (!key || !flags || !weight || *flags > 0xFFFF || *weight > 0xFFFF) return std::nullopt;
    return FilterSublayer{*key, line.texts[0], line.texts[1], static_cast<std::uint16_t>(*flags),
                          static_cast<std::uint16_t>(*weight)};
}

struct ParsedPublication {
    ProcessIdentity process;
    PublishedSession session;
};

std::optional<ParsedPublication> ParsePublication(std::istream& in) {
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return std::nullopt;
    ParsedPublication parsed;
    bool haveProcess = false;
    bool haveSession = false;
    while (std::getline(in, line)) {
        auto tokens = Tokenize(line);
        if (!tokens || tokens->tokens.empty()) return std::nullopt;
        const auto& t = tokens->tokens;
        FilterPolicy& policy = parsed.session.policy;
        if (t[0] == "process" && t.size() == 3) {
            auto pid = ParseNumber(t[1]);
            auto start = ParseNumber(t[2]);
            if (!pid || !start || *pid == 0 || *pid > 0x7FFFFFFF) return std::nullopt;
            parsed.process = ProcessIdentity{static_cast<int>(*pid), *start};
            parsed.session.processId = parsed.process.processId;
            haveProcess = true;
        } else if (t[0] == "session" && t.size() == 3 && tokens->texts.size() == 1) {
            auto flags = ParseNumber(t[1]);
            if (!flags) return std::nullopt;
            parsed.session.flags = static_cast<std::uint32_t>(*flags);
            parsed.session.displayName = tokens->texts[0];
            haveSession = true;
        } else if (t[0] == "sublayer") {
            auto sublayer = ParseSublayer(*tokens);
            if (!sublayer) return std::nullopt;
            policy.sublayers.push_back(std::move(*sublayer));
        } else if (t[0] == "filter") {
            auto filter = ParseFilter(*tokens);
            if (!filter) return std::nullopt;
            policy.filters.push_back(std::move(*filter));
        } else if (t[0] == "condition" && !policy.filters.empty()) {
            auto condition = ParseCondition(*tokens);
            if (!condition) return std::nullopt;
            policy.filters.back().conditions.push_back(std::move(*condition));
        } else {
            return std::nullopt;
        }
    }
    if (!haveProcess || !haveSession) return std::nullopt;
    return parsed;
}

// The identity of a running process from /proc/<pid>/stat; empty once it has ended (a zombie has
// ended too: its handles, and with them its sessions, are gone).
std::optional<ProcessIdentity> IdentityOfRunningProcess(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const std::size_t commandEnd = stat.rfind(')');
    if (commandEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(commandEnd + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X" || state == "x") return std::nullopt;
    // Fields 4 to 21 lie between the state (field 3) and the start time (field 22).
    std::string skipped;
    for (int i = 4; i <= 21; ++i) fields >> skipped;
    std::uint64_t startTime = 0;
    if (!(fields >> startTime)) return std::nullopt;
    return ProcessIdentity{pid, startTime};
}

bool Matches(const PolicyFilter& filter, FilterLayer layer, std::uint32_t address,
             const std::vector<std::uint8_t>& appId) {
    if (filter.layer != layer) return false;
    std::map<FilterField, bool> fieldMatched;
    for (const FilterCondition& condition : filter.conditions) {
        bool matched = false;
        if (condition.field == FilterField::kIpRemoteAddress) {
            const auto* value = std::get_if<std::uint32_t>(&condition.value);
            matched = value != nullptr && layer == FilterLayer::kAleAuthConnectV4 && *value == address;
        } else {
            const auto* value = std::get_if<std::vector<std::uint8_t>>(&condition.value);
            matched = value != nullptr && *value == appId;
        }
        fieldMatched[condition.field] = fieldMatched[condition.field] || matched;
    }
    return std::all_of(fieldMatched.begin(), fieldMatched.end(), [](const auto& entry) { return entry.second; });
}

}  // namespace

std::optional<ProcessIdentity> OwnProcessIdentity() { return IdentityOfRunningProcess(::getpid()); }

std::optional<std::filesystem::path> PublicationDirectory() { return StateDirectory("wfp"); }

std::string FormatPublication(const ProcessIdentity& process, const std::wstring& displayName, std::uint32_t flags,
                              const FilterPolicy& policy) {
    std::string out(kHeader);
    out += "\nprocess " + std::to_string(process.processId) + " " + std::to_string(process.startTime) + "\n";
    out += "session " + std::to_string(flags) + " ";
    AppendText(out, displayName);
    out += "\n";
    for (const FilterSublayer& sublayer : policy.sublayers) {
        out += "sublayer " + GuidText(sublayer.subLayerKey) + " " + std::to_string(sublayer.flags) + " " +
               std::to_string(sublayer.weight) + " ";
        AppendText(out, sublayer.name);
        out += " ";
        AppendText(out, sublayer.description);
        out += "\n";
    }
    for (const PolicyFilter& filter : policy.filters) {
        out += "filter " + std::to_string(filter.id) + " " + GuidText(filter.filterKey) + " " +
               LayerName(filter.layer) + " " + GuidText(filter.subLayerKey) + " " + std::to_string(filter.weight) +
               " " + ActionName(filter.action) + " " + std::to_string(filter.flags) + " ";
        AppendText(out, filter.name);
        out += " ";
        AppendText(out, filter.description);
        out += "\n";
        for (const FilterCondition& condition : filter.conditions) {
            out += std::string("condition ") + FieldName(condition.field) + " equal " + ValueText(condition) + "\n";
        }
    }
    return out;
}

Win32Error WriteWholeFileAtomically(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::path staged = file;
    staged += ".tmp";
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(staged, ignored);
            return kErrorWriteFault;
        }
    }
    std::error_code error;
    std::filesystem::rename(staged, file, error);
    if (error) {
        std::filesystem::remove(staged, error);
        return kErrorWriteFault;
    }
    return kErrorSuccess;
}

std::optional<std::vector<std::uint8_t>> AppIdOfWindowsPath(std::string_view windowsPath, Win32Error& error) {
    auto mapped = MapWindowsPath(windowsPath);
    if (!mapped) {
        error = kErrorPathNotFound;
        return std::nullopt;
    }
    std::error_code failure;
    const std::string canonical = std::filesystem::canonical(*mapped, failure).string();
    if (failure) {
        error = Win32ErrorFromErrno(failure.value());
        return std::nullopt;
    }
    std::vector<std::uint8_t> id(canonical.begin(), canonical.end());
    id.push_back(0);
    return id;
}

std::vector<PublishedSession> ReadPublishedSessions(const std::filesystem::path& hostRoot) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(hostRoot / "state" / "wfp", error)) {
        if (entry.path().extension() == ".policy") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<PublishedSession> sessions;
    for (const auto& file : files) {
        std::ifstream in(file);
        auto parsed = ParsePublication(in);
        if (!parsed || IdentityOfRunningProcess(parsed->process.processId) != parsed->process) continue;
        sessions.push_back(std::move(parsed->session));
    }
    return sessions;
}

FilterPolicy ReadPublishedPolicy(const std::filesystem::path& hostRoot) {
    FilterPolicy all;
    for (PublishedSession& session : ReadPublishedSessions(hostRoot)) {
        for (auto& sublayer : session.policy.sublayers) all.sublayers.push_back(std::move(sublayer));
        for (auto& filter : session.policy.filters) all.filters.push_back(std::move(filter));
    }
    return all;
}

std::optional<FilterAction> Classify(const FilterPolicy& policy, const OutboundConnect& connect) {
    FilterLayer layer = FilterLayer::kAleAuthConnectV4;
    std::uint32_t address = 0;
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, connect.remoteAddress.c_str(), &v4) == 1) {
        address = ntohl(v4.s_addr);
    } else if (::inet_pton(AF_INET6, connect.remoteAddress.c_str(), &v6) == 1) {
        layer = FilterLayer::kAleAuthConnectV6;
    } else {
        return std::nullopt;
    }
    // Per sublayer, the matching filter of highest weight; on equal weights the one added first.
    std::map<Guid, const PolicyFilter*> deciding;
    for (const PolicyFilter& filter : policy.filters) {
        if (!Matches(filter, layer, address, connect.appId)) continue;
        const PolicyFilter*& best = deciding[filter.subLayerKey];
        if (best == nullptr || filter.weight > best->weight) best = &filter;
    }
    const bool blocked = std::any_of(deciding.begin(), deciding.end(),
                                     [](const auto& entry) { return entry.second->action == FilterAction::kBlock; });
    return blocked ? FilterAction::kBlock : FilterAction::kPermit;
}

std::optional<std::vector<std::uint8_t>> AppIdOfFile(std::string_view windowsPath) {
    Win32Error ignored = kErrorSuccess;
    return AppIdOfWindowsPath(windowsPath, ignored);
}

}  // namespace platform::host
