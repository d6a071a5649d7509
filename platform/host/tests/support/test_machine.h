#pragma once
// Test support for the tests both backends share: on the host, each test's machine is a private host root.

#include <unistd.h>

#include <cstdint>

#include "platform/host/scoped_host_root.h"

using TestMachine = platform::host::ScopedHostRoot;

inline std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(::getpid()); }
