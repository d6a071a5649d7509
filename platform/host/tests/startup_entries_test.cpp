#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "startup_entries_test.h"

namespace fs = std::filesystem;

namespace {

// Each case gets its own configuration folder, as a user's session would have.
class HostStartupEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvelvpn-autostart-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        config_ = pattern;
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(config_);
    }

    fs::path Entry(const std::string& name) const { return config_ / "autostart" / (name + ".desktop"); }

    static std::string Read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path config_;
};

TEST_F(HostStartupEntriesTest, EnableQueryDisable) { platform::testing::ExpectStartupEntryLifecycle("OrvelVPN"); }

TEST_F(HostStartupEntriesTest, EntryStartsThisProgramWithoutArguments) {
    ASSERT_EQ(platform::EnableStartupEntry("OrvelVPN"), platform::kErrorSuccess);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    ASSERT_EQ(program.find_first_of(" \"$%\\"), std::string::npos) << "the build folder needs no quoting here";
    EXPECT_EQ(Read(Entry("OrvelVPN")),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=OrvelVPN\nExec=" + program + "\nTerminal=false\n");
    EXPECT_EQ(fs::status(Entry("OrvelVPN")).permissions(), fs::perms(0644));
    // Nothing but the entry is left in the folder: the temporary file it was written through is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(config_ / "autostart"), fs::directory_iterator()), 1);
}

TEST_F(HostStartupEntriesTest, HiddenEntryCountsAsSwitchedOff) {
    ASSERT_EQ(platform::EnableStartupEntry("OrvelVPN"), platform::kErrorSuccess);
    std::ofstream(Entry("OrvelVPN"), std::ios::app) << "Hidden=true\n";
    bool enabled = true;
    ASSERT_EQ(platform::QueryStartupEntry("OrvelVPN", enabled), platform::kErrorSuccess);
    EXPECT_FALSE(enabled);
}

TEST_F(HostStartupEntriesTest, NamesThatAreNoFileNameAreRefused) {
    for (const std::string& name :
         {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\0b", 3)}) {
        bool enabled = true;
        EXPECT_EQ(platform::EnableStartupEntry(name), platform::kErrorInvalidName) << name;
        EXPECT_EQ(platform::QueryStartupEntry(name, enabled), platform::kErrorInvalidName) << name;
        EXPECT_FALSE(enabled);
        EXPECT_EQ(platform::DisableStartupEntry(name), platform::kErrorInvalidName) << name;
    }
    EXPECT_FALSE(fs::exists(config_ / "autostart"));
}

TEST_F(HostStartupEntriesTest, FolderThatCannotBeMadeFailsTheEnable) {
    std::ofstream(config_ / "autostart") << "a file where the folder belongs";
    EXPECT_NE(platform::EnableStartupEntry("OrvelVPN"), platform::kErrorSuccess);
    bool enabled = true;
    EXPECT_EQ(platform::QueryStartupEntry("OrvelVPN", enabled), platform::kErrorSuccess);
    EXPECT_FALSE(enabled);
}

}  // namespace
