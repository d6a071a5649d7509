// Winsock through the seam. Built for both backends, so the stand-in is held to what Windows does.

#include "platform/sockets.h"

#include <gtest/gtest.h>

#include "platform/win32_error.h"

namespace {

class SocketsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::StartSockets(), 0); }
    void TearDown() override { platform::CleanupSockets(); }
};

TEST_F(SocketsTest, ResolvesIpv4AddressesWithTheServiceAsPort) {
    struct Case {
        const char* host;
        platform::Ipv4Address address;
    };
    for (const Case& c : {Case{"203.0.113.9", {203, 0, 113, 9}}, Case{"localhost", platform::kLoopbackAddress}}) {
        const auto answer = platform::ResolveIpv4Tcp(c.host, "8443");
        ASSERT_TRUE(answer) << c.host << ": " << platform::LastError();
        EXPECT_EQ(answer->addressLength, 16u) << c.host;
        EXPECT_EQ(answer->address, (platform::Ipv4SocketAddress{c.address, 8443})) << c.host;
    }
    EXPECT_FALSE(platform::ResolveIpv4Tcp("does-not-exist.invalid", "443"));
}

TEST_F(SocketsTest, ABoundLoopbackPortRefusesASecondBindUntilReleased) {
    platform::Socket first = platform::OpenUdpSocket();
    ASSERT_TRUE(first.IsValid());
    ASSERT_EQ(platform::BindToLoopback(first, 0), 0);
    const auto port = platform::LocalPort(first);
    ASSERT_TRUE(port);
    EXPECT_GT(*port, 0);

    platform::Socket second = platform::OpenUdpSocket();
    EXPECT_EQ(platform::BindToLoopback(second, *port), static_cast<int>(platform::kWsaErrorAddressInUse));
    EXPECT_TRUE(first.Close());
    EXPECT_FALSE(first.Close());
    platform::Socket third = platform::OpenUdpSocket();
    EXPECT_EQ(platform::BindToLoopback(third, *port), 0);
    EXPECT_EQ(platform::LocalPort(third), port);
}

TEST_F(SocketsTest, FormatsAddressesInDottedDecimal) {
    EXPECT_EQ(platform::FormatIpv4Address({203, 0, 113, 9}), "203.0.113.9");
    EXPECT_EQ(platform::FormatIpv4Address({0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(platform::FormatIpv4Address({255, 255, 255, 255}), "255.255.255.255");
}

}  // namespace
