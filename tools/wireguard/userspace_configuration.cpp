#include "userspace_configuration.h"

#include <array>
#include <algorithm>

namespace engine_double {
namespace {

constexpr std::array<std::string_view, 9> kWgQuickKeys = {"Address", "DNS",    "MTU",     "Table",   "SaveConfig",
                                                          "PreUp",   "PostUp", "PreDown", "PostDown"};

std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

void AppendItems(std::string_view list, std::vector<std::string>& items) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = TrimBlanks(list.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
}

}  // namespace

UserspaceConfiguration SplitForUserspace(std::string_view configuration) {
    UserspaceConfiguration split;
    bool inInterface = false;
    while (!configuration.empty()) {
        const std::size_t end = configuration.find('\n');
        const std::string_view line = configuration.substr(0, end);
        configuration = end == std::string_view::npos ? std::string_view() : configuration.substr(end + 1);

        const std::string_view trimmed = TrimBlanks(line);
        if (!trimmed.empty() && trimmed.front() == '[') inInterface = trimmed == "[Interface]";
        const std::size_t equals = trimmed.find('=');
        const std::string_view key = TrimBlanks(trimmed.substr(0, equals));
        const bool wgQuickKey = inInterface && equals != std::string_view::npos && trimmed.front() != '#' &&
                                std::find(kWgQuickKeys.begin(), kWgQuickKeys.end(), key) != kWgQuickKeys.end();
        if (!wgQuickKey) {
            split.setconf.append(line).push_back('\n');
            continue;
        }
        const std::string_view value = TrimBlanks(trimmed.substr(equals + 1));
        if (key == "Address") AppendItems(value, split.addresses);
        if (key == "MTU") split.mtu = value;
    }
    return split;
}

}  // namespace engine_double
