// What `wg setconf` gets of a configuration, and what the real engine applies itself.

#include "userspace_configuration.h"

#include <gtest/gtest.h>

namespace engine_double {
namespace {

TEST(UserspaceConfigurationTest, WgQuickKeysOfTheInterfaceAreTakenOut) {
    struct Case {
        const char* what;
        const char* configuration;
        const char* setconf;
        std::vector<std::string> addresses;
        const char* mtu;
    };
    const Case cases[] = {
        {"as issued",
         "[Interface]\nPrivateKey = k=\nAddress = 10.64.0.2/32\nDNS = 10.64.0.1\n[Peer]\nPublicKey = p=\n"
         "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 172.31.255.2:51820\n",
         "[Interface]\nPrivateKey = k=\n[Peer]\nPublicKey = p=\nAllowedIPs = 0.0.0.0/0, ::/0\n"
         "Endpoint = 172.31.255.2:51820\n",
         {"10.64.0.2/32"},
         ""},
        {"rewritten for the relay, CR-LF, indented, two address lines of two items",
         "[Interface]\r\n  Address=10.64.0.2/32 ,fd00::2/128\r\nAddress = 10.65.0.2/32\r\nPrivateKey = k=\r\n"
         "MTU = 1280\r\nTable = off\r\nSaveConfig = true\r\n[Peer]\r\nPublicKey = p=\r\n",
         "[Interface]\r\nPrivateKey = k=\r\n[Peer]\r\nPublicKey = p=\r\n",
         {"10.64.0.2/32", "fd00::2/128", "10.65.0.2/32"},
         "1280"},
        {"the same keys elsewhere stay: in the peer section, in a comment",
         "# Address = 10.0.0.1/32\n[Interface]\n# MTU = 9000\nPrivateKey = k=\n[Peer]\nAddress = 10.9.9.9/32\n",
         "# Address = 10.0.0.1/32\n[Interface]\n# MTU = 9000\nPrivateKey = k=\n[Peer]\nAddress = 10.9.9.9/32\n",
         {},
         ""},
        {"hooks go, a last line without its line end stays",
         "[Interface]\nPostUp = touch /x\nPreDown = rm /x\nPrivateKey = k=",
         "[Interface]\nPrivateKey = k=\n",
         {},
         ""},
    };
    for (const Case& c : cases) {
        const UserspaceConfiguration split = SplitForUserspace(c.configuration);
        EXPECT_EQ(split.setconf, c.setconf) << c.what;
        EXPECT_EQ(split.addresses, c.addresses) << c.what;
        EXPECT_EQ(split.mtu, c.mtu) << c.what;
    }
}

}  // namespace
}  // namespace engine_double
