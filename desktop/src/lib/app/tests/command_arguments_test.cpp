// The argument reader's secret rule: the secret leaves the call's arguments, so the answered holder is
// the only one, and its refusals read as the plain string rule's.

#include "lib/app/command_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

TEST(ArgumentReaderTest, ASecretIsMovedOutOfTheArgumentsAndOtherKeysStay) {
    const std::string config(200, 'k');  // beyond any short-string buffer
    nlohmann::json arguments = {{"wireguardConfig", config}, {"profileId", "p"}};
    ArgumentReader reader("vpn_connect", arguments);

    Decoded<SecretText> secret = reader.Secret("wireguardConfig");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->text(), config);
    EXPECT_EQ(arguments["wireguardConfig"], "");
    EXPECT_EQ(arguments["profileId"], "p");
    EXPECT_EQ(*reader.String("profileId"), "p");
}

TEST(ArgumentReaderTest, ASecretIsRefusedAsAStringWouldBe) {
    nlohmann::json arguments = {{"token", 1234}, {"other", nullptr}};
    ArgumentReader reader("store_device_credential", arguments);
    for (const char* key : {"token", "other", "absent"}) {
        const Decoded<std::string> plain = reader.String(key);
        const Decoded<SecretText> secret = reader.Secret(key);
        ASSERT_FALSE(plain) << key;
        ASSERT_FALSE(secret) << key;
        EXPECT_EQ(secret.error().text, plain.error().text) << key;
    }
    EXPECT_EQ(arguments["token"], 1234);  // a refused value is left where it was
}

}  // namespace
}  // namespace orvel
