// What another, unprivileged account planted in the data directory before the service's first start,
// when ProgramData still let anyone create entries there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/host/ordinary_user.h"
#include "tunnel_fixture.h"

namespace {

using platform::host::AsOrdinaryUser;

bool Write(const std::filesystem::path& file, const std::string& content) {
    return std::ofstream(file, std::ios::binary | std::ios::trunc).write(content.data(), content.size()).good();
}

// Whether the ordinary user can still rewrite the file (or its list, and then the file).
bool UserCanChange(const std::filesystem::path& file) {
    return AsOrdinaryUser([&] { return ::open(file.c_str(), O_WRONLY) >= 0 || ::chmod(file.c_str(), 0666) == 0; });
}

uid_t OwnerOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

void PlantStateFiles(const HostRootDirectory& root) {
    const auto data = root.DataDirectory();
    platform::host::OpenToEveryone(root.Path(), data);
    platform::host::OpenToEveryone(root.Path(), data / "bin");
    // The installed engine program becomes one of the user's, which the user could swap for any other.
    std::filesystem::remove(data / "bin/wireguard.exe");
    ASSERT_TRUE(AsOrdinaryUser([&] {
        return std::filesystem::create_directory(data / "active_stealth.txt") &&
               Write(data / "ipc.token", std::string(64, 'a')) && Write(data / "wg0.conf.dpapi", "theirs") &&
               Write(data / "active_profile.txt", "their-profile") && Write(data / "bin/wireguard.exe", "theirs");
    }));
}

TEST(TunnelPlantsTest, StateFilesPlantedBeforeTheFirstStartAreTheServicesAfterIt) {
    TunnelFixture tunnel(TunnelFixture::Doubles{}, false, PlantStateFiles);
    const auto data = tunnel.Root().DataDirectory();

    // The token file is the service's own, which the user may read and not rewrite.
    EXPECT_EQ(OwnerOf(data / "ipc.token"), ::geteuid());
    EXPECT_FALSE(UserCanChange(data / "ipc.token"));
    EXPECT_TRUE(AsOrdinaryUser([&] { return std::ifstream(data / "ipc.token").good(); }));
    // Neither the user's profile nor the folder in the marker's place survives the start.
    EXPECT_FALSE(tunnel.DataFileExists("active_stealth.txt"));
    EXPECT_FALSE(tunnel.DataFileExists("active_profile.txt"));
    EXPECT_EQ(tunnel.Status().ByteSizeLong(), 0u) << "no tunnel, no profile";
    // No engine program of the user's is left for the fail-closed policy to permit.
    EXPECT_NE(OwnerOf(data / "bin/wireguard.exe"), platform::host::kOrdinaryUser);

    ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
    for (int i = 0; i < 2; ++i) {
        const orvelvpn::StatusResponse status = tunnel.Status();
        EXPECT_EQ(status.current_state(), orvelvpn::CONNECTED) << i;
        EXPECT_EQ(status.active_profile_id(), kProfileId) << i;
    }
    EXPECT_TRUE(tunnel.EngineTunnelRunning());
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
    for (const char* file : {"wg0.conf.dpapi", "active_profile.txt"}) {
        EXPECT_EQ(OwnerOf(data / file), ::geteuid()) << file;
        EXPECT_FALSE(UserCanChange(data / file)) << file;
    }

    // A restarted service reports the service's own profile, not one the user wrote.
    tunnel.KillAndRestartDaemon();
    EXPECT_EQ(tunnel.Status().active_profile_id(), kProfileId);
}

}  // namespace
