// A small program the process tests start, built for Linux and for Windows alike:
//   child_probe exit <code>            ends with the code
//   child_probe sleep <ms> [<code>]    sleeps, then ends with the code (0 when none is given)
//   child_probe args <file> [<arg>...] writes each later argument and a line end to the file
//   child_probe cwd <file>             writes the current directory to the file
//   child_probe pid <file> <ms>        writes its process id to the file, then sleeps

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
    const std::string_view command = argc >= 2 ? argv[1] : "";
    if (command == "exit" && argc == 3) return std::atoi(argv[2]);
    if (command == "sleep" && argc >= 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
        return argc >= 4 ? std::atoi(argv[3]) : 0;
    }
    if (command == "args" && argc >= 3) {
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
        return out ? 0 : 2;
    }
    if (command == "cwd" && argc == 3) {
        std::ofstream out(argv[2], std::ios::binary);
        out << std::filesystem::current_path().string();
        return out ? 0 : 2;
    }
    if (command == "pid" && argc == 4) {
#ifdef _WIN32
        const unsigned long pid = ::GetCurrentProcessId();
#else
        const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
        {
            const std::string file = argv[2];
            std::ofstream(file + ".new", std::ios::binary) << pid;
            std::filesystem::rename(file + ".new", file);  // the reader never sees half a number
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
        return 0;
    }
    return 100;
}
