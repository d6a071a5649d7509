#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/host/file_security.h"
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
        return CreateProtectedFileForWrite(path, *descriptor);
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

TEST_F(HostFilesTest, ExistingFileKeepsItsListUntilSetExplicitly) {
    const auto hostPath = root_.DriveC() / "ProgramData/OrvelVPN/file.txt";
    std::ofstream(hostPath) << "old content";
    ::chmod(hostPath.c_str(), 0666);

    FileHandle file = Create(path_, kAdminOnly);
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(host::ReadRecordedFileSecurity(path_)->mode, 0666u);
    EXPECT_EQ(ReadWholeFile(path_), "");  // truncated

    ASSERT_TRUE(SetFileDacl(path_, *SecurityDescriptor::FromSddl(kAdminOnly)));
    auto security = host::ReadRecordedFileSecurity(path_);
    EXPECT_EQ(security->mode, 0600u);
    EXPECT_EQ(security->dacl, kAdminOnly);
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
