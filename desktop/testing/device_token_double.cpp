#include "testing/device_token_double.h"

#include <mutex>
#include <stdexcept>

#include "lib/api/load_device_token.h"

namespace orvel {
namespace {

struct Store {
    std::mutex mutex;
    std::optional<std::string> token;
    bool fails = false;
    Runtime* runtime = nullptr;
    int reads = 0;
    bool allOnBlockingPool = true;
};

Store& TheStore() {
    static Store store;
    return store;
}

}  // namespace

std::optional<SecretText> load_device_token() {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    ++store.reads;
    if (store.runtime != nullptr && !store.runtime->blocking().running_in_this_thread()) {
        store.allOnBlockingPool = false;
    }
    if (store.fails) throw std::runtime_error("credential store failed");
    if (!store.token) return std::nullopt;
    return SecretText(std::string(*store.token));
}

namespace testing {

void SetStoredDeviceToken(std::optional<std::string> token) {
    std::lock_guard lock(TheStore().mutex);
    TheStore().token = std::move(token);
}

void SetDeviceTokenStoreFails(bool fails) {
    std::lock_guard lock(TheStore().mutex);
    TheStore().fails = fails;
}

void WatchDeviceTokenReads(Runtime* runtime) {
    std::lock_guard lock(TheStore().mutex);
    TheStore().runtime = runtime;
    TheStore().reads = 0;
    TheStore().allOnBlockingPool = true;
}

int DeviceTokenReads() {
    std::lock_guard lock(TheStore().mutex);
    return TheStore().reads;
}

bool DeviceTokenReadsOnBlockingPool() {
    std::lock_guard lock(TheStore().mutex);
    return TheStore().allOnBlockingPool;
}

}  // namespace testing
}  // namespace orvel
