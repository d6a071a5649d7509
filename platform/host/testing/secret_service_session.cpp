#include "platform/host/secret_service_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform::host {
namespace {

constexpr char kTestPassword[] = "orvelvpn-test-keyring";

// A bus that only routes: no activation, so nothing starts behind the test's back.
constexpr char kBusConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

struct Child {
    pid_t pid = -1;
    int input = -1;   // write end of its standard input, or -1
    int output = -1;  // read end of its standard output, or -1
};

// The program's path, looked up in PATH before forking.
std::string FromPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const std::size_t end = std::min(folders.find(':'), folders.size());
        const std::string candidate = std::string(folders.substr(0, end)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        folders.remove_prefix(std::min(end + 1, folders.size()));
    }
    return name;
}

enum class Kind {
    kProgram,  // a short-lived tool: its standard error goes to the test's
    kDaemon,   // ends with the test process, even one that crashes; its standard error is dropped
};

// Starts `command` from PATH with this process's environment; its standard input and output are
// pipes when asked for, /dev/null otherwise.
Child Spawn(const std::vector<std::string>& command, Kind kind, bool withInput, bool withOutput) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (withInput && ::pipe2(in, O_CLOEXEC) != 0) return {};
    if (withOutput && ::pipe2(out, O_CLOEXEC) != 0) return {};
    const std::string program = FromPath(command.front());
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    Child child;
    // Between fork and exec the child makes async-signal-safe calls only: other threads may exist.
    child.pid = ::fork();
    if (child.pid == 0) {
        if (kind == Kind::kDaemon && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(withInput ? in[0] : null, 0);
        ::dup2(withOutput ? out[1] : null, 1);
        if (kind == Kind::kDaemon) ::dup2(null, 2);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    if (withInput) {
        ::close(in[0]);
        child.input = in[1];
    }
    if (withOutput) {
        ::close(out[1]);
        child.output = out[0];
    }
    return child;
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

// Ends a daemon: SIGTERM, then SIGKILL if it is still there after two seconds.
void End(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

template <class Ready>
void WaitFor(Ready ready, const char* what) {
    for (int i = 0; i < 500; ++i) {
        if (ready()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error(std::string("the test session did not come up: ") + what);
}

}  // namespace

int SecretServiceSession::Run(const std::vector<std::string>& command, const std::string& input, std::string* output) {
    Child child = Spawn(command, Kind::kProgram, true, output != nullptr);
    if (child.pid <= 0) return -1;
    WriteAll(child.input, input);
    ::close(child.input);
    if (output != nullptr) {
        output->clear();
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(child.output, buffer, sizeof buffer)) > 0)
            output->append(buffer, static_cast<std::size_t>(got));
        ::close(child.output);
    }
    int status = 0;
    if (::waitpid(child.pid, &status, 0) != child.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SecretServiceSession::Start() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelvpn-session-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    ::signal(SIGPIPE, SIG_IGN);  // a daemon that ends early must not end the test with it
    const std::filesystem::path runtime = home_ / "run";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    // No display: the keyring must never try to show a prompt.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK"}) ::unsetenv(name);

    const std::filesystem::path socket = runtime / "bus";
    std::string configuration = kBusConfiguration;
    configuration.replace(configuration.find("@SOCKET@"), 8, socket.string());
    std::ofstream(home_ / "bus.conf") << configuration;
    bus_ = Spawn({"dbus-daemon", "--config-file=" + (home_ / "bus.conf").string(), "--nofork", "--nopidfile"},
                 Kind::kDaemon, false, false)
               .pid;
    if (bus_ <= 0) throw std::runtime_error("dbus-daemon could not be started");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    const std::vector<std::string> ping = {"dbus-send",
                                           "--session",
                                           "--print-reply",
                                           "--dest=org.freedesktop.DBus",
                                           "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.Peer.Ping"};
    WaitFor([&] { return Run(ping) == 0; }, "dbus-daemon");
    if (store_ == Store::kNone) return;

    Child keyring = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                           "--control-directory=" + (runtime / "keyring").string()},
                          Kind::kDaemon, true, false);
    if (keyring.pid <= 0) throw std::runtime_error("gnome-keyring-daemon could not be started");
    keyring_ = keyring.pid;
    WriteAll(keyring.input, kTestPassword);
    ::close(keyring.input);
    // Ready once the default alias names the unlocked login keyring.
    const std::vector<std::string> alias = {"dbus-send",
                                            "--session",
                                            "--print-reply",
                                            "--dest=org.freedesktop.secrets",
                                            "/org/freedesktop/secrets",
                                            "org.freedesktop.Secret.Service.ReadAlias",
                                            "string:default"};
    WaitFor(
        [&] {
            std::string reply;
            return Run(alias, {}, &reply) == 0 && reply.find("/collection/login") != std::string::npos;
        },
        "gnome-keyring-daemon");
}

void SecretServiceSession::Stop() {
    End(keyring_);
    End(bus_);
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
        home_.clear();
    }
}

}  // namespace platform::host
