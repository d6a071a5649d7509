#pragma once
// The Linux programs a real engine and its test peer are made of (wireguard-go, wg, ip), found and
// run the way a shell would run them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine_double {

// The program's path on PATH (or, when PATH lacks them, in the system's sbin and bin folders).
std::optional<std::filesystem::path> FindHostProgram(std::string_view name);

// Runs the program with the arguments and `input` on its standard input; its standard output goes
// into `output` when one is given (else where ours goes), and it inherits no other descriptor. True
// when it exits with 0 within 10 s; a program still running then is killed.
bool RunHostCommand(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::string_view input = {}, std::string* output = nullptr);

}  // namespace engine_double
