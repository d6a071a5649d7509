#include "platform/filtering.h"

#include <cstring>
#include <utility>

#include "backend_hooks.h"
#include "wfp_definitions.h"

namespace platform {

static_assert(kFwpmSessionFlagDynamic == FWPM_SESSION_FLAG_DYNAMIC);
static_assert(kFwpErrorFilterNotFound == static_cast<Win32Error>(FWP_E_FILTER_NOT_FOUND));
static_assert(kFwpErrorSublayerNotFound == static_cast<Win32Error>(FWP_E_SUBLAYER_NOT_FOUND));
static_assert(kFwpErrorAlreadyExists == static_cast<Win32Error>(FWP_E_ALREADY_EXISTS));
static_assert(kFwpErrorInUse == static_cast<Win32Error>(FWP_E_IN_USE));
static_assert(kFwpErrorNoTransactionInProgress == static_cast<Win32Error>(FWP_E_NO_TXN_IN_PROGRESS));
static_assert(kFwpErrorTransactionInProgress == static_cast<Win32Error>(FWP_E_TXN_IN_PROGRESS));
static_assert(kFwpErrorTimeout == static_cast<Win32Error>(FWP_E_TIMEOUT));
static_assert(kFwpErrorNullDisplayName == static_cast<Win32Error>(FWP_E_NULL_DISPLAY_NAME));
static_assert(kFwpErrorTypeMismatch == static_cast<Win32Error>(FWP_E_TYPE_MISMATCH));

namespace {

HANDLE NativeEngine(const FilterEngineHandle& engine) { return reinterpret_cast<HANDLE>(engine.Native()); }

GUID ToGuid(const Guid& guid) {
    GUID native{};
    native.Data1 = guid.data1;
    native.Data2 = guid.data2;
    native.Data3 = guid.data3;
    std::memcpy(native.Data4, guid.data4.data(), sizeof native.Data4);
    return native;
}

// The Fwpm records take writable pointers they never write through; an empty text is no text.
wchar_t* TextOrNull(const std::wstring& text) { return text.empty() ? nullptr : const_cast<wchar_t*>(text.c_str()); }

const GUID& LayerKey(FilterLayer layer) {
    return layer == FilterLayer::kAleAuthConnectV4 ? wfp::kLayerAleAuthConnectV4 : wfp::kLayerAleAuthConnectV6;
}

const GUID& FieldKey(FilterField field) {
    return field == FilterField::kIpRemoteAddress ? wfp::kConditionIpRemoteAddress : wfp::kConditionAleAppId;
}

FWP_ACTION_TYPE ActionType(FilterAction action) {
    return action == FilterAction::kBlock ? FWP_ACTION_BLOCK : FWP_ACTION_PERMIT;
}

Win32Error Injected() { return LastError(); }

}  // namespace

Win32Error FilterEngineHandleTraits::Release(NativeType native) {
    return ::FwpmEngineClose0(reinterpret_cast<HANDLE>(native));
}

Win32Error OpenFilterEngine(const FilterSession& session, FilterEngineHandle& engine) {
    if (detail::FailIfInjected("FwpmEngineOpen0")) return Injected();
    FWPM_SESSION0 record{};
    record.sessionKey = ToGuid(session.sessionKey);
    record.displayData.name = TextOrNull(session.displayName);
    record.displayData.description = TextOrNull(session.description);
    record.flags = session.flags;
    record.txnWaitTimeoutInMSec = session.txnWaitTimeoutInMSec;
    HANDLE handle = nullptr;
    const DWORD status = ::FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &record, &handle);
    if (status == ERROR_SUCCESS) engine = FilterEngineHandle(reinterpret_cast<std::intptr_t>(handle));
    return status;
}

Win32Error BeginFilterTransaction(const FilterEngineHandle& engine) {
    if (detail::FailIfInjected("FwpmTransactionBegin0")) return Injected();
    return ::FwpmTransactionBegin0(NativeEngine(engine), 0);
}

Win32Error CommitFilterTransaction(const FilterEngineHandle& engine) {
    if (detail::FailIfInjected("FwpmTransactionCommit0")) return Injected();
    return ::FwpmTransactionCommit0(NativeEngine(engine));
}

Win32Error AbortFilterTransaction(const FilterEngineHandle& engine) {
    if (detail::FailIfInjected("FwpmTransactionAbort0")) return Injected();
    return ::FwpmTransactionAbort0(NativeEngine(engine));
}

