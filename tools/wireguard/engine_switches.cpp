#include "engine_switches.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/host/host_root.h"

namespace engine_double {
namespace {

std::optional<std::filesystem::path> Folder() {
    auto root = platform::host::HostRoot();
    if (!root) return std::nullopt;
    return *root / "doubles" / "wireguard";
}

// Appends or replaces a record file in one write, so that concurrent commands never interleave.
void WriteRecord(std::string_view name, std::string_view text, int flags) {
    auto folder = Folder();
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    const int fd = ::open((*folder / std::string(name)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace

bool SwitchIsSet(std::string_view name) {
    auto folder = Folder();
    return folder && std::filesystem::exists(*folder / std::string(name));
}

std::optional<std::string> SwitchText(std::string_view name) {
    auto folder = Folder();
    if (!folder) return std::nullopt;
    std::ifstream in(*folder / std::string(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::uint64_t> SwitchNumber(std::string_view name) {
    auto text = SwitchText(name);
    if (!text) return std::nullopt;
    std::uint64_t number = 0;
    const char* end = text->data() + text->size();
    auto [next, error] = std::from_chars(text->data(), end, number);
    if (error != std::errc() || next == text->data()) return std::nullopt;
    return number;
}

void RecordCall(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) line += (line.empty() ? "" : "\t") + argument;
    WriteRecord("calls", line + "\n", O_APPEND);
}

void RecordInstalledConfiguration(std::string_view text) { WriteRecord("installed.conf", text, O_TRUNC); }

}  // namespace engine_double
