#include "wide_text.h"

#include <cstdint>
#include <limits>

#include "platform/process.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kModuleNameCapacity = 32768;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring ExecutableDirectoryW() {
    const platform::ModuleFileNameW name = platform::GetOwnModuleFileNameW(kModuleNameCapacity);
    if (name.path.empty() || name.returnedLength >= kModuleNameCapacity) return {};
    const std::wstring_view path = name.path;
    const std::size_t last = path.find_last_of(L"\\/");
    if (last == std::wstring_view::npos) return {};
    std::size_t end = last;
    while (end > 0 && IsSeparator(path[end - 1])) --end;
    if (end == 0 || path[end - 1] == L':') return std::wstring(path.substr(0, end + 1));
    return std::wstring(path.substr(0, end));
}

std::wstring QuoteCommandArgument(std::wstring_view argument) {
    std::wstring quoted;
    quoted.reserve(2 * argument.size() + 2);
    quoted += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a double quote, so only there are they doubled.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    const int size = static_cast<int>(text.size());
    const int length = platform::ConvertUtf8ToUtf16(text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (platform::ConvertUtf8ToUtf16(text.data(), size, wide.data(), length) != length) return {};
    return wide;
}
