#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/host/file_security.h"
#include "platform/host/ordinary_user.h"
#include "platform/host/scoped_host_root.h"

namespace platform {
namespace {

constexpr const char* kAdminOnly = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr const char* kUsersRead = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)";

TEST(SecurityDescriptorTest, AcceptsDaclTextsAndRefusesOthers) {
    EXPECT_TRUE(SecurityDescriptor::FromSddl(kAdminOnly));
    EXPECT_TRUE(SecurityDescriptor::FromSddl(kUsersRead));
    EXPECT_TRUE(SecurityDescriptor::FromSddl("D:"));
    EXPECT_TRUE(SecurityDescriptor::FromSddl("O:SYD:P(A;OICI;FA;;;SY)(A;;0x1200a9;;;BU)"));
    for (const char* bad :
         {"", "O:SY", "O:XXD:", "O:D:", "D:P(A;;GA;;;SY", "D:(A;;GA;;SY)", "D:(X;;GA;;;SY)", "D:Q(A;;GA;;;SY)"}) {
        EXPECT_FALSE(SecurityDescriptor::FromSddl(bad)) << bad;
    }
}

class HostFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateDirectories("C:\\ProgramData\\OrvelVPN")); }

    static FileHandle Create(const std::string& path, const char* sddl) {
        auto descriptor = SecurityDescriptor::FromSddl(sddl);
        return CreateNewProtectedFile(path, *descriptor);
    }

    host::ScopedHostRoot root_;
    const std::string path_ = "C:\\ProgramData\\OrvelVPN\\file.txt";
};

TEST_F(HostFilesTest, NewFileTakesTheDescriptorAndAttributes) {
    FileHandle file = Create(path_, kUsersRead);
    ASSERT_TRUE(file.IsValid());
    std::uint32_t written = 0;
    ASSERT_TRUE(WriteFileChunk(file, reinterpret_cast<const std::uint8_t*>("abc"), 3, written));
    EXPECT_EQ(written, 3u);
    ASSERT_TRUE(FlushFileBuffers(file));
    ASSERT_TRUE(file.Close());

    auto security = host::ReadRecordedFileSecurity(path_);
    ASSERT_TRUE(security);
    EXPECT_EQ(security->dacl, kUsersRead);
    EXPECT_TRUE(security->hidden);
    EXPECT_TRUE(security->notContentIndexed);
    EXPECT_EQ(security->mode, 0644u);
    EXPECT_EQ(ReadWholeFile(path_), "abc");
}

TEST_F(HostFilesTest, AnythingAlreadyAtThePathIsNeitherOpenedNorChanged) {
    const auto hostPath = root_.DriveC() / "ProgramData/OrvelVPN/file.txt";
    const auto elsewhere = root_.DriveC() / "elsewhere.txt";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a file", [&] { std::ofstream(hostPath) << "old content"; }},
        {"a link to a file", [&] { std::filesystem::create_symlink(elsewhere, hostPath); }},
        {"a dangling link", [&] { std::filesystem::create_symlink(root_.DriveC() / "nothing", hostPath); }},
        {"a folder", [&] { std::filesystem::create_directory(hostPath); }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(hostPath);
        std::ofstream(elsewhere) << "old content";
        ::chmod(elsewhere.c_str(), 0666);
        c.plant();
        EXPECT_FALSE(Create(path_, kAdminOnly).IsValid()) << c.what;
        EXPECT_EQ(LastError(), kErrorFileExists) << c.what;
        EXPECT_EQ(ReadWholeFile("C:\\elsewhere.txt"), "old content") << c.what;
        EXPECT_EQ(std::filesystem::status(elsewhere).permissions(), std::filesystem::perms(0666)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(root_.DriveC() / "nothing")) << c.what;
    }
}

TEST_F(HostFilesTest, SetFileDaclSetsTheListOfAnExistingFile) {
    const auto hostPath = root_.DriveC() / "ProgramData/OrvelVPN/file.txt";
    std::ofstream(hostPath) << "old content";
    ::chmod(hostPath.c_str(), 0666);
    ASSERT_TRUE(SetFileDacl(path_, *SecurityDescriptor::FromSddl(kAdminOnly)));
    auto security = host::ReadRecordedFileSecurity(path_);
    EXPECT_EQ(security->mode, 0600u);
    EXPECT_EQ(security->dacl, kAdminOnly);
}

// What stands at a path is replaced, renamed or removed as the entry itself, never through a link.
TEST_F(HostFilesTest, EntriesAreReplacedMovedAndRemovedThemselves) {
    const auto folder = root_.DriveC() / "ProgramData/OrvelVPN";
    const auto elsewhere = root_.DriveC() / "elsewhere";
    const std::string staged = "C:\\ProgramData\\OrvelVPN\\staged";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "target") << "theirs";

    std::ofstream(folder / "staged") << "ours";
    std::filesystem::create_symlink(elsewhere / "target", folder / "file.txt");
    ASSERT_TRUE(ReplaceFileEntry(staged, path_));
    EXPECT_EQ(ReadWholeFile(path_), "ours");
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "file.txt"));
    EXPECT_EQ(ReadWholeFile("C:\\elsewhere\\target"), "theirs");

    std::ofstream(folder / "staged") << "ours";
    std::filesystem::remove(folder / "file.txt");
    std::filesystem::create_directory(folder / "file.txt");
    EXPECT_FALSE(ReplaceFileEntry(staged, path_));
    EXPECT_EQ(LastError(), kErrorAccessDenied);

    std::ofstream(folder / "file.txt" / "inside") << "x";
    EXPECT_FALSE(RemoveEmptyDirectory(path_));
    EXPECT_EQ(LastError(), kErrorDirNotEmpty);
    EXPECT_FALSE(MoveEntry(path_, staged));
    EXPECT_EQ(LastError(), kErrorAlreadyExists);
    ASSERT_TRUE(MoveEntry(path_, "C:\\ProgramData\\OrvelVPN\\aside"));
    EXPECT_TRUE(std::filesystem::exists(folder / "aside" / "inside"));

    std::filesystem::create_directory_symlink(elsewhere, folder / "file.txt");
    ASSERT_TRUE(RemoveEmptyDirectory(path_));  // the link, though the folder it leads to is not empty
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "file.txt")));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "target"));
    std::filesystem::create_directory(folder / "file.txt");
    EXPECT_TRUE(RemoveEmptyDirectory(path_));
    EXPECT_FALSE(RemoveEmptyDirectory(staged));
    EXPECT_EQ(LastError(), kErrorDirectory);
}

