// What only the stand-in's data protection has: its key in the host root, and its blobs refused
// when changed (Wine's are not). The round trip is in common/tests/data_protection_test.cpp.

#include "platform/data_protection.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/host/scoped_host_root.h"

namespace {

using platform::host::ScopedHostRoot;

TEST(HostDataProtection, TheKeyIsCreatedOnceForAdministratorsOnly) {
    ScopedHostRoot root;
    ASSERT_TRUE(platform::ProtectData("x", L"wg0"));
    const auto key = root.Path() / "state/data_protection/key";
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    const auto before = std::filesystem::last_write_time(key);
    ASSERT_TRUE(platform::ProtectData("y", L"wg0"));
    EXPECT_EQ(std::filesystem::last_write_time(key), before);
}

TEST(HostDataProtection, RefusesChangedOrForeignBlobs) {
    std::string blob;
    {
        ScopedHostRoot root;
        blob = *platform::ProtectData("configuration", L"wg0");
        for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{9}, blob.size() / 2, blob.size() - 1}) {
            std::string changed = blob;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            EXPECT_FALSE(platform::UnprotectData(changed)) << at;
            EXPECT_EQ(platform::LastError(), platform::kErrorInvalidData) << at;
        }
        EXPECT_FALSE(platform::UnprotectData(blob.substr(0, blob.size() - 1)));
        EXPECT_FALSE(platform::UnprotectData(""));
        EXPECT_FALSE(platform::UnprotectData(std::string("ODP1\xff\xff\xff\x7f", 8)));
    }
    ScopedHostRoot other;  // another machine, another key
    EXPECT_FALSE(platform::UnprotectData(blob));
}

}  // namespace
