#pragma once
// Test support for the tests both backends share: under Windows the machine is the real one.

#include <windows.h>

#include <cstdint>

inline std::uint32_t OwnProcessId() { return ::GetCurrentProcessId(); }

struct TestMachine {
    TestMachine() {}
    ~TestMachine() {}  // a scope guard like the host's, so an unused one draws no warning
};
