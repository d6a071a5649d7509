// The filtering engine on Linux: a model of the engine that one process sees, faithful where the
// service depends on it. Only dynamic sessions exist here (their objects end with the session or
// the process); one session at a time may hold a read-write transaction, and its changes become
// visible, and are published, all together at commit or not at all. Writes outside a transaction
// are transactions of their own. Filter identifiers are never reused within the process.

#include "platform/filtering.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "backend_hooks.h"
#include "filtering_internal.h"
#include "utf16_text.h"

namespace platform {
namespace {

using host::FilterPolicy;
using host::PolicyFilter;

struct OwnedSublayer {
    std::intptr_t owner = 0;
    FilterSublayer sublayer;
};

struct OwnedFilter {
    std::intptr_t owner = 0;
    PolicyFilter filter;
};

// The engine's objects, each with the session that added it.
struct EngineObjects {
    std::map<Guid, OwnedSublayer> sublayers;
    std::map<std::uint64_t, OwnedFilter> filters;
};

struct SessionRecord {
    std::wstring displayName;
    std::uint32_t flags = 0;
    std::filesystem::path publication;
};

bool IsZero(const Guid& guid) { return guid == Guid{}; }

// The key the engine gives a filter added with an all-zero key.
Guid GeneratedFilterKey(std::uint64_t filterId) {
    Guid key{static_cast<std::uint32_t>(::getpid()), 0x5354, 0x414e, {}};
    for (std::size_t i = 0; i < 8; ++i) key.data4[i] = static_cast<std::uint8_t>(filterId >> (56 - 8 * i));
    return key;
}

Win32Error CheckCondition(FilterLayer layer, const FilterCondition& condition) {
    switch (condition.field) {
        case FilterField::kIpRemoteAddress:
            // On the IPv6 layer the remote address is a 16-byte array, never an FWP_UINT32.
            return std::holds_alternative<std::uint32_t>(condition.value) && layer == FilterLayer::kAleAuthConnectV4
                       ? kErrorSuccess
                       : kFwpErrorTypeMismatch;
        case FilterField::kAleAppId:
            return std::holds_alternative<std::vector<std::uint8_t>>(condition.value) ? kErrorSuccess
                                                                                      : kFwpErrorTypeMismatch;
    }
    return kErrorInvalidParameter;
}

class Engine {
public:
    // Never destroyed: process-wide objects of the service close their sessions at exit, after
    // every function-local static would already be gone.
    static Engine& Instance() {
        static Engine* engine = new Engine;
        return *engine;
    }

    Win32Error Open(const FilterSession& session, std::intptr_t& handle) {
        // The stand-in cannot keep objects beyond the session's process, so it offers dynamic sessions only.
        if ((session.flags & kFwpmSessionFlagDynamic) == 0) return kErrorNotSupported;
        auto directory = host::PublicationDirectory();
        if (!directory) return kErrorPathNotFound;
        std::error_code error;
        std::filesystem::create_directories(*directory, error);
        if (error) return kErrorPathNotFound;

        std::lock_guard lock(mutex_);
        const std::intptr_t opened = nextHandle_++;
        SessionRecord record{session.displayName, session.flags,
                             *directory / (std::to_string(::getpid()) + "-" + std::to_string(opened) + ".policy")};
        if (Win32Error status = Publish(record, opened, committed_)) return status;
        sessions_.emplace(opened, std::move(record));
        handle = opened;
        return kErrorSuccess;
    }

    Win32Error Close(std::intptr_t handle) {
        std::lock_guard lock(mutex_);
        auto session = sessions_.find(handle);
        if (session == sessions_.end()) return kErrorInvalidHandle;
        if (writer_ == handle) EndTransaction();
        DropObjectsOf(handle, committed_);
        // Another session's open transaction must not bring them back at its commit.
        if (pending_) DropObjectsOf(handle, *pending_);
        std::error_code ignored;
        std::filesystem::remove(session->second.publication, ignored);
        sessions_.erase(session);
        return kErrorSuccess;
    }

    Win32Error Begin(std::intptr_t handle) {
        std::lock_guard lock(mutex_);
        if (!sessions_.contains(handle)) return kErrorInvalidHandle;
        if (writer_ == handle) return kFwpErrorTransactionInProgress;
        // The engine would wait for the other writer; the stand-in answers as if the wait ran out.
        if (writer_ != 0) return kFwpErrorTimeout;
        pending_ = committed_;
        writer_ = handle;
        return kErrorSuccess;
    }