TEST_F(HostFilesTest, QueryEntryTellsTheEntryItselfAndItsOwner) {
    const auto folder = root_.DriveC() / "ProgramData/OrvelVPN";
    const auto elsewhere = root_.DriveC() / "elsewhere.txt";
    std::ofstream(elsewhere) << "x";
    auto facts = [&](const char* name) { return QueryEntry(std::string("C:\\ProgramData\\OrvelVPN\\") + name); };

    EXPECT_EQ(facts("missing")->kind, PathKind::kMissing);
    EXPECT_EQ(facts("missing\\below")->kind, PathKind::kMissing);
    std::ofstream(folder / "own") << "x";
    const auto own = facts("own");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->kind, PathKind::kRegularFile);
    EXPECT_FALSE(own->isLink);
    EXPECT_EQ(own->linkCount, 1u);
    EXPECT_TRUE(own->ownedByServiceOrAdministrators);

    std::filesystem::create_hard_link(elsewhere, folder / "second-name");
    EXPECT_EQ(facts("second-name")->linkCount, 2u);
    std::filesystem::create_symlink(elsewhere, folder / "file-link");
    EXPECT_TRUE(facts("file-link")->isLink);
    EXPECT_EQ(facts("file-link")->kind, PathKind::kRegularFile);
    std::filesystem::create_directory_symlink(root_.DriveC(), folder / "folder-link");
    EXPECT_TRUE(facts("folder-link")->isLink);
    EXPECT_EQ(facts("folder-link")->kind, PathKind::kDirectory);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0666), 0);
    EXPECT_EQ(facts("fifo")->kind, PathKind::kOther);

    ASSERT_EQ(::chown((folder / "own").c_str(), host::kOrdinaryUser, host::kOrdinaryUser), 0);
    EXPECT_FALSE(facts("own")->ownedByServiceOrAdministrators);

    InjectFault("GetSecurityInfo");
    EXPECT_FALSE(facts("own"));
}

TEST_F(HostFilesTest, ShortWriteIsReportedAsFewerBytes) {
    FileHandle file = Create(path_, kAdminOnly);
    InjectFault("WriteFile.short");
    std::uint32_t written = 0;
    ASSERT_TRUE(WriteFileChunk(file, reinterpret_cast<const std::uint8_t*>("abcd"), 4, written));
    EXPECT_EQ(written, 2u);
}

TEST_F(HostFilesTest, QueriesAndDeletion) {
    EXPECT_EQ(QueryPathKind(path_), PathKind::kMissing);
    EXPECT_EQ(QueryPathKind("C:\\ProgramData\\OrvelVPN\\file.txt\\below"), PathKind::kMissing);
    EXPECT_EQ(QueryPathKind("C:\\ProgramData\\OrvelVPN"), PathKind::kDirectory);
    Create(path_, kAdminOnly);
    EXPECT_EQ(QueryPathKind(path_), PathKind::kRegularFile);
    EXPECT_TRUE(DeleteFileAtPath(path_));
    EXPECT_FALSE(DeleteFileAtPath(path_));
    EXPECT_EQ(LastError(), kErrorFileNotFound);
    EXPECT_FALSE(DeleteFileAtPath("C:\\ProgramData\\OrvelVPN"));
    EXPECT_FALSE(ReadWholeFile(path_));
}

TEST_F(HostFilesTest, ReadFileUpToStopsAtItsLimitAndReadsOnlyRegularFiles) {
    std::ofstream(root_.DriveC() / "ProgramData/OrvelVPN/file.txt") << "abcdef";
    EXPECT_EQ(ReadFileUpTo(path_, 4), "abcd");
    EXPECT_EQ(ReadFileUpTo(path_, 0), "");
    EXPECT_EQ(ReadFileUpTo(path_, 100), "abcdef");
    EXPECT_FALSE(ReadFileUpTo("C:\\ProgramData\\OrvelVPN", 100));
    const auto fifo = root_.DriveC() / "ProgramData/OrvelVPN/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_FALSE(ReadFileUpTo("C:\\ProgramData\\OrvelVPN\\fifo", 100));  // and does not wait for a writer
}

TEST_F(HostFilesTest, MissingFolderFailsTheCreate) {
    EXPECT_FALSE(Create("C:\\ProgramData\\Missing\\file.txt", kAdminOnly).IsValid());
    EXPECT_EQ(LastError(), kErrorPathNotFound);
}

}  // namespace
}  // namespace platform
