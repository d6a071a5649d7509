#include "wireguard_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "wireguard_config_cases.h"
#include "wireguard_config_checks.h"
#include "wireguard_config_generator.h"

namespace wireguard_config_cases {
// Failures name the case instead of dumping its (up to 64 KiB) text.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }
}  // namespace wireguard_config_cases

namespace {

using namespace wireguard_config_cases;
using wireguard_config_checks::CheckRewrite;
using wireguard_config_checks::CheckValidate;

auto CaseName = [](const auto& info) { return info.param.name; };

std::size_t CountLines(std::string_view text, std::string_view line) {
    std::size_t count = 0;
    for (const auto& sectioned : wireguard_config_checks::SectionedLines(text, false)) {
        if (sectioned.text == line) ++count;
    }
    return count;
}

class ValidateWireGuardConfigTest : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateWireGuardConfigTest, AcceptsOnlyFullTunnelsWithoutHooks) {
    // A buffer of exactly the text's size, so that the address sanitizer sees any read past its end.
    const std::vector<char> exact(GetParam().text.begin(), GetParam().text.end());
    const bool accepted = ValidateWireGuardConfig(std::string_view(exact.data(), exact.size()));
    EXPECT_EQ(accepted, GetParam().accepted);
    EXPECT_EQ(CheckValidate(GetParam().text, accepted), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateWireGuardConfigTest, testing::ValuesIn(ValidateCases()), CaseName);

class ReadPeerEndpointPortTest : public testing::TestWithParam<EndpointCase> {};

TEST_P(ReadPeerEndpointPortTest, ReadsTheFirstPeerEndpoint) {
    constexpr std::uint32_t kUntouched = 4242424242;
    std::uint32_t port = kUntouched;
    const bool read = ReadPeerEndpointPort(GetParam().text, port);
    EXPECT_EQ(read, GetParam().port.has_value());
    EXPECT_EQ(port, GetParam().port.value_or(kUntouched));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadPeerEndpointPortTest, testing::ValuesIn(EndpointCases()), CaseName);

class RewriteConfigForStealthTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteConfigForStealthTest, WritesTheRelayLines) {
    const RewriteCase& c = GetParam();
    const std::string untouched = "left as it was";
    std::string output = untouched;
    EXPECT_EQ(RewriteConfigForStealth(c.text, c.localPort, output), c.result);
    EXPECT_EQ(output, c.output.value_or(untouched));
    if (c.output) {
        EXPECT_EQ(CheckRewrite(c.text, c.localPort, c.result, output), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RewriteConfigForStealthTest, testing::ValuesIn(RewriteCases()), CaseName);

TEST(RewriteConfigForStealth, MayWriteOverItsInput) {
    std::string config = kValid;
    std::string separate;
    ASSERT_TRUE(RewriteConfigForStealth(config, 40000, separate));
    ASSERT_TRUE(RewriteConfigForStealth(config, 40000, config));
    EXPECT_EQ(config, separate);
}

TEST(TrimWhitespace, RemovesBlanksCrAndLfAtBothEndsOnly) {
    using namespace std::string_literals;
    const struct {
        std::string input;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"x", "x"},
        {"\r\n\t Endpoint = a:1 \t\r\n", "Endpoint = a:1"},
        {"a \t\r\n b", "a \t\r\n b"},
        {"\va\f", "\va\f"},
        {" \0 "s, "\0"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimWhitespace(c.input), c.trimmed) << testing::PrintToString(c.input);
    }
}

// Over many spellings of an acceptable text whose interface section comes first, the rewrite points
// the peer at the relay, sets exactly one MTU and one keepalive, keeps every other line as it was,
// and gives a text that is accepted again.
TEST(RewriteConfigForStealthProperties, HoldForGeneratedInterfaceFirstTexts) {
    WireGuardConfigGenerator generator(1107);
    std::mt19937 random(51820);
    std::uniform_int_distribution<std::int32_t> ports(1, 65535);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = generator.Next(true);
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_TRUE(ValidateWireGuardConfig(text));
        EXPECT_EQ(CheckValidate(text, true), "");

        const std::int32_t localPort = ports(random);
        std::string rewritten;
        const bool result = RewriteConfigForStealth(text, localPort, rewritten);
        EXPECT_TRUE(result);
        EXPECT_TRUE(ValidateWireGuardConfig(rewritten));
        std::uint32_t port = 0;
        EXPECT_TRUE(ReadPeerEndpointPort(rewritten, port));
        EXPECT_EQ(port, static_cast<std::uint32_t>(localPort));
        EXPECT_EQ(CountLines(rewritten, "MTU = 1280"), 1u);
        EXPECT_EQ(CountLines(rewritten, "PersistentKeepalive = 20"), 1u);
        EXPECT_EQ(CheckRewrite(text, localPort, result, rewritten), "");
    }
}

// With the peer section first, an MTU line can only come from the interface section itself, and
// the rewrite succeeds exactly when there is one.
TEST(RewriteConfigForStealthProperties, HoldForGeneratedPeerFirstTexts) {
    WireGuardConfigGenerator generator(2024);
    for (int i = 0; i < 1000; ++i) {
        const std::string text = generator.Next(false);
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_TRUE(ValidateWireGuardConfig(text));
        EXPECT_EQ(CheckValidate(text, true), "");

        std::string rewritten;
        const bool result = RewriteConfigForStealth(text, 40000, rewritten);
        EXPECT_EQ(result, CountLines(rewritten, "MTU = 1280") == 1);
        EXPECT_EQ(CheckRewrite(text, 40000, result, rewritten), "");
    }
}

}  // namespace
