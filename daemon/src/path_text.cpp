#include "path_text.h"

#include <cstdint>

#include "platform/process.h"

namespace {

constexpr std::uint32_t kModuleFileNameCapacity = 32'768;

template <typename Char>
std::basic_string<Char> FolderOf(std::basic_string_view<Char> path) {
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1])) --end;
    if (end == 0) return {};
    --end;  // the last separator
    while (end > 0 && IsSeparator(path[end - 1])) --end;
    if (end == 0 || path[end - 1] == Char(':')) return std::basic_string<Char>(path.substr(0, end + 1));
    return std::basic_string<Char>(path.substr(0, end));
}

}  // namespace

std::string DirectoryOfPath(std::string_view path) { return FolderOf(path); }

std::wstring DirectoryOfPath(std::wstring_view path) { return FolderOf(path); }

std::string ExecutableDirectory() {
    const platform::ModuleFileName module = platform::GetOwnModuleFileName(kModuleFileNameCapacity);
    if (module.path.empty() || module.returnedLength >= kModuleFileNameCapacity) return {};
    return DirectoryOfPath(module.path);
}

std::wstring ExecutableDirectoryW() {
    const platform::ModuleFileNameW module = platform::GetOwnModuleFileNameW(kModuleFileNameCapacity);
    if (module.path.empty() || module.returnedLength >= kModuleFileNameCapacity) return {};
    return DirectoryOfPath(module.path);
}
