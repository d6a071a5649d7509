#pragma once
// Test support for the tests both backends share: on the host, each test's machine is a private host root.

#include "platform/host/scoped_host_root.h"

using TestMachine = platform::host::ScopedHostRoot;
