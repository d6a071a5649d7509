#pragma once
// What both backends' start-at-logon registrations promise, run by each backend's own test with the
// native record (autostart file, registry values) checked beside it.

#include <gtest/gtest.h>

#include <string>

#include "platform/startup_entries.h"

namespace platform::testing {

// Enable, query, disable and their repetitions, for a name the test alone uses.
inline void ExpectStartupEntryLifecycle(const std::string& name) {
    bool enabled = true;
    ASSERT_EQ(QueryStartupEntry(name, enabled), kErrorSuccess);
    EXPECT_FALSE(enabled) << "no registration before the first enable";

    ASSERT_EQ(EnableStartupEntry(name), kErrorSuccess);
    ASSERT_EQ(EnableStartupEntry(name), kErrorSuccess) << "enabling again replaces the registration";
    ASSERT_EQ(QueryStartupEntry(name, enabled), kErrorSuccess);
    EXPECT_TRUE(enabled);

    ASSERT_EQ(DisableStartupEntry(name), kErrorSuccess);
    ASSERT_EQ(QueryStartupEntry(name, enabled), kErrorSuccess);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(DisableStartupEntry(name), kErrorSuccess) << "disabling what is absent is no failure";
}

}  // namespace platform::testing
