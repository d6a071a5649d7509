#include "protected_storage.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/xattr.h>

#include <fstream>
#include <functional>

#include "platform/fault_injection.h"
#include "ipc_token.h"
#include "platform/files.h"
#include "platform/host/file_security.h"
#include "platform/host/host_root.h"
#include "platform/host/ordinary_user.h"
#include "platform/host/scoped_host_root.h"

namespace {

using platform::host::AsOrdinaryUser;
using platform::host::ReadRecordedFileSecurity;

// What another account can plant in the data directory before the service's first start, when
// ProgramData still lets anyone create entries there. Each plants as the ordinary user at `at`, with
// `theirs` a file of that user's own elsewhere.
struct Plant {
    const char* what;
    std::function<bool(const std::filesystem::path& at, const std::filesystem::path& theirs)> make;
};

const Plant kPlants[] = {
    {"a file", [](const auto& at, const auto&) { return std::ofstream(at).write("planted", 7).good(); }},
    {"a link to their file",
     [](const auto& at, const auto& theirs) {
         std::error_code error;
         std::filesystem::create_symlink(theirs, at, error);
         return !error;
     }},
    {"a second name of their file",
     [](const auto& at, const auto& theirs) {
         std::error_code error;
         std::filesystem::create_hard_link(theirs, at, error);
         return !error;
     }},
    {"an empty folder", [](const auto& at, const auto&) { return std::filesystem::create_directory(at); }},
    {"a folder with a file in it",
     [](const auto& at, const auto&) {
         return std::filesystem::create_directory(at) && std::ofstream(at / "inside").good();
     }},
};

// True when the user who planted `theirs` can still change the file at `at`, or has it changed.
bool StillTheirs(const std::filesystem::path& at) {
    return AsOrdinaryUser([&] { return ::open(at.c_str(), O_WRONLY) >= 0 || ::chmod(at.c_str(), 0666) == 0; });
}

TEST(IsValidProfileIdTest, LettersDigitsAndThreeMarksUpTo64Bytes) {
    for (const std::string& id : {std::string("a"), std::string("Profile-1.2_b"),
                                  std::string("3f2b8c1e-9d4a-4b6e-8f00-123456789abc"), std::string(64, 'z')}) {
        EXPECT_TRUE(IsValidProfileId(id)) << id;
    }
    for (const std::string& id : {std::string(), std::string(65, 'z'), std::string("a b"), std::string("a/b"),
                                  std::string("a\\b"), std::string("caf\xC3\xA9"), std::string("a\nb"),
                                  std::string("a\0b", 3), std::string("a:b"), std::string("a+b")}) {
        EXPECT_FALSE(IsValidProfileId(id)) << id;
    }
}

class DataDirectoryTest : public ::testing::Test {
protected:
    std::filesystem::path Folder() const { return root_.DriveC() / "ProgramData/OrvelVPN"; }
    std::filesystem::path Folder(const char* below) const { return Folder() / below; }

    // The folder is the service's own: its list and owner, read and traverse for users, nothing more.
    void ExpectLockedDown(const std::filesystem::path& folder) const {
        const auto security = ReadRecordedFileSecurity(platform::host::ToWindowsPath(folder));
        ASSERT_TRUE(security) << folder;
        EXPECT_EQ(security->dacl, kDataDirectorySecurity) << folder;
        EXPECT_EQ(security->mode, 0755u) << folder;
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid()) << folder;
    }

    platform::host::ScopedHostRoot root_;
};

TEST_F(DataDirectoryTest, IsCreatedWithItsBinFolderUnderTheServicesOwnList) {
    ASSERT_TRUE(PrepareDataDirectory());
    ExpectLockedDown(Folder());
    ExpectLockedDown(Folder("bin"));
    EXPECT_TRUE(PrepareDataDirectory());  // again, over itself
    ExpectLockedDown(Folder());
}

TEST_F(DataDirectoryTest, AFolderAnyoneCouldWriteToBeforehandIsLockedDown) {
    std::filesystem::create_directories(Folder("bin"));
    for (const auto& folder : {Folder(), Folder("bin")}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(::setxattr(folder.c_str(), "user.orvelvpn.dacl", "D:(A;;GA;;;WD)", 14, 0), 0);
    }
    ASSERT_TRUE(PrepareDataDirectory());
    ExpectLockedDown(Folder());
    ExpectLockedDown(Folder("bin"));
}

