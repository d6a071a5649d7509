#include "lib/app/run_desktop_app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/owned_asset_table.h"
#include "platform/fault_injection.h"

namespace orvel {
class ApiClient {};  // the real client is its module's; start-up only holds it

namespace {

// Records what start-up does, in order, and leaves a mark in a folder for each step that would show
// or touch anything outside the process, so a death test can see afterwards that none happened.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> steps;
    std::filesystem::path marks;

    void Step(const std::string& step) {
        std::lock_guard lock(mutex);
        steps.push_back(step);
        std::ofstream(marks / step).put('x');
    }
};

class RecordingShell : public ShellBuilder {
public:
    RecordingShell(Journal& journal, std::optional<std::string> runError)
        : journal_(journal), runError_(std::move(runError)) {}

    void AddAutostartPlugin() override { journal_.Step("autostart"); }
    void ManageState(std::shared_ptr<AppState> state) override {
        journal_.Step(state->apiClient ? "state" : "state-without-client");
    }
    void SetCommandHandler(std::function<bool(PageCall&)> handler) override {
        PageCall unknown{"no_such_command", nlohmann::json::object(), [](CommandResult) {}, "main", "main"};
        journal_.Step(handler(unknown) ? "handler-took-unknown" : "handler");
    }
    std::optional<std::string> Run(AppContext context) override {
        if (runError_) return runError_;
        journal_.Step("run-" + std::string(context.mainWindow.label));
        return std::nullopt;
    }

private:
    Journal& journal_;
    std::optional<std::string> runError_;
};

class RunDesktopAppTest : public ::testing::Test {
protected:
    // A death test's child runs the test again from the start: it finds the folder through the
    // environment its parent set, and leaves the folder to the parent.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string variable = "ORVELVPN_STARTUP_MARKS_" + test;
        if (const char* inherited = std::getenv(variable.c_str())) {
            journal_.marks = inherited;
            return;
        }
        owner_ = true;
        journal_.marks =
            std::filesystem::temp_directory_path() / ("orvelvpn-startup-" + std::to_string(::getpid()) + "-" + test);
        std::filesystem::remove_all(journal_.marks);
        std::filesystem::create_directories(journal_.marks);
        ::setenv(variable.c_str(), journal_.marks.c_str(), 1);
    }
    void TearDown() override {
        if (owner_) std::filesystem::remove_all(journal_.marks);
    }

    StartupParts Parts(std::optional<std::string> runError = std::nullopt) {
        StartupParts parts;
        parts.buildApiClient = [this] {
            journal_.Step("client");
            return std::make_shared<ApiClient>();
        };
        parts.createShellBuilder = [this, runError] {
            journal_.Step("builder");
            return std::make_unique<RecordingShell>(journal_, runError);
        };
        parts.makeAppContext = [this](const AssetTable& assets) {
            journal_.Step(std::this_thread::get_id() == mainThread_ ? "context-on-main-thread" : "context");
            return BuildAppContext(assets);
        };
        parts.assets = &assets_.table();
        parts.workerThreads = 1;
        parts.blockingThreads = 1;
        return parts;
    }

    std::vector<std::string> Marks() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(journal_.marks)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    Journal journal_;
    bool owner_ = false;
    std::thread::id mainThread_ = std::this_thread::get_id();
    testing::OwnedAssetTable assets_{{{"/index.html", "<!doctype html>"}}};
};

TEST_F(RunDesktopAppTest, StartsInItsOrderAndRunsTheShellWithTheContext) {
    EXPECT_EQ(RunDesktopApp(Parts()), 0);
    EXPECT_EQ(journal_.steps,
              (std::vector<std::string>{"client", "builder", "autostart", "state", "handler", "context", "run-main"}));
}

TEST_F(RunDesktopAppTest, AClientThatCannotBeBuiltEndsStartupBeforeAnythingElse) {
    for (bool throws : {false, true}) {
        StartupParts parts = Parts();
        parts.buildApiClient = [throws]() -> std::shared_ptr<ApiClient> {
            if (throws) throw std::runtime_error("TLS set-up failed");
            return nullptr;
        };
        EXPECT_EXIT(RunDesktopApp(parts), ::testing::ExitedWithCode(101),
                    "^secure API client initialization failed: Initialisation réseau impossible\n$");
        EXPECT_TRUE(Marks().empty());
    }
}

TEST_F(RunDesktopAppTest, AContextThatFailsEndsStartupWithoutAWindow) {
    StartupParts parts = Parts();
    parts.makeAppContext = [](const AssetTable&) -> AppContext { throw std::runtime_error("bad constant"); };
    EXPECT_EXIT(RunDesktopApp(parts), ::testing::ExitedWithCode(101),
                "^the generated context failed during its creation\n$");
    EXPECT_EQ(Marks(), (std::vector<std::string>{"autostart", "builder", "client", "handler", "state"}));
}

TEST_F(RunDesktopAppTest, ARuntimeThreadThatCannotBeCreatedEndsStartup) {
    // The first worker thread, and the first blocking-pool thread after the worker.
    for (int skip : {0, 1}) {
        platform::InjectFaultAfter("CreateThread", skip, 1, platform::kErrorNotEnoughMemory);
        EXPECT_EXIT(RunDesktopApp(Parts()), ::testing::ExitedWithCode(101),
                    "^unable to create the runtime's worker threads \\(os error 8\\)\n$");
        platform::ClearInjectedFaults();
        EXPECT_EQ(Marks(), (std::vector<std::string>{"builder", "client"}));
    }
}

TEST_F(RunDesktopAppTest, AContextThreadThatCannotBeCreatedEndsStartup) {
    // After the runtime's worker thread and blocking-pool thread.
    platform::InjectFaultAfter("CreateThread", 2, 1, platform::kErrorNotEnoughMemory);
    EXPECT_EXIT(RunDesktopApp(Parts()), ::testing::ExitedWithCode(101),
                "^unable to create thread with 8MiB stack \\(os error 8\\)\n$");
    platform::ClearInjectedFaults();
    EXPECT_EQ(Marks(), (std::vector<std::string>{"autostart", "builder", "client", "handler", "state"}));
}

TEST_F(RunDesktopAppTest, AShellThatCannotRunEndsWithItsError) {
    EXPECT_EXIT(RunDesktopApp(Parts("no display")), ::testing::ExitedWithCode(101),
                "^running the application failed: no display\n$");
    StartupParts parts = Parts();
    parts.createShellBuilder = []() -> std::unique_ptr<ShellBuilder> { throw std::runtime_error("no web view"); };
    EXPECT_EXIT(RunDesktopApp(parts), ::testing::ExitedWithCode(101),
                "^running the application failed: no web view\n$");
    EXPECT_EQ(Marks(), (std::vector<std::string>{"autostart", "builder", "client", "context", "handler", "state"}));
}

}  // namespace
}  // namespace orvel
