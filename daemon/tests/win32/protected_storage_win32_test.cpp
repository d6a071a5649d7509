#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "protected_storage.h"
#include "under_wine.h"

namespace {

class ProtectedStorageWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[MAX_PATH];
        ::GetTempPathA(MAX_PATH, folder);
        path_ = std::string(folder) + "orvelvpn-protected.bin";
        Remove();
    }
    void TearDown() override {
        platform::ClearInjectedFaults();
        Remove();
    }
    void Remove() const {
        ::SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(path_.c_str());
    }
    DWORD Attributes() const { return ::GetFileAttributesA(path_.c_str()); }
    // What was moved aside from the path.
    std::vector<std::string> Planted() const {
        std::vector<std::string> found;
        WIN32_FIND_DATAA entry{};
        const HANDLE search = ::FindFirstFileA((path_ + ".*.planted").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return found;
        do {
            found.push_back(path_.substr(0, path_.rfind('\\') + 1) + entry.cFileName);
        } while (::FindNextFileA(search, &entry));
        ::FindClose(search);
        return found;
    }
    static void RemoveAside(const std::string& aside) {
        for (const std::string& file : {aside + "\\inside", aside}) {
            ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileA(file.c_str());
        }
        ::RemoveDirectoryA(aside.c_str());
    }

    std::string path_;
};

TEST_F(ProtectedStorageWin32Test, FileHoldsExactlyItsBytesAndIsHidden) {
    const std::string content("line one\r\nline two\0end", 23);
    ASSERT_TRUE(WriteProtectedFile(path_, content, false));
    EXPECT_EQ(platform::ReadWholeFile(path_), content);
    ASSERT_NE(Attributes(), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(Attributes() & FILE_ATTRIBUTE_HIDDEN, 0u);

    ASSERT_TRUE(WriteProtectedFile(path_, "short", true)) << "replacing a hidden file";
    EXPECT_EQ(platform::ReadWholeFile(path_), "short");
}

TEST_F(ProtectedStorageWin32Test, AFailingStepLeavesNoFile) {
    for (const char* operation : {"SetFileSecurityA", "WriteFile", "WriteFile.short", "FlushFileBuffers"}) {
        ASSERT_TRUE(WriteProtectedFile(path_, "earlier", false));
        platform::InjectFault(operation);
        EXPECT_FALSE(WriteProtectedFile(path_, "configuration", false)) << operation;
        EXPECT_EQ(Attributes(), INVALID_FILE_ATTRIBUTES) << operation;
    }
}

// Whoever made what stands at the path, the writer's file takes its place as a new file of its own.
TEST_F(ProtectedStorageWin32Test, WhatStandsAtThePathIsReplacedNeverWrittenThrough) {
    const std::string second = path_ + ".second";
    const std::string inside = path_ + "\\inside";
    ::DeleteFileA(second.c_str());
    ASSERT_TRUE(WriteProtectedFile(second, "theirs", false));
    ASSERT_TRUE(::CreateHardLinkA(path_.c_str(), second.c_str(), nullptr)) << ::GetLastError();
    ASSERT_TRUE(WriteProtectedFile(path_, "ours", false));
    EXPECT_EQ(platform::ReadWholeFile(path_), "ours");
    EXPECT_EQ(platform::ReadWholeFile(second), "theirs") << "the file's other name is another file now";
    EXPECT_EQ(platform::QueryEntry(path_)->linkCount, 1u);
    ::SetFileAttributesA(second.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(second.c_str());

    // A file marked read-only, which MoveFileExA does not replace.
    Remove();
    ASSERT_TRUE(WriteProtectedFile(path_, "theirs", false));
    ASSERT_TRUE(::SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(WriteProtectedFile(path_, "ours", false));
    EXPECT_EQ(platform::ReadWholeFile(path_), "ours");
    Remove();
    for (const auto& aside : Planted()) RemoveAside(aside);

    for (bool withContent : {false, true}) {
        Remove();
        ASSERT_TRUE(::CreateDirectoryA(path_.c_str(), nullptr));
        if (withContent) {
            ASSERT_TRUE(WriteProtectedFile(inside, "x", false));
        }
        ASSERT_TRUE(WriteProtectedFile(path_, "ours", false)) << withContent;
        EXPECT_EQ(platform::ReadWholeFile(path_), "ours") << withContent;
    }
    // The folder with content went aside whole, under a name of its own beside the path.
    const std::vector<std::string> planted = Planted();
    ASSERT_EQ(planted.size(), 1u);
    EXPECT_EQ(platform::ReadWholeFile(planted[0] + "\\inside"), "x");
    RemoveAside(planted[0]);
}

TEST_F(ProtectedStorageWin32Test, FileCarriesExactlyTheChosenAccessList) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine synthesises the DACL from Unix permissions; the list on disk is checked on Windows";
    }
    for (bool usersMayRead : {false, true}) {
        ASSERT_TRUE(WriteProtectedFile(path_, "x", usersMayRead));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(::GetNamedSecurityInfoA(path_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          nullptr, nullptr, &descriptor),
                  ERROR_SUCCESS);
        LPSTR text = nullptr;
        ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                                           DACL_SECURITY_INFORMATION, &text, nullptr));
        EXPECT_EQ(std::string(text), usersMayRead ? kUsersReadableDacl : kAdminOnlyDacl);
        ::LocalFree(text);
        ::LocalFree(descriptor);
        EXPECT_NE(Attributes() & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
        EXPECT_TRUE(platform::QueryEntry(path_)->ownedByServiceOrAdministrators);
    }
}

TEST(DataDirectoryWin32Test, TheLockDownKeepsTheServicesOwnStateFilesAndClearsAFolderInTheirPlace) {
    ASSERT_TRUE(LockDownDataDirectory()) << ::GetLastError();
    ASSERT_TRUE(WriteProtectedFile(ActiveProfilePath(), "p1", false));
    EXPECT_TRUE(platform::QueryEntry(ActiveProfilePath())->ownedByServiceOrAdministrators);
    ::RemoveDirectoryA(StealthMarkerPath().c_str());
    ASSERT_TRUE(::CreateDirectoryA(StealthMarkerPath().c_str(), nullptr));
    ASSERT_TRUE(LockDownDataDirectory()) << ::GetLastError();
    EXPECT_EQ(ReadActiveProfile(), "p1");
    EXPECT_EQ(platform::QueryPathKind(StealthMarkerPath()), platform::PathKind::kMissing);
    ::SetFileAttributesA(ActiveProfilePath().c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(ActiveProfilePath().c_str());
}

TEST(DataDirectoryWin32Test, IsCreatedAndTakesItsOwnListAgainWhenItExists) {
    ASSERT_TRUE(PrepareDataDirectory()) << ::GetLastError();
    ASSERT_TRUE(PrepareDataDirectory()) << ::GetLastError();
    EXPECT_EQ(platform::QueryPathKind(std::string(kDataDirectory) + "\\bin"), platform::PathKind::kDirectory);
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine synthesises the DACL from Unix permissions; the list on disk is checked on Windows";
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(
        ::GetNamedSecurityInfoA(kDataDirectory, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &descriptor),
        ERROR_SUCCESS);
    LPSTR text = nullptr;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorA(
        descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_EQ(std::string(text), kDataDirectorySecurity);
    ::LocalFree(text);
    ::LocalFree(descriptor);
}

}  // namespace