TEST_F(DataDirectoryTest, IsRefusedWhenSomethingElseStandsInItsPlace) {
    const auto elsewhere = root_.DriveC() / "Users/Public/planted";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link in place of the folder",
         [&] {
             std::filesystem::create_directories(Folder().parent_path());
             std::filesystem::create_directory_symlink(elsewhere, Folder());
         }},
        {"a link in place of bin",
         [&] {
             std::filesystem::create_directories(Folder());
             std::filesystem::create_directory_symlink(elsewhere, Folder("bin"));
         }},
        {"a file in place of bin",
         [&] {
             std::filesystem::create_directories(Folder());
             std::ofstream(Folder("bin")) << "x";
         }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(elsewhere);
        ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
        c.plant();
        EXPECT_FALSE(PrepareDataDirectory()) << c.what;
        EXPECT_EQ(std::filesystem::status(elsewhere).permissions(), std::filesystem::perms::all) << c.what;
        EXPECT_FALSE(ReadRecordedFileSecurity(platform::host::ToWindowsPath(elsewhere))->dacl.size()) << c.what;
    }
}

TEST_F(DataDirectoryTest, TheLockDownRemovesWhatAnotherAccountPlantedAndKeepsTheServicesOwn) {
    const auto theirs = root_.DriveC() / "Users/Public/theirs.exe";
    platform::host::OpenToEveryone(root_.Path(), Folder("bin"));
    platform::host::OpenToEveryone(root_.Path(), Folder());
    platform::host::OpenToEveryone(root_.Path(), theirs.parent_path());
    const std::string paths[] = {TunnelConfigPath(), ActiveProfilePath(), StealthMarkerPath(),
                                 EngineBinDirectory() + "wireguard.exe", EngineBinDirectory() + "wstunnel.exe"};
    for (const Plant& plant : kPlants) {
        SCOPED_TRACE(plant.what);
        for (const std::string& path : paths) {
            const auto at = *platform::host::MapWindowsPath(path);
            std::filesystem::remove_all(at);
            std::filesystem::remove(theirs);
            ASSERT_TRUE(AsOrdinaryUser([&] {
                return std::ofstream(theirs).write("theirs", 6) && plant.make(at, theirs);
            })) << path;
        }
        ASSERT_TRUE(LockDownDataDirectory());
        for (const std::string& path : paths) {
            EXPECT_EQ(platform::QueryPathKind(path), platform::PathKind::kMissing) << path;
        }
        EXPECT_EQ(platform::ReadWholeFile(platform::host::ToWindowsPath(theirs)), "theirs");
        platform::host::OpenToEveryone(root_.Path(), Folder("bin"));
        platform::host::OpenToEveryone(root_.Path(), Folder());
    }

    // The service's own files, and engine programs of the administrators', stay as they are.
    std::filesystem::remove_all(Folder());
    ASSERT_TRUE(LockDownDataDirectory());
    ASSERT_TRUE(WriteProtectedFile(ActiveProfilePath(), "p1", false));
    std::ofstream(Folder("bin") / "wireguard.exe") << "engine";
    ASSERT_TRUE(LockDownDataDirectory());
    EXPECT_EQ(ReadActiveProfile(), "p1");
    EXPECT_EQ(platform::ReadWholeFile(EngineBinDirectory() + "wireguard.exe"), "engine");
    EXPECT_TRUE(IsEngineProgram(EngineBinDirectory() + "wireguard.exe"));
}

TEST_F(DataDirectoryTest, FailsWhenTheListCannotBeSet) {
    for (const char* operation : {"ConvertStringSecurityDescriptorToSecurityDescriptorA", "CreateDirectory",
                                  "CreateDirectoryA", "SetKernelObjectSecurity"}) {
        platform::InjectFault(operation);
        EXPECT_FALSE(PrepareDataDirectory()) << operation;
        platform::ClearInjectedFaults();
    }
}

class ProtectedStorageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::CreateDirectories(kDataDirectory)); }

    std::filesystem::path HostPath(const std::string& windowsPath) const {
        return *platform::host::MapWindowsPath(windowsPath);
    }

    // An earlier file of someone else's making: visible, world-writable.
    void PlantExistingFile(const std::string& windowsPath, const std::string& content) {
        std::ofstream(HostPath(windowsPath), std::ios::binary) << content;
        ::chmod(HostPath(windowsPath).c_str(), 0666);
    }

    bool Exists(const std::string& windowsPath) const {
        return platform::QueryPathKind(windowsPath) != platform::PathKind::kMissing;
    }

    platform::host::ScopedHostRoot root_;
};

TEST_F(ProtectedStorageTest, WritesContentWithTheChosenListAndAttributes) {
    struct Case {
        bool usersMayRead;
        const char* dacl;
        unsigned mode;
    };
    for (const Case& c : {Case{false, kAdminOnlyDacl, 0600}, Case{true, kUsersReadableDacl, 0644}}) {
        const std::string content("binary\0\r\nbytes", 14);
        ASSERT_TRUE(WriteProtectedFile(TunnelConfigPath(), content, c.usersMayRead));
        EXPECT_EQ(platform::ReadWholeFile(TunnelConfigPath()), content);
        auto security = ReadRecordedFileSecurity(TunnelConfigPath());
        ASSERT_TRUE(security);
        EXPECT_EQ(security->dacl, c.dacl);
        EXPECT_EQ(security->mode, c.mode);
        EXPECT_TRUE(security->hidden);
        EXPECT_TRUE(security->notContentIndexed);
    }
}

TEST_F(ProtectedStorageTest, ReplacesAnExistingFileAndItsPermissions) {
    PlantExistingFile(ActiveProfilePath(), "a much longer earlier content");
    ASSERT_TRUE(WriteProtectedFile(ActiveProfilePath(), "p1", false));
    EXPECT_EQ(platform::ReadWholeFile(ActiveProfilePath()), "p1");
    auto security = ReadRecordedFileSecurity(ActiveProfilePath());
    EXPECT_EQ(security->mode, 0600u);
    EXPECT_EQ(security->dacl, kAdminOnlyDacl);
}

