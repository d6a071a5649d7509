#pragma once
// Test support: a private desktop session with a Secret Service, so credential-store tests never
// touch the user's own keyring. Start() makes a private home and runtime folder, starts a D-Bus
// session bus of its own (no service activation) and, when asked, gnome-keyring's Secret Service on
// it with a login keyring created and unlocked by a test password; it then points this process's
// environment (HOME, XDG_*, DBUS_SESSION_BUS_ADDRESS) at them. Stop() ends both daemons and removes
// the folder. Start it before the first credential-store call: the session bus is looked up once
// per process.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::host {

class SecretServiceSession {
public:
    enum class Store { kSecretService, kNone };

    explicit SecretServiceSession(Store store) : store_(store) {}
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;
    ~SecretServiceSession() { Stop(); }

    // Throws std::runtime_error when a daemon does not come up within a few seconds.
    void Start();
    void Stop();

    // Runs a program in the session (secret-tool, dbus-send, ...) with `input` on its standard input
    // and, when asked for, its standard output kept; answers its exit code (-1 if it did not start).
    static int Run(const std::vector<std::string>& command, const std::string& input = {},
                   std::string* output = nullptr);

private:
    Store store_;
    std::filesystem::path home_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
};

// The session of a whole test program, registered at namespace scope of one of its files:
//   const auto* const kSession = ::testing::AddGlobalTestEnvironment(new SecretServiceEnvironment(...));
class SecretServiceEnvironment : public ::testing::Environment {
public:
    explicit SecretServiceEnvironment(SecretServiceSession::Store store) : session_(store) {}
    void SetUp() override { session_.Start(); }
    void TearDown() override { session_.Stop(); }

private:
    SecretServiceSession session_;
};

}  // namespace platform::host
