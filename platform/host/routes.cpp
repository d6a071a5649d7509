// IPv4 routes on Linux: a route table of our own under the host root (see route_table.h), shared by
// every process of the host root. Changes are made under an exclusive lock and land by an atomic
// rename, so a reader never sees half a table.

#include "platform/routes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "backend_hooks.h"
#include "platform/host/host_root.h"
#include "platform/host/route_table.h"

namespace platform {
namespace {

constexpr std::uint8_t kUnsetSitePrefixLength = 0xFF;
constexpr std::uint32_t kUnsetMetric = 0xFFFFFFFFu;
constexpr std::uint32_t kUnsetProtocol = 0xFFFFFFFFu;

std::optional<std::filesystem::path> TableFolder() { return host::StateDirectory("routes"); }

Win32Error Fail(Win32Error error) {
    detail::SetLastErrorValue(error);
    return error;
}

std::string AddressText(const Ipv4Address& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, address.data(), text, sizeof text);
    return text;
}

bool ParseAddress(std::string_view text, Ipv4Address& address) {
    return ::inet_pton(AF_INET, std::string(text).c_str(), address.data()) == 1;
}

template <class Number>
bool ParseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool ParsePrefix(std::string_view text, Ipv4Prefix& prefix) {
    const std::size_t slash = text.find('/');
    unsigned length = 0;
    if (slash == std::string_view::npos || !ParseAddress(text.substr(0, slash), prefix.prefix.address) ||
        !ParseNumber(text.substr(slash + 1), length) || length > 32) {
        return false;
    }
    prefix.prefixLength = static_cast<std::uint8_t>(length);
    return true;
}

bool ParseMember(std::string_view key, std::string_view value, RouteRow& row) {
    if (key == "destination") return ParsePrefix(value, row.destinationPrefix);
    if (key == "next-hop") return ParseAddress(value, row.nextHop.address);
    if (key == "interface-index") return ParseNumber(value, row.interfaceIndex);
    if (key == "interface-luid") return ParseNumber(value, row.interfaceLuid);
    if (key == "metric") return ParseNumber(value, row.metric);
    if (key == "protocol") return ParseNumber(value, row.protocol);
    if (key == "valid-lifetime") return ParseNumber(value, row.validLifetime);
    if (key == "preferred-lifetime") return ParseNumber(value, row.preferredLifetime);
    if (key == "site-prefix-length") return ParseNumber(value, row.sitePrefixLength);
    return false;
}

std::optional<RouteRow> ParseRow(const std::string& line) {
    RouteRow row;
    InitializeRouteRow(row);
    bool hasDestination = false;
    std::istringstream members(line);
    std::string member;
    while (members >> member) {
        const std::size_t equals = member.find('=');
        if (equals == std::string::npos) return std::nullopt;
        const std::string_view key = std::string_view(member).substr(0, equals);
        if (!ParseMember(key, std::string_view(member).substr(equals + 1), row)) return std::nullopt;
        hasDestination = hasDestination || key == "destination";
    }
    if (!hasDestination) return std::nullopt;
    return row;
}

std::string FormatRow(const RouteRow& row) {
    std::ostringstream line;
    line << "destination=" << AddressText(row.destinationPrefix.prefix.address) << '/'
         << unsigned{row.destinationPrefix.prefixLength} << " next-hop=" << AddressText(row.nextHop.address)
         << " interface-index=" << row.interfaceIndex << " interface-luid=" << row.interfaceLuid
         << " metric=" << row.metric << " protocol=" << row.protocol
         << " site-prefix-length=" << unsigned{row.sitePrefixLength} << " valid-lifetime=" << row.validLifetime
         << " preferred-lifetime=" << row.preferredLifetime;
    return line.str();
}

// Every row; an absent table has none. Empty when the table is unreadable or a line is malformed.
std::optional<std::vector<RouteRow>> LoadRows(const std::filesystem::path& folder) {
    std::vector<RouteRow> rows;
    const std::filesystem::path table = folder / "table";
    std::ifstream in(table);
    if (!in) {
        std::error_code error;
        if (std::filesystem::exists(table, error) || error) return std::nullopt;
        return rows;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto row = ParseRow(line);
        if (!row) return std::nullopt;
        rows.push_back(*row);
    }
    if (in.bad()) return std::nullopt;
    return rows;
}

bool StoreRows(const std::filesystem::path& folder, const std::vector<RouteRow>& rows) {
    const std::filesystem::path next = folder / "table.next";
    {
        std::ofstream out(next, std::ios::trunc);
        for (const RouteRow& row : rows) out << FormatRow(row) << '\n';
        out.flush();
        if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(next, folder / "table", error);
    return !error;
}

// Windows tells routes apart by destination prefix, next hop and interface.
bool SameRoute(const RouteRow& a, const RouteRow& b) {
    return a.destinationPrefix.prefix.address == b.destinationPrefix.prefix.address &&
           a.destinationPrefix.prefixLength == b.destinationPrefix.prefixLength &&
           a.nextHop.address == b.nextHop.address && a.interfaceLuid == b.interfaceLuid &&
           a.interfaceIndex == b.interfaceIndex;
}

bool Covers(const Ipv4Prefix& prefix, const Ipv4Address& address) {
    for (unsigned bit = 0; bit < prefix.prefixLength; ++bit) {
        const unsigned mask = 0x80u >> (bit % 8);
        if ((prefix.prefix.address[bit / 8] & mask) != (address[bit / 8] & mask)) return false;
    }
    return true;
}

// Runs a change of the table under the exclusive lock of the host root's route folder.
Win32Error ChangeTable(const std::function<Win32Error(std::vector<RouteRow>&)>& change) {
    auto folder = TableFolder();
    if (!folder) return Fail(kErrorGenFailure);
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return Fail(kErrorGenFailure);
    const int lock = ::open((*folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return Fail(kErrorGenFailure);
    Win32Error status = kErrorGenFailure;
    if (::flock(lock, LOCK_EX) == 0) {
        if (auto rows = LoadRows(*folder)) {
            status = change(*rows);
            if (status == kErrorSuccess && !StoreRows(*folder, *rows)) status = kErrorGenFailure;
        }
    }
    ::close(lock);
    return status == kErrorSuccess ? status : Fail(status);
}

Win32Error CheckRow(const RouteRow& row) {
    const bool hasInterface = row.interfaceLuid != 0 || row.interfaceIndex != 0;
    return hasInterface && row.destinationPrefix.prefixLength <= 32 ? kErrorSuccess : kErrorInvalidParameter;
}

}  // namespace

void InitializeRouteRow(RouteRow& row) {
    row = RouteRow{};
    row.validLifetime = kInfiniteLifetime;
    row.preferredLifetime = kInfiniteLifetime;
    row.sitePrefixLength = kUnsetSitePrefixLength;
    row.metric = kUnsetMetric;
    row.protocol = kUnsetProtocol;
}

Win32Error FindBestRoute(const Ipv4SocketAddress& destination, RouteRow& bestRoute) {
    if (detail::FailIfInjected("GetBestRoute2")) return LastError();
    auto folder = TableFolder();
    if (!folder) return Fail(kErrorNetworkUnreachable);
    auto rows = LoadRows(*folder);
    if (!rows) return Fail(kErrorGenFailure);
    const RouteRow* best = nullptr;
    for (const RouteRow& row : *rows) {
        if (!Covers(row.destinationPrefix, destination.address)) continue;
        if (best == nullptr || row.destinationPrefix.prefixLength > best->destinationPrefix.prefixLength ||
            (row.destinationPrefix.prefixLength == best->destinationPrefix.prefixLength && row.metric < best->metric)) {
            best = &row;
        }
    }
    if (best == nullptr) return Fail(kErrorNetworkUnreachable);
    bestRoute = *best;
    return kErrorSuccess;
}

Win32Error AddRoute(const RouteRow& row) {
    if (detail::FailIfInjected("CreateIpForwardEntry2")) return LastError();
    if (const Win32Error invalid = CheckRow(row); invalid != kErrorSuccess) return Fail(invalid);
    return ChangeTable([&row](std::vector<RouteRow>& rows) {
        if (std::any_of(rows.begin(), rows.end(), [&row](const RouteRow& r) { return SameRoute(r, row); })) {
            return kErrorObjectAlreadyExists;
        }
        rows.push_back(row);
        return kErrorSuccess;
    });
}

Win32Error DeleteRoute(const RouteRow& row) {
    if (detail::FailIfInjected("DeleteIpForwardEntry2")) return LastError();
    if (const Win32Error invalid = CheckRow(row); invalid != kErrorSuccess) return Fail(invalid);
    return ChangeTable([&row](std::vector<RouteRow>& rows) {
        auto found = std::find_if(rows.begin(), rows.end(), [&row](const RouteRow& r) { return SameRoute(r, row); });
        if (found == rows.end()) return kErrorNotFound;
        rows.erase(found);
        return kErrorSuccess;
    });
}

}  // namespace platform

namespace platform::host {

std::optional<std::vector<RouteRow>> ReadRouteTable() {
    auto folder = TableFolder();
    if (!folder) return std::nullopt;
    return LoadRows(*folder);
}

Win32Error AddDefaultRoute(const Ipv4Address& nextHop, std::uint32_t interfaceIndex, std::uint64_t interfaceLuid) {
    RouteRow row;
    InitializeRouteRow(row);
    row.nextHop.address = nextHop;
    row.interfaceIndex = interfaceIndex;
    row.interfaceLuid = interfaceLuid;
    row.metric = 0;
    row.protocol = kRouteProtocolNetMgmt;
    return AddRoute(row);
}

}  // namespace platform::host
