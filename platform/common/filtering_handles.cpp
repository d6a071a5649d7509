#include <utility>

#include "platform/filtering.h"

namespace platform {

FilterEngineHandle::FilterEngineHandle(FilterEngineHandle&& other) noexcept
    : native_(std::exchange(other.native_, 0)) {}

FilterEngineHandle& FilterEngineHandle::operator=(FilterEngineHandle&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::exchange(other.native_, 0);
    }
    return *this;
}

FilterEngineHandle::~FilterEngineHandle() { Close(); }

AppId::AppId(AppId&& other) noexcept : native_(std::exchange(other.native_, nullptr)) {}

AppId& AppId::operator=(AppId&& other) noexcept {
    if (this != &other) {
        AppId released(std::move(*this));
        native_ = std::exchange(other.native_, nullptr);
    }
    return *this;
}

}  // namespace platform
