#pragma once
// Cases of the folder part of a path, shared by the host unit tests and the Windows tier; the wide
// function is given the same text unit by unit.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "path_text.h"

namespace path_text_cases {

inline constexpr std::pair<const char*, const char*> kDirectoryOfPath[] = {
    {"C:\\Program Files\\OrvelVPN\\OrvelVPNDaemon.exe", "C:\\Program Files\\OrvelVPN"},
    {"C:\\OrvelVPNDaemon.exe", "C:\\"},
    {"C:\\\\OrvelVPNDaemon.exe", "C:\\"},
    {"C:/OrvelVPNDaemon.exe", "C:/"},
    {"C:\\dir\\\\/x.exe", "C:\\dir"},
    {"Z:/work/build/x", "Z:/work/build"},
    {"\\\\server\\share\\x.exe", "\\\\server\\share"},
    {"\\\\?\\C:\\Program Files\\OrvelVPN\\OrvelVPNDaemon.exe", "\\\\?\\C:\\Program Files\\OrvelVPN"},
    {"\\\\?\\C:\\OrvelVPNDaemon.exe", "\\\\?\\C:\\"},
    {"\\\\?\\C:\\\\OrvelVPNDaemon.exe", "\\\\?\\C:\\"},
    {"\\\\?\\UNC\\server\\share\\x.exe", "\\\\?\\UNC\\server\\share"},
    {"\\x.exe", "\\"},
    {"x.exe", ""},
    {"", ""},
};

inline void ExpectEveryDirectoryOfPath() {
    for (const auto& [path, directory] : kDirectoryOfPath) {
        const std::string narrow = path;
        const std::string expected = directory;
        EXPECT_EQ(DirectoryOfPath(narrow), expected) << path;
        EXPECT_EQ(DirectoryOfPath(std::wstring(narrow.begin(), narrow.end())),
                  std::wstring(expected.begin(), expected.end()))
            << path;
    }
}

}  // namespace path_text_cases
