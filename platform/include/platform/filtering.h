#pragma once
// The Windows Filtering Platform as the kill switch uses it: an engine session, transactions,
// sublayers, and filters on the outbound-connect layers.
// Every call answers the DWORD status its Fwpm* call returns: 0 on success, otherwise an FWP_E_*
// status or a Win32 error number (platform/win32_error.h names those the service reasons about).
// Wide text holds UTF-16 code units, one per wchar_t.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/win32_error.h"
#include "platform/unique_handle.h"

namespace platform {

// A GUID, in its in-memory layout.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend auto operator<=>(const Guid&, const Guid&) = default;
};

// FWPM_SESSION_FLAG_DYNAMIC: every object the session adds is deleted when the session ends.
inline constexpr std::uint32_t kFwpmSessionFlagDynamic = 0x00000001;

// FWPM_SESSION0 as the service fills it; processId, sid, username and kernelMode stay zero.
// An empty text is passed as no text (a null pointer).
struct FilterSession {
    Guid sessionKey;
    std::wstring displayName;
    std::wstring description;
    std::uint32_t flags = 0;
    std::uint32_t txnWaitTimeoutInMSec = 0;
};

// An engine handle, closed with FwpmEngineClose0 on destruction if still open.
struct FilterEngineHandleTraits {
    using NativeType = std::intptr_t;
    static constexpr NativeType kInvalid = 0;
    static constexpr Win32Error kNothingOpen = kErrorInvalidHandle;
    // FwpmEngineClose0: its status.
    static Win32Error Release(NativeType native);
};
using FilterEngineHandle = UniqueHandle<FilterEngineHandleTraits>;

// FwpmEngineOpen0(local machine, RPC_C_AUTHN_WINNT, no identity, &session, &engine).
// On failure `engine` stays null.
Win32Error OpenFilterEngine(const FilterSession& session, FilterEngineHandle& engine);

// FwpmTransactionBegin0(engine, 0: read-write), FwpmTransactionCommit0, FwpmTransactionAbort0.
Win32Error BeginFilterTransaction(const FilterEngineHandle& engine);
Win32Error CommitFilterTransaction(const FilterEngineHandle& engine);
Win32Error AbortFilterTransaction(const FilterEngineHandle& engine);

// FWPM_SUBLAYER0 without provider or provider data.
struct FilterSublayer {
    Guid subLayerKey;
    std::wstring name;
    std::wstring description;
    std::uint16_t flags = 0;
    std::uint16_t weight = 0;

    friend bool operator==(const FilterSublayer&, const FilterSublayer&) = default;
};

// FwpmSubLayerAdd0(engine, &sublayer, no security descriptor); kFwpErrorAlreadyExists when a
// sublayer with that key exists.
Win32Error AddFilterSublayer(const FilterEngineHandle& engine, const FilterSublayer& sublayer);
// FwpmSubLayerDeleteByKey0; kFwpErrorSublayerNotFound when there is none.
Win32Error DeleteFilterSublayer(const FilterEngineHandle& engine, const Guid& subLayerKey);

// FWPM_LAYER_ALE_AUTH_CONNECT_V4 and _V6: outbound connects (and the first outbound UDP packet).
enum class FilterLayer { kAleAuthConnectV4, kAleAuthConnectV6 };
// FWPM_CONDITION_IP_REMOTE_ADDRESS and FWPM_CONDITION_ALE_APP_ID.
enum class FilterField { kIpRemoteAddress, kAleAppId };
// FWP_MATCH_EQUAL.
enum class FilterMatch { kEqual };
// FWP_ACTION_BLOCK and FWP_ACTION_PERMIT.
enum class FilterAction { kBlock, kPermit };

// FWPM_FILTER_CONDITION0 whose value is an FWP_UINT32 (an IPv4 address in host byte order) or an
// FWP_BYTE_BLOB_TYPE.
struct FilterCondition {
    FilterField field = FilterField::kIpRemoteAddress;
    FilterMatch match = FilterMatch::kEqual;
    std::variant<std::uint32_t, std::vector<std::uint8_t>> value;

    friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

// FWPM_FILTER0 without provider, provider data or provider context; the weight is an FWP_UINT64.
struct Filter {
    Guid filterKey;  // all zero: the engine generates one
    std::wstring name;
    std::wstring description;
    std::uint32_t flags = 0;
    FilterLayer layer = FilterLayer::kAleAuthConnectV4;
    Guid subLayerKey;
    std::uint64_t weight = 0;
    std::vector<FilterCondition> conditions;
    FilterAction action = FilterAction::kBlock;

    friend bool operator==(const Filter&, const Filter&) = default;
};

// FwpmFilterAdd0(engine, &filter, no security descriptor, &filterId).
Win32Error AddFilter(const FilterEngineHandle& engine, const Filter& filter, std::uint64_t& filterId);
// FwpmFilterDeleteById0; kFwpErrorFilterNotFound when there is none.
Win32Error DeleteFilterById(const FilterEngineHandle& engine, std::uint64_t filterId);

// An application identifier from FwpmGetAppIdFromFileName0. Move-only; released with
// FwpmFreeMemory0 on destruction.
class AppId {
public:
    AppId() = default;
    AppId(AppId&& other) noexcept;
    AppId& operator=(AppId&& other) noexcept;
    AppId(const AppId&) = delete;
    AppId& operator=(const AppId&) = delete;
    ~AppId();

    explicit operator bool() const { return native_ != nullptr; }
    std::span<const std::uint8_t> Bytes() const;

private:
    friend Win32Error GetAppIdFromFileName(const std::wstring& fileName, AppId& appId);
    void* native_ = nullptr;
};

// FwpmGetAppIdFromFileName0(fileName, &blob): the identifier under which the engine knows the
// program at that path (a missing file answers kErrorFileNotFound). On failure `appId` stays empty.
Win32Error GetAppIdFromFileName(const std::wstring& fileName, AppId& appId);

}  // namespace platform
