#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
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
    platform::FileHandle file = platform::CreateNewProtectedFile(path, *descriptor);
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
    platform::FileHandle plain = platform::CreateNewProtectedFile(file, *descriptor);
    ASSERT_TRUE(plain.IsValid());
    plain.Close();
    EXPECT_FALSE(platform::OpenDirectoryForSecurity(file).IsValid());
    EXPECT_EQ(platform::LastError(), platform::kErrorDirectory);
    ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(file.c_str());
    EXPECT_TRUE(::RemoveDirectoryA(folder.c_str()));
}

void RemoveFile(const std::string& path) {
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(path.c_str());
}

bool MakeFile(const std::string& path, const char* content) {
    auto descriptor = platform::SecurityDescriptor::FromSddl(kAdminOnly);
    platform::FileHandle file = platform::CreateNewProtectedFile(path, *descriptor);
    std::uint32_t written = 0;
    return file.IsValid() &&
           platform::WriteFileChunk(file, reinterpret_cast<const std::uint8_t*>(content),
                                    static_cast<std::uint32_t>(std::strlen(content)), written) &&
           file.Close();
}

TEST(Win32FilesTest, ANewFileIsNeverOneThatWasThere) {
    const std::string path = TempPath("orvelvpn-win32-new.txt");
    const std::string folder = TempPath("orvelvpn-win32-new-folder");
    RemoveFile(path);
    ::RemoveDirectoryA(folder.c_str());
    ASSERT_TRUE(MakeFile(path, "first"));
    auto descriptor = platform::SecurityDescriptor::FromSddl(kAdminOnly);
    EXPECT_FALSE(platform::CreateNewProtectedFile(path, *descriptor).IsValid());
    EXPECT_EQ(platform::LastError(), platform::kErrorFileExists);
    EXPECT_EQ(platform::ReadWholeFile(path), "first");
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    EXPECT_FALSE(platform::CreateNewProtectedFile(folder, *descriptor).IsValid());
    RemoveFile(path);
    ::RemoveDirectoryA(folder.c_str());
}

// What stands at a path is replaced, renamed or removed as the entry itself.
TEST(Win32FilesTest, EntriesAreReplacedMovedAndRemovedThemselves) {
    const std::string staged = TempPath("orvelvpn-win32-staged.txt");
    const std::string target = TempPath("orvelvpn-win32-target.txt");
    const std::string aside = TempPath("orvelvpn-win32-aside");
    for (const std::string& path : {staged, target}) RemoveFile(path);
    RemoveFile(aside + "\\inside");
    ::RemoveDirectoryA(aside.c_str());

    ASSERT_TRUE(MakeFile(target, "earlier"));
    ASSERT_TRUE(MakeFile(staged, "ours"));
    ASSERT_TRUE(platform::ReplaceFileEntry(staged, target)) << ::GetLastError();
    EXPECT_EQ(platform::ReadWholeFile(target), "ours");
    EXPECT_EQ(platform::QueryPathKind(staged), platform::PathKind::kMissing);

    RemoveFile(target);
    ASSERT_TRUE(::CreateDirectoryA(target.c_str(), nullptr));
    ASSERT_TRUE(MakeFile(target + "\\inside", "x"));
    ASSERT_TRUE(MakeFile(staged, "ours"));
    EXPECT_FALSE(platform::ReplaceFileEntry(staged, target));
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(platform::RemoveEmptyDirectory(target));
    EXPECT_EQ(platform::LastError(), platform::kErrorDirNotEmpty);
    EXPECT_FALSE(platform::MoveEntry(target, staged));
    EXPECT_EQ(platform::LastError(), platform::kErrorAlreadyExists);
    ASSERT_TRUE(platform::MoveEntry(target, aside)) << ::GetLastError();
    EXPECT_EQ(platform::ReadWholeFile(aside + "\\inside"), "x");
    ASSERT_TRUE(::CreateDirectoryA(target.c_str(), nullptr));
    EXPECT_TRUE(platform::RemoveEmptyDirectory(target)) << ::GetLastError();
    EXPECT_EQ(platform::QueryPathKind(target), platform::PathKind::kMissing);

    RemoveFile(staged);
    RemoveFile(aside + "\\inside");
    ::RemoveDirectoryA(aside.c_str());
}

TEST(Win32FilesTest, QueryEntryTellsTheEntryItself) {
    const std::string file = TempPath("orvelvpn-win32-entry.txt");
    const std::string second = TempPath("orvelvpn-win32-entry-second.txt");
    RemoveFile(file);
    RemoveFile(second);
    EXPECT_EQ(platform::QueryEntry(file)->kind, platform::PathKind::kMissing);
    EXPECT_EQ(platform::QueryEntry(file + "\\below")->kind, platform::PathKind::kMissing);
    ASSERT_TRUE(MakeFile(file, "x"));
    auto facts = platform::QueryEntry(file);
    ASSERT_TRUE(facts) << ::GetLastError();
    EXPECT_EQ(facts->kind, platform::PathKind::kRegularFile);
    EXPECT_FALSE(facts->isLink);
    EXPECT_EQ(facts->linkCount, 1u);
    ASSERT_TRUE(::CreateHardLinkA(second.c_str(), file.c_str(), nullptr)) << ::GetLastError();
    EXPECT_EQ(platform::QueryEntry(file)->linkCount, 2u);
    EXPECT_EQ(platform::QueryEntry(TempPath(""))->kind, platform::PathKind::kDirectory);
    EXPECT_TRUE(facts->ownedByServiceOrAdministrators) << "the running account's own";
    RemoveFile(second);
    RemoveFile(file);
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
