#include "kill_switch.h"

#include <iostream>
#include <optional>

#include "platform/files.h"
#include "protected_storage.h"

namespace {

using platform::FilterAction;
using platform::FilterLayer;

constexpr const wchar_t* kSessionName = L"OrvelVPN fail-closed session";
constexpr const wchar_t* kSublayerName = L"OrvelVPN fail-closed sublayer";
constexpr std::uint16_t kSublayerWeight = 0xFFFF;  // the highest a sublayer can have

// Within the sublayer the matching filter of the highest weight decides.
constexpr std::uint64_t kLoopbackPermitWeight = 30;
constexpr std::uint64_t kEnginePermitWeight = 20;
constexpr std::uint64_t kBlockFilterWeight = 10;

constexpr const wchar_t* kBlockFilterName = L"OrvelVPN fail-closed block";
constexpr const wchar_t* kBlockFilterDescription = L"Blocks traffic outside the VPN engine";
constexpr const wchar_t* kLoopbackPermitName = L"OrvelVPN loopback permit";
constexpr const wchar_t* kEnginePermitName = L"OrvelVPN VPN-engine permit";

constexpr std::uint32_t kIpv4Loopback = 0x7F000001;  // 127.0.0.1 exactly, in host byte order

constexpr FilterLayer kV4 = FilterLayer::kAleAuthConnectV4;
constexpr FilterLayer kV6 = FilterLayer::kAleAuthConnectV6;

// --- The rules, one filter each.

platform::Filter Rule(const wchar_t* name, FilterLayer layer, FilterAction action, std::uint64_t weight) {
    platform::Filter filter;
    filter.name = name;
    filter.layer = layer;
    filter.subLayerKey = kFailClosedSublayerKey;
    filter.weight = weight;
    filter.action = action;
    return filter;
}

platform::Filter BlockAll(FilterLayer layer, std::uint64_t weight) {
    platform::Filter filter = Rule(kBlockFilterName, layer, FilterAction::kBlock, weight);
    filter.description = kBlockFilterDescription;
    return filter;
}

platform::Filter PermitIpv4Loopback(std::uint64_t weight) {
    platform::Filter filter = Rule(kLoopbackPermitName, kV4, FilterAction::kPermit, weight);
    filter.conditions = {{platform::FilterField::kIpRemoteAddress, platform::FilterMatch::kEqual, kIpv4Loopback}};
    return filter;
}

// Empty when the engine knows no identifier for the program.
std::optional<platform::Filter> PermitProgram(const std::string& path, FilterLayer layer, std::uint64_t weight) {
    platform::AppId appId;
    // The engine folder is plain ASCII, so its wide spelling is the same text unit by unit.
    if (platform::GetAppIdFromFileName(std::wstring(path.begin(), path.end()), appId) != platform::kErrorSuccess) {
        return std::nullopt;
    }
    platform::Filter filter = Rule(kEnginePermitName, layer, FilterAction::kPermit, weight);
    const auto bytes = appId.Bytes();
    filter.conditions = {{platform::FilterField::kAleAppId, platform::FilterMatch::kEqual,
                          std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
    return filter;
}

enum class EngineFile { kRegularFile, kNotRegularFile, kUnknown };

EngineFile QueryEngineFile(const std::string& path) {
    const auto kind = platform::QueryPathKind(path);
    if (!kind) return EngineFile::kUnknown;
    // A program another account could replace is no engine of the service's, whatever it is now.
    return *kind == platform::PathKind::kRegularFile && IsEngineProgram(path) ? EngineFile::kRegularFile
                                                                              : EngineFile::kNotRegularFile;
}

// Adds filters inside the open transaction and keeps their identifiers.
class FilterAdder {
public:
    explicit FilterAdder(const platform::FilterEngineHandle& engine) : engine_(engine) {}

    bool Add(const std::optional<platform::Filter>& filter) {
        std::uint64_t id = 0;
        if (!filter || platform::AddFilter(engine_, *filter, id) != platform::kErrorSuccess) return false;
        ids_.push_back(id);
        return true;
    }
    std::vector<std::uint64_t> TakeIds() { return std::move(ids_); }

private:
    const platform::FilterEngineHandle& engine_;
    std::vector<std::uint64_t> ids_;
};

// Runs `body` inside one transaction, committed only when the body succeeds. Whatever else ends it,
// memory exhaustion included, the transaction is aborted: left open, every later begin on the
// session would fail.
template <typename Body>
bool InTransaction(const platform::FilterEngineHandle& engine, Body&& body) {
    if (platform::BeginFilterTransaction(engine) != platform::kErrorSuccess) return false;
    try {
        if (body() && platform::CommitFilterTransaction(engine) == platform::kErrorSuccess) return true;
    } catch (...) {
        platform::AbortFilterTransaction(engine);
        throw;
    }
    platform::AbortFilterTransaction(engine);
    return false;
}

}  // namespace

KillSwitch::~KillSwitch() {
    std::lock_guard lock(mutex);
    if (engineHandle) engineHandle.Close();
}

bool KillSwitch::OpenSession() {
    std::lock_guard lock(mutex);
    if (engineHandle) return true;
    platform::FilterSession session;
    session.displayName = kSessionName;
    session.flags = platform::kFwpmSessionFlagDynamic;
    const platform::Win32Error status = platform::OpenFilterEngine(session, engineHandle);
    if (status != platform::kErrorSuccess) {
        engineHandle = platform::FilterEngineHandle();
        std::cerr << "WFP initialization failed: " << status << '\n';
        return false;
    }
    return true;
}

bool KillSwitch::Enable() {
    std::lock_guard lock(mutex);
    if (!engineHandle) return false;
    if (!filterIds.empty()) return true;

    const std::string wireguard = EngineBinDirectory() + "wireguard.exe";
    const std::string wstunnel = EngineBinDirectory() + "wstunnel.exe";
    FilterAdder filters(engineHandle);
    const bool installed = InTransaction(engineHandle, [&] {
        const platform::FilterSublayer sublayer{kFailClosedSublayerKey, kSublayerName, {}, 0, kSublayerWeight};
        const platform::Win32Error added = platform::AddFilterSublayer(engineHandle, sublayer);
        if (added != platform::kErrorSuccess && added != platform::kFwpErrorAlreadyExists) return false;
        // Without the engine there is nothing to permit; a status query that fails for a reason other
        // than absence ends the transaction like every other failure here.
        if (QueryEngineFile(wireguard) != EngineFile::kRegularFile) return false;

        const bool enginePolicy = filters.Add(BlockAll(kV4, kBlockFilterWeight)) &&
                                  filters.Add(BlockAll(kV6, kBlockFilterWeight)) &&
                                  filters.Add(PermitIpv4Loopback(kLoopbackPermitWeight)) &&
                                  filters.Add(PermitProgram(wireguard, kV4, kEnginePermitWeight)) &&
                                  filters.Add(PermitProgram(wireguard, kV6, kEnginePermitWeight));
        if (!enginePolicy) return false;

        switch (QueryEngineFile(wstunnel)) {
            case EngineFile::kRegularFile:
                return filters.Add(PermitProgram(wstunnel, kV4, kEnginePermitWeight)) &&
                       filters.Add(PermitProgram(wstunnel, kV6, kEnginePermitWeight));
            case EngineFile::kNotRegularFile:
                return true;  // no relay installed: the policy goes without its permits
            case EngineFile::kUnknown:
                return false;
        }
        return false;
    });
    if (installed) filterIds = filters.TakeIds();
    return installed;
}

bool KillSwitch::Disable() {
    std::lock_guard lock(mutex);
    if (!engineHandle) return false;
    if (filterIds.empty()) return true;

    const bool removed = InTransaction(engineHandle, [&] {
        bool failed = false;
        for (std::uint64_t id : filterIds) {
            if (platform::DeleteFilterById(engineHandle, id) != platform::kErrorSuccess) failed = true;
        }
        const platform::Win32Error deleted = platform::DeleteFilterSublayer(engineHandle, kFailClosedSublayerKey);
        return !failed && (deleted == platform::kErrorSuccess || deleted == platform::kFwpErrorSublayerNotFound);
    });
    if (removed) filterIds.clear();
    return removed;
}

bool KillSwitch::IsEngaged() {
    std::lock_guard lock(mutex);
    return !filterIds.empty();
}