    Win32Error Commit(std::intptr_t handle) {
        std::lock_guard lock(mutex_);
        if (!sessions_.contains(handle)) return kErrorInvalidHandle;
        if (writer_ != handle) return kFwpErrorNoTransactionInProgress;
        if (Win32Error status = PublishAll(*pending_)) return status;
        committed_ = std::move(*pending_);
        EndTransaction();
        return kErrorSuccess;
    }

    Win32Error Abort(std::intptr_t handle) {
        std::lock_guard lock(mutex_);
        if (!sessions_.contains(handle)) return kErrorInvalidHandle;
        if (writer_ != handle) return kFwpErrorNoTransactionInProgress;
        EndTransaction();
        return kErrorSuccess;
    }

    Win32Error AddSublayer(std::intptr_t handle, const FilterSublayer& sublayer) {
        return Write(handle, [&](EngineObjects& objects) {
            if (sublayer.name.empty()) return kFwpErrorNullDisplayName;
            if (objects.sublayers.contains(sublayer.subLayerKey)) return kFwpErrorAlreadyExists;
            objects.sublayers.emplace(sublayer.subLayerKey, OwnedSublayer{handle, sublayer});
            return kErrorSuccess;
        });
    }

    Win32Error DeleteSublayer(std::intptr_t handle, const Guid& key) {
        return Write(handle, [&](EngineObjects& objects) {
            if (!objects.sublayers.contains(key)) return kFwpErrorSublayerNotFound;
            for (const auto& [id, owned] : objects.filters) {
                if (owned.filter.subLayerKey == key) return kFwpErrorInUse;
            }
            objects.sublayers.erase(key);
            return kErrorSuccess;
        });
    }

    Win32Error AddFilter(std::intptr_t handle, const Filter& filter, std::uint64_t& filterId) {
        return Write(handle, [&](EngineObjects& objects) {
            if (filter.name.empty()) return kFwpErrorNullDisplayName;
            if (!objects.sublayers.contains(filter.subLayerKey)) return kFwpErrorSublayerNotFound;
            for (const FilterCondition& condition : filter.conditions) {
                if (Win32Error status = CheckCondition(filter.layer, condition)) return status;
            }
            if (!IsZero(filter.filterKey)) {
                for (const auto& [id, owned] : objects.filters) {
                    if (owned.filter.filterKey == filter.filterKey) return kFwpErrorAlreadyExists;
                }
            }
            PolicyFilter added{filter, nextFilterId_++};
            if (IsZero(added.filterKey)) added.filterKey = GeneratedFilterKey(added.id);
            filterId = added.id;
            objects.filters.emplace(added.id, OwnedFilter{handle, std::move(added)});
            return kErrorSuccess;
        });
    }

    Win32Error DeleteFilter(std::intptr_t handle, std::uint64_t filterId) {
        return Write(handle, [&](EngineObjects& objects) {
            return objects.filters.erase(filterId) == 1 ? kErrorSuccess : kFwpErrorFilterNotFound;
        });
    }

private:
    Engine() = default;

    // Runs one change in the session's open transaction, or as a transaction of its own. A change
    // leaves the objects untouched when it fails.
    template <typename Change>
    Win32Error Write(std::intptr_t handle, Change change) {
        std::lock_guard lock(mutex_);
        if (!sessions_.contains(handle)) return kErrorInvalidHandle;
        if (writer_ == handle) return change(*pending_);
        if (writer_ != 0) return kFwpErrorTimeout;
        EngineObjects next = committed_;
        if (Win32Error status = change(next)) return status;
        if (Win32Error status = PublishAll(next)) return status;
        committed_ = std::move(next);
        return kErrorSuccess;
    }

    static void DropObjectsOf(std::intptr_t handle, EngineObjects& objects) {
        std::erase_if(objects.sublayers, [&](const auto& entry) { return entry.second.owner == handle; });
        std::erase_if(objects.filters, [&](const auto& entry) { return entry.second.owner == handle; });
    }

    void EndTransaction() {
        pending_.reset();
        writer_ = 0;
    }

    Win32Error PublishAll(const EngineObjects& objects) const {
        for (const auto& [handle, record] : sessions_) {
            if (Win32Error status = Publish(record, handle, objects)) return status;
        }
        return kErrorSuccess;
    }