Win32Error AddFilterSublayer(const FilterEngineHandle& engine, const FilterSublayer& sublayer) {
    if (detail::FailIfInjected("FwpmSubLayerAdd0")) return Injected();
    FWPM_SUBLAYER0 record{};
    record.subLayerKey = ToGuid(sublayer.subLayerKey);
    record.displayData.name = TextOrNull(sublayer.name);
    record.displayData.description = TextOrNull(sublayer.description);
    record.flags = sublayer.flags;
    record.weight = sublayer.weight;
    return ::FwpmSubLayerAdd0(NativeEngine(engine), &record, nullptr);
}

Win32Error DeleteFilterSublayer(const FilterEngineHandle& engine, const Guid& subLayerKey) {
    if (detail::FailIfInjected("FwpmSubLayerDeleteByKey0")) return Injected();
    const GUID key = ToGuid(subLayerKey);
    return ::FwpmSubLayerDeleteByKey0(NativeEngine(engine), &key);
}

Win32Error AddFilter(const FilterEngineHandle& engine, const Filter& filter, std::uint64_t& filterId) {
    if (detail::FailIfInjected("FwpmFilterAdd0")) return Injected();
    std::vector<FWPM_FILTER_CONDITION0> conditions(filter.conditions.size());
    std::vector<FWP_BYTE_BLOB> blobs(filter.conditions.size());
    for (std::size_t i = 0; i < filter.conditions.size(); ++i) {
        const FilterCondition& condition = filter.conditions[i];
        conditions[i].fieldKey = FieldKey(condition.field);
        conditions[i].matchType = FWP_MATCH_EQUAL;
        if (const auto* address = std::get_if<std::uint32_t>(&condition.value)) {
            conditions[i].conditionValue.type = FWP_UINT32;
            conditions[i].conditionValue.uint32 = *address;
        } else {
            const auto& bytes = std::get<std::vector<std::uint8_t>>(condition.value);
            blobs[i].size = static_cast<UINT32>(bytes.size());
            blobs[i].data = const_cast<UINT8*>(bytes.data());
            conditions[i].conditionValue.type = FWP_BYTE_BLOB_TYPE;
            conditions[i].conditionValue.byteBlob = &blobs[i];
        }
    }
    UINT64 weight = filter.weight;
    FWPM_FILTER0 record{};
    record.filterKey = ToGuid(filter.filterKey);
    record.displayData.name = TextOrNull(filter.name);
    record.displayData.description = TextOrNull(filter.description);
    record.flags = filter.flags;
    record.layerKey = LayerKey(filter.layer);
    record.subLayerKey = ToGuid(filter.subLayerKey);
    record.weight.type = FWP_UINT64;
    record.weight.uint64 = &weight;
    record.numFilterConditions = static_cast<UINT32>(conditions.size());
    record.filterCondition = conditions.empty() ? nullptr : conditions.data();
    record.action.type = ActionType(filter.action);
    UINT64 id = 0;
    const DWORD status = ::FwpmFilterAdd0(NativeEngine(engine), &record, nullptr, &id);
    if (status == ERROR_SUCCESS) filterId = id;
    return status;
}

Win32Error DeleteFilterById(const FilterEngineHandle& engine, std::uint64_t filterId) {
    if (detail::FailIfInjected("FwpmFilterDeleteById0")) return Injected();
    return ::FwpmFilterDeleteById0(NativeEngine(engine), filterId);
}

AppId::~AppId() {
    if (native_ != nullptr) ::FwpmFreeMemory0(&native_);
}

std::span<const std::uint8_t> AppId::Bytes() const {
    if (native_ == nullptr) return {};
    const auto* blob = static_cast<const FWP_BYTE_BLOB*>(native_);
    return {blob->data, blob->size};
}

Win32Error GetAppIdFromFileName(const std::wstring& fileName, AppId& appId) {
    if (detail::FailIfInjected("FwpmGetAppIdFromFileName0")) return Injected();
    FWP_BYTE_BLOB* blob = nullptr;
    const DWORD status = ::FwpmGetAppIdFromFileName0(fileName.c_str(), &blob);
    if (status != ERROR_SUCCESS) return status;
    AppId found;
    found.native_ = blob;
    appId = std::move(found);
    return ERROR_SUCCESS;
}

}  // namespace platform
