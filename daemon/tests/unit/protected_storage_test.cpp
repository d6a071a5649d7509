#include "protected_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/xattr.h>

#include <fstream>
#include <functional>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/host/file_security.h"
#include "platform/host/host_root.h"
#include "platform/host/scoped_host_root.h"

namespace {

using platform::host::ReadRecordedFileSecurity;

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
    };
    const Case cases[] = {
        {"ConvertStringSecurityDescriptorToSecurityDescriptorA", true},
        {"CreateFileA", true},
        {"SetFileSecurityA", false},
        {"WriteFile", false},
        {"WriteFile.short", false},
        {"FlushFileBuffers", false},
    };
    for (const Case& c : cases) {
        for (bool existedBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.operation) + (existedBefore ? ", file existed" : ", new file"));
            platform::DeleteFileAtPath(TunnelConfigPath());
            if (existedBefore) PlantExistingFile(TunnelConfigPath(), "earlier");
            platform::InjectFault(c.operation);
            EXPECT_FALSE(WriteProtectedFile(TunnelConfigPath(), "secret configuration", false));
            platform::ClearInjectedFaults();
            if (existedBefore && c.earlierFileSurvives) {
                EXPECT_EQ(platform::ReadWholeFile(TunnelConfigPath()), "earlier");
            } else {
                EXPECT_FALSE(Exists(TunnelConfigPath()));
            }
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
