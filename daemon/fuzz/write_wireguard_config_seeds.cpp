// Writes every input of the configuration text tables as one file of the fuzz seed corpus.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "wireguard_config_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    bool written = true;
    std::set<std::string> seen;  // tables share some inputs; one seed each is enough
    auto write = [&](std::string_view table, const std::string& name, const std::string& text) {
        if (!seen.insert(text).second) return;
        std::ofstream file(directory / (std::string(table) + "_" + name), std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        written = written && file.flush().good();
    };
    using namespace wireguard_config_cases;
    for (const ValidateCase& c : ValidateCases()) write("validate", c.name, c.text);
    for (const EndpointCase& c : EndpointCases()) write("endpoint", c.name, c.text);
    for (const RewriteCase& c : RewriteCases()) write("rewrite", c.name, c.text);
    if (!written) std::fprintf(stderr, "could not write every seed to %s\n", directory.c_str());
    return written ? 0 : 1;
}