    static Win32Error Publish(const SessionRecord& record, std::intptr_t handle, const EngineObjects& objects) {
        auto process = host::OwnProcessIdentity();
        if (!process) return kErrorGenFailure;
        FilterPolicy policy;
        for (const auto& [key, owned] : objects.sublayers) {
            if (owned.owner == handle) policy.sublayers.push_back(owned.sublayer);
        }
        for (const auto& [id, owned] : objects.filters) {
            if (owned.owner == handle) policy.filters.push_back(owned.filter);
        }
        return host::WriteWholeFileAtomically(
            record.publication, host::FormatPublication(*process, record.displayName, record.flags, policy));
    }

    std::mutex mutex_;
    std::map<std::intptr_t, SessionRecord> sessions_;
    EngineObjects committed_;
    std::intptr_t writer_ = 0;  // the session whose transaction is open; 0 when none is
    std::optional<EngineObjects> pending_;
    std::intptr_t nextHandle_ = 1;
    std::uint64_t nextFilterId_ = 1;
};

// Sets the thread's last error as the Win32 call would, and answers the status.
Win32Error Answer(Win32Error status) {
    if (status != kErrorSuccess) detail::SetLastErrorValue(status);
    return status;
}

Win32Error Injected() { return LastError(); }

}  // namespace

Win32Error FilterEngineHandleTraits::Release(NativeType native) { return Answer(Engine::Instance().Close(native)); }

Win32Error OpenFilterEngine(const FilterSession& session, FilterEngineHandle& engine) {
    if (detail::FailIfInjected("FwpmEngineOpen0")) return Injected();
    std::intptr_t handle = 0;
    if (Win32Error status = Engine::Instance().Open(session, handle)) return Answer(status);
    engine = FilterEngineHandle(handle);
    return kErrorSuccess;
}

Win32Error BeginFilterTransaction(const FilterEngineHandle& engine) {
    if (detail::FailIfInjected("FwpmTransactionBegin0")) return Injected();
    return Answer(Engine::Instance().Begin(engine.Native()));
}

Win32Error CommitFilterTransaction(const FilterEngineHandle& engine) {
    if (detail::FailIfInjected("FwpmTransactionCommit0")) return Injected();
    return Answer(Engine::Instance().Commit(engine.Native()));
}

Win32Error AbortFilterTransaction(const FilterEngineHandle& engine) {
    if (detail::FailIfInjected("FwpmTransactionAbort0")) return Injected();
    return Answer(Engine::Instance().Abort(engine.Native()));
}

Win32Error AddFilterSublayer(const FilterEngineHandle& engine, const FilterSublayer& sublayer) {
    if (detail::FailIfInjected("FwpmSubLayerAdd0")) return Injected();
    return Answer(Engine::Instance().AddSublayer(engine.Native(), sublayer));
}

Win32Error DeleteFilterSublayer(const FilterEngineHandle& engine, const Guid& subLayerKey) {
    if (detail::FailIfInjected("FwpmSubLayerDeleteByKey0")) return Injected();
    return Answer(Engine::Instance().DeleteSublayer(engine.Native(), subLayerKey));
}

Win32Error AddFilter(const FilterEngineHandle& engine, const Filter& filter, std::uint64_t& filterId) {
    if (detail::FailIfInjected("FwpmFilterAdd0")) return Injected();
    return Answer(Engine::Instance().AddFilter(engine.Native(), filter, filterId));
}

Win32Error DeleteFilterById(const FilterEngineHandle& engine, std::uint64_t filterId) {
    if (detail::FailIfInjected("FwpmFilterDeleteById0")) return Injected();
    return Answer(Engine::Instance().DeleteFilter(engine.Native(), filterId));
}

AppId::~AppId() { delete static_cast<std::vector<std::uint8_t>*>(native_); }

std::span<const std::uint8_t> AppId::Bytes() const {
    if (native_ == nullptr) return {};
    return *static_cast<const std::vector<std::uint8_t>*>(native_);
}

Win32Error GetAppIdFromFileName(const std::wstring& fileName, AppId& appId) {
    if (detail::FailIfInjected("FwpmGetAppIdFromFileName0")) return Injected();
    Win32Error error = kErrorSuccess;
    auto bytes = host::AppIdOfWindowsPath(host::Utf8FromUtf16(fileName), error);
    if (!bytes) return Answer(error);
    AppId found;
    found.native_ = new std::vector<std::uint8_t>(std::move(*bytes));
    appId = std::move(found);
    return kErrorSuccess;
}

}  // namespace platform
