#include "kill_switch.h"

#include <iostream>

#include "platform/files.h"

namespace {

using platform::FilterLayer;

constexpr const wchar_t* kSessionName = L"OrvelVPN fail-closed session";
constexpr const wchar_t* kSublayerName = L"OrvelVPN fail-closed sublayer";
constexpr std::uint16_t kSublayerWeight = 0xFFFF;  // the highest a sublayer can have

constexpr const wchar_t* kBlockFilterName = L"OrvelVPN fail-closed block";
constexpr const wchar_t* kBlockFilterDescription = L"Blocks traffic outside the VPN engine";
constexpr std::uint64_t kBlockFilterWeight = 10;
constexpr const wchar_t* kLoopbackPermitName = L"OrvelVPN loopback permit";
constexpr std::uint64_t kLoopbackPermitWeight = 30;
constexpr const wchar_t* kEnginePermitName = L"OrvelVPN VPN-engine permit";
constexpr std::uint64_t kEnginePermitWeight = 20;

constexpr std::uint32_t kIpv4Loopback = 0x7F000001;  // 127.0.0.1 exactly, in host byte order

enum class EngineFile { kRegularFile, kNotRegularFile, kUnknown };

EngineFile QueryEngineFile(const std::wstring& path) {
    // The engine folder is plain ASCII, so its narrow spelling is the same text unit by unit.
    std::string narrow;
    for (wchar_t unit : path) narrow += static_cast<char>(unit);
    const auto kind = platform::QueryPathKind(narrow);
    if (!kind) return EngineFile::kUnknown;
    return *kind == platform::PathKind::kRegularFile ? EngineFile::kRegularFile : EngineFile::kNotRegularFile;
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
    if (platform::BeginFilterTransaction(engineHandle) != platform::kErrorSuccess) return false;

    std::vector<std::uint64_t> ids;
    const auto install = [&] {
        const platform::FilterSublayer sublayer{kFailClosedSublayerKey, kSublayerName, {}, 0, kSublayerWeight};
        const platform::Win32Error added = platform::AddFilterSublayer(engineHandle, sublayer);
        if (added != platform::kErrorSuccess && added != platform::kFwpErrorAlreadyExists) return false;

        const std::wstring wireguard = std::wstring(kEngineBinDirectory) + L"wireguard.exe";
        const std::wstring wstunnel = std::wstring(kEngineBinDirectory) + L"wstunnel.exe";
        // A status query that fails for a reason other than absence ends the transaction like
        // every other failure here, rather than leaving it open.
        if (QueryEngineFile(wireguard) != EngineFile::kRegularFile) return false;

        if (!AddBlockFilter(FilterLayer::kAleAuthConnectV4, kBlockFilterWeight, ids) ||
            !AddBlockFilter(FilterLayer::kAleAuthConnectV6, kBlockFilterWeight, ids)) {
            return false;
        }
        platform::Filter loopback;
        loopback.name = kLoopbackPermitName;
        loopback.layer = FilterLayer::kAleAuthConnectV4;
        loopback.subLayerKey = kFailClosedSublayerKey;
        loopback.weight = kLoopbackPermitWeight;
        loopback.conditions = {{platform::FilterField::kIpRemoteAddress, platform::FilterMatch::kEqual, kIpv4Loopback}};
        loopback.action = platform::FilterAction::kPermit;
        std::uint64_t loopbackId = 0;
        if (platform::AddFilter(engineHandle, loopback, loopbackId) != platform::kErrorSuccess) return false;
        ids.push_back(loopbackId);
        if (!AddAppPermitFilter(wireguard, FilterLayer::kAleAuthConnectV4, kEnginePermitWeight, ids) ||
            !AddAppPermitFilter(wireguard, FilterLayer::kAleAuthConnectV6, kEnginePermitWeight, ids)) {
            return false;
        }

        switch (QueryEngineFile(wstunnel)) {
            case EngineFile::kRegularFile:
                return AddAppPermitFilter(wstunnel, FilterLayer::kAleAuthConnectV4, kEnginePermitWeight, ids) &&
                       AddAppPermitFilter(wstunnel, FilterLayer::kAleAuthConnectV6, kEnginePermitWeight, ids);
            case EngineFile::kNotRegularFile:
                return true;  // no relay installed: the policy goes without its permits
            case EngineFile::kUnknown:
                return false;
        }
        return false;
    };

    // Whatever ends the install, memory exhaustion included, the transaction must not stay open:
    // every later begin on the session would fail.
    try {
        if (install() && platform::CommitFilterTransaction(engineHandle) == platform::kErrorSuccess) {
            filterIds = std::move(ids);
            return true;
        }
    } catch (...) {
        platform::AbortFilterTransaction(engineHandle);
        throw;
    }
    platform::AbortFilterTransaction(engineHandle);
    return false;
}

bool KillSwitch::Disable() {
    std::lock_guard lock(mutex);
    if (!engineHandle) return false;
    if (filterIds.empty()) return true;
    if (platform::BeginFilterTransaction(engineHandle) != platform::kErrorSuccess) return false;

    bool failed = false;
    for (std::uint64_t id : filterIds) {
        if (platform::DeleteFilterById(engineHandle, id) != platform::kErrorSuccess) failed = true;
    }
    const platform::Win32Error deleted = platform::DeleteFilterSublayer(engineHandle, kFailClosedSublayerKey);
    if (deleted != platform::kErrorSuccess && deleted != platform::kFwpErrorSublayerNotFound) failed = true;

    if (failed || platform::CommitFilterTransaction(engineHandle) != platform::kErrorSuccess) {
        platform::AbortFilterTransaction(engineHandle);
        return false;
    }
    filterIds.clear();
    return true;
}

bool KillSwitch::AddBlockFilter(FilterLayer layer, std::uint64_t weight, std::vector<std::uint64_t>& ids) {
    platform::Filter filter;
    filter.name = kBlockFilterName;
    filter.description = kBlockFilterDescription;
    filter.layer = layer;
    filter.subLayerKey = kFailClosedSublayerKey;
    filter.weight = weight;
    filter.action = platform::FilterAction::kBlock;
    std::uint64_t id = 0;
    if (platform::AddFilter(engineHandle, filter, id) != platform::kErrorSuccess) return false;
    ids.push_back(id);
    return true;
}

bool KillSwitch::AddAppPermitFilter(const std::wstring& executablePath, FilterLayer layer, std::uint64_t weight,
                                    std::vector<std::uint64_t>& ids) {
    platform::AppId appId;  // released when it goes out of scope, whatever happens below
    if (platform::GetAppIdFromFileName(executablePath, appId) != platform::kErrorSuccess) return false;
    platform::Filter filter;
    filter.name = kEnginePermitName;
    filter.layer = layer;
    filter.subLayerKey = kFailClosedSublayerKey;
    filter.weight = weight;
    const auto bytes = appId.Bytes();
    filter.conditions = {{platform::FilterField::kAleAppId, platform::FilterMatch::kEqual,
                          std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
    filter.action = platform::FilterAction::kPermit;
    std::uint64_t id = 0;
    if (platform::AddFilter(engineHandle, filter, id) != platform::kErrorSuccess) return false;
    ids.push_back(id);
    return true;
}
