#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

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
    }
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