TEST_F(ProtectedStorageTest, WhatAnotherAccountPlantedBeforeIsReplacedByAFileOfTheServicesOwn) {
    const auto data = root_.DriveC() / "ProgramData/OrvelVPN";
    const auto theirs = root_.DriveC() / "Users/Public/theirs.txt";
    platform::host::OpenToEveryone(root_.Path(), data);
    platform::host::OpenToEveryone(root_.Path(), theirs.parent_path());
    struct File {
        std::string path;
        bool usersMayRead;
    };
    const File files[] = {{IpcTokenPath(), true},
                          {TunnelConfigPath(), false},
                          {ActiveProfilePath(), false},
                          {StealthMarkerPath(), false}};
    for (const File& file : files) {
        for (const Plant& plant : kPlants) {
            SCOPED_TRACE(file.path + ": " + plant.what);
            const auto at = HostPath(file.path);
            for (const auto& entry : std::filesystem::directory_iterator(data)) std::filesystem::remove_all(entry);
            std::filesystem::remove(theirs);
            ASSERT_TRUE(
                AsOrdinaryUser([&] { return std::ofstream(theirs).write("theirs", 6) && plant.make(at, theirs); }));

            ASSERT_TRUE(WriteProtectedFile(file.path, "p1", file.usersMayRead));
            EXPECT_EQ(platform::ReadWholeFile(file.path), "p1");
            struct stat info {};
            ASSERT_EQ(::lstat(at.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_uid, ::geteuid());
            EXPECT_EQ(info.st_nlink, 1u);
            EXPECT_EQ(ReadRecordedFileSecurity(file.path)->dacl,
                      file.usersMayRead ? kUsersReadableDacl : kAdminOnlyDacl);
            EXPECT_EQ(ReadRecordedFileSecurity(file.path)->mode, file.usersMayRead ? 0644u : 0600u);
            EXPECT_FALSE(StillTheirs(at));
            EXPECT_EQ(platform::ReadWholeFile(platform::host::ToWindowsPath(theirs)), "theirs")
                << "never written through";
            // Nothing of the write is left beside it; a folder with something in it went aside whole.
            std::size_t others = 0;
            for (const auto& entry : std::filesystem::directory_iterator(data)) {
                if (entry.path() == at) continue;
                ++others;
                EXPECT_NE(entry.path().string().find(".planted"), std::string::npos) << entry.path();
                EXPECT_TRUE(std::filesystem::exists(entry.path() / "inside")) << entry.path();
            }
            EXPECT_LE(others, 1u);
        }
    }
}

TEST_F(ProtectedStorageTest, EmptyContentMakesAnEmptyProtectedFile) {
    ASSERT_TRUE(WriteProtectedFile(StealthMarkerPath(), "", false));
    EXPECT_EQ(platform::ReadWholeFile(StealthMarkerPath()), "");
    EXPECT_EQ(ReadRecordedFileSecurity(StealthMarkerPath())->dacl, kAdminOnlyDacl);
}

TEST_F(ProtectedStorageTest, MissingDirectoryFailsAndLeavesNothing) {
    const std::string path = std::string(kDataDirectory) + "\\missing\\file.txt";
    EXPECT_FALSE(WriteProtectedFile(path, "x", false));
    EXPECT_FALSE(Exists(path));
}

// Steps before the file is opened leave an earlier file as it was; every step after it leaves no file.
TEST_F(ProtectedStorageTest, AFailingStepLeavesNoPartialOrLooseFile) {
    struct Case {
        const char* operation;
        bool earlierFileSurvives;
        int count = 1;  // -1: every call
    };
    const Case cases[] = {
        {"ConvertStringSecurityDescriptorToSecurityDescriptorA", true},
        {"BCryptGenRandom", true},
        {"CreateFileA", true},
        {"SetFileSecurityA", false},
        {"WriteFile", false},
        {"WriteFile.short", false},
        {"FlushFileBuffers", false},
        {"MoveFileExA", false, -1},
    };
    for (const Case& c : cases) {
        for (bool existedBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.operation) + (existedBefore ? ", file existed" : ", new file"));
            platform::DeleteFileAtPath(TunnelConfigPath());
            if (existedBefore) PlantExistingFile(TunnelConfigPath(), "earlier");
            platform::InjectFault(c.operation, c.count);
            EXPECT_FALSE(WriteProtectedFile(TunnelConfigPath(), "secret configuration", false));
            platform::ClearInjectedFaults();
            if (existedBefore && c.earlierFileSurvives) {
                EXPECT_EQ(platform::ReadWholeFile(TunnelConfigPath()), "earlier");
            } else {
                EXPECT_FALSE(Exists(TunnelConfigPath()));
            }
            // Nor is the file the write began beside it.
            std::size_t entries = 0;
            for (const auto& entry : std::filesystem::directory_iterator(HostPath(kDataDirectory))) {
                EXPECT_EQ(entry.path(), HostPath(TunnelConfigPath()));
                ++entries;
            }
            EXPECT_EQ(entries, existedBefore && c.earlierFileSurvives ? 1u : 0u);
        }
    }
}

TEST_F(ProtectedStorageTest, ReadActiveProfileReturnsOnlyAValidIdentifier) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, ""},         {"", ""},
        {"profile-1", "profile-1"}, {std::string(64, 'p'), std::string(64, 'p')},
        {std::string(65, 'p'), ""}, {"profile-1\n", ""},
        {"profile-1\r\n", ""},      {"pro file", ""},
    };
    for (const Case& c : cases) {
        platform::DeleteFileAtPath(ActiveProfilePath());
        if (c.stored) {
            ASSERT_TRUE(WriteProtectedFile(ActiveProfilePath(), *c.stored, false));
        }
        EXPECT_EQ(ReadActiveProfile(), c.expected) << c.stored.value_or("(missing)");
    }
}

TEST_F(ProtectedStorageTest, ReadActiveProfileReadsNoMoreThanAnIdentifierCanHold) {
    // A file of 64 GiB (sparse, so it costs nothing here) that begins with a valid identifier: read
    // whole, it would exhaust the service's memory.
    PlantExistingFile(ActiveProfilePath(), "profile-1");
    ASSERT_EQ(::truncate(HostPath(ActiveProfilePath()).c_str(), off_t{64} << 30), 0);
    EXPECT_EQ(ReadActiveProfile(), "");

    std::filesystem::remove(HostPath(ActiveProfilePath()));
    std::filesystem::create_directory(HostPath(ActiveProfilePath()));
    EXPECT_EQ(ReadActiveProfile(), "");
}

}  // namespace
