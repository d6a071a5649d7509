// Test double of the vault's load_device_token: the stored credential is whatever the test puts here.
#pragma once

#include <optional>
#include <string>

#include "base/runtime.h"

namespace orvel::testing {

// What load_device_token gives from now on; nothing stored by default.
void SetStoredDeviceToken(std::optional<std::string> token);
// Makes load_device_token throw, as a store task that ends with a fatal error does.
void SetDeviceTokenStoreFails(bool fails);
// How often load_device_token ran, and whether every run was on `runtime`'s pool for blocking work.
void WatchDeviceTokenReads(Runtime* runtime);
int DeviceTokenReads();
bool DeviceTokenReadsOnBlockingPool();

}  // namespace orvel::testing
