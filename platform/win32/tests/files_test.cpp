#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/win32_error.h"
#include "under_wine.h"

namespace {

constexpr const char* kAdminOnly = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr const char* kUsersRead = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)";

std::string DaclText(PSECURITY_DESCRIPTOR descriptor) {
    LPSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                &text, nullptr)) {
        return "(conversion failed)";
    }
    std::string result(text);
    ::LocalFree(text);
    return result;
}

std::string TempPath(const char* name) {
    char folder[MAX_PATH];
    ::GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

TEST(Win32SecurityDescriptorTest, BothAccessListsRoundTrip) {
    for (const char* sddl : {kAdminOnly, kUsersRead}) {
        auto descriptor = platform::SecurityDescriptor::FromSddl(sddl);
        ASSERT_TRUE(descriptor) << sddl;
        EXPECT_EQ(DaclText(descriptor->Native()), sddl);
    }
    EXPECT_FALSE(platform::SecurityDescriptor::FromSddl("D:P(nonsense"));
}

TEST(Win32FilesTest, CreatedFileIsHiddenAndWritable) {
    const std::string path = TempPath("orvelvpn-win32-files.txt");
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(path.c_str());
    auto descriptor = platform::SecurityDescriptor::FromSddl(kAdminOnly);
    platform::FileHandle file = platform::CreateProtectedFileForWrite(path, *descriptor);
    ASSERT_TRUE(file.IsValid()) << ::GetLastError();
    std::uint32_t written = 0;
    ASSERT_TRUE(platform::WriteFileChunk(file, reinterpret_cast<const std::uint8_t*>("abc"), 3, written));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(platform::FlushFileBuffers(file));
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(platform::SetFileDacl(path, *descriptor));

    EXPECT_NE(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(platform::QueryPathKind(path), platform::PathKind::kRegularFile);
    EXPECT_EQ(platform::ReadWholeFile(path), "abc");
    EXPECT_EQ(platform::ReadFileUpTo(path, 2), "ab");
    EXPECT_EQ(platform::ReadFileUpTo(path, 0), "");
    EXPECT_FALSE(platform::ReadFileUpTo(TempPath(""), 10));  // a folder
    EXPECT_TRUE(platform::DeleteFileAtPath(path));
    EXPECT_EQ(platform::QueryPathKind(path), platform::PathKind::kMissing);
}

TEST(Win32FilesTest, AFolderIsCreatedWithItsListAndTakesAnotherByHandle) {
    const std::string folder = TempPath("orvelvpn-win32-own");
    const std::string file = TempPath("orvelvpn-win32-own.txt");
    ::RemoveDirectoryA(folder.c_str());
    auto descriptor =
        platform::SecurityDescriptor::FromSddl("O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)");
    ASSERT_TRUE(descriptor);
    ASSERT_TRUE(platform::CreateDirectoryWithDescriptor(folder, *descriptor)) << ::GetLastError();
    EXPECT_FALSE(platform::CreateDirectoryWithDescriptor(folder, *descriptor));
    EXPECT_EQ(platform::LastError(), platform::kErrorAlreadyExists);

    platform::FileHandle handle = platform::OpenDirectoryForSecurity(folder);
    ASSERT_TRUE(handle.IsValid()) << ::GetLastError();
    EXPECT_TRUE(platform::SetOwnerAndDacl(handle, *descriptor)) << ::GetLastError();
    handle.Close();

    // Only a folder is opened so.
    ::DeleteFileA(file.c_str());
    platform::FileHandle plain = platform::CreateProtectedFileForWrite(file, *descriptor);
    ASSERT_TRUE(plain.IsValid());
    plain.Close();
    EXPECT_FALSE(platform::OpenDirectoryForSecurity(file).IsValid());
    EXPECT_EQ(platform::LastError(), platform::kErrorDirectory);
    ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(file.c_str());
    EXPECT_TRUE(::RemoveDirectoryA(folder.c_str()));
}

TEST(Win32FilesTest, DirectoriesAreCreatedWithTheirParents) {
    const std::string folder = TempPath("orvelvpn-win32-dirs\\a\\b");
    EXPECT_TRUE(platform::CreateDirectories(folder));
    EXPECT_TRUE(platform::CreateDirectories(folder));
    EXPECT_EQ(platform::QueryPathKind(folder), platform::PathKind::kDirectory);
    ::RemoveDirectoryA(folder.c_str());
    ::RemoveDirectoryA(TempPath("orvelvpn-win32-dirs\\a").c_str());
    ::RemoveDirectoryA(TempPath("orvelvpn-win32-dirs").c_str());
}

}  // namespace
