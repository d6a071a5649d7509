// The six vault commands when no Secret Service can be reached (ctest gives this program a session
// bus address where nothing listens): has_device_credential answers false, the others their texts.

#include <gtest/gtest.h>

#include <string>

#include "lib/commands.h"
#include "testing/command_runner.h"

namespace {

using orvel::testing::Shown;

TEST(VaultWithoutStore, AnswersItsTexts) {
    orvel::Runtime runtime(2, 2);
    const std::string token = "8d3f0c2b9a7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c";
    const std::string profile = "2f7a6d5c-8b1e-4c3a-9d2f-1e0b7c6a5d4e";
    EXPECT_EQ(Shown(orvel::testing::Run(runtime, orvel::has_device_credential(runtime))), "false");
    EXPECT_EQ(Shown(orvel::testing::Run(
                  runtime, orvel::store_device_credential(runtime, orvel::SecretText(std::string(token))))),
              "rejected: Impossible de protéger le jeton dans le coffre-fort système");
    EXPECT_EQ(Shown(orvel::testing::Run(runtime,
                                        orvel::store_device_credential(runtime, orvel::SecretText(std::string("x"))))),
              "rejected: Jeton d’appareil invalide");
    EXPECT_EQ(Shown(orvel::testing::Run(runtime, orvel::clear_device_credential(runtime))),
              "rejected: Impossible de supprimer le jeton du coffre-fort système");
    EXPECT_EQ(Shown(orvel::testing::Run(runtime, orvel::store_remote_profile_id(runtime, profile))),
              "rejected: Impossible de protéger le profil VPN dans le coffre-fort système");
    EXPECT_EQ(Shown(orvel::testing::Run(runtime, orvel::load_remote_profile_id(runtime))),
              "rejected: Impossible de lire le profil VPN du coffre-fort système");
    EXPECT_EQ(Shown(orvel::testing::Run(runtime, orvel::clear_remote_profile_id(runtime, profile))),
              "rejected: Impossible de lire le profil VPN du coffre-fort système");
    EXPECT_EQ(Shown(orvel::testing::Run(runtime, orvel::clear_remote_profile_id(runtime, "x"))),
              "rejected: Identifiant de profil invalide");
}

}  // namespace
