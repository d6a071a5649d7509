// The program's own table as the build made it, served through the shell's rules.
#include "lib/assets/embedded_asset_table.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "lib/app/app_context.h"
#include "shell/injected_scripts.h"
#include "shell/page_serving.h"

namespace orvel {
namespace {

const char* const kKeys[] = {
    "/assets/dist-js-7tk2K0Am.js",
    "/assets/index-B-ho0ldM.js",
    "/assets/index-DuFuJXdh.css",
    "/flags/au.svg",
    "/flags/de.svg",
    "/flags/gb.svg",
    "/flags/in.svg",
    "/flags/jp.svg",
    "/flags/sg.svg",
    "/flags/us.svg",
    "/fonts/BauhausBernard1926-Black.ttf",
    "/fonts/GentleHearts-Regular.ttf",
    "/fonts/KidsMagazine.ttf",
    "/fonts/MaterialSymbolsRounded.ttf",
    "/fonts/MotterCorpusStd-Regular.ttf",
    "/icon-circle.png",
    "/icon-rounded.png",
    "/icon.ico",
    "/icon.png",
    "/icons/orvel-vpn.png",
    "/illustrations/branch-leaves.svg",
    "/illustrations/cable-qvpn.svg",
    "/illustrations/dashboard_character_connected.png",
    "/illustrations/dashboard_character_disconnected.png",
    "/illustrations/globe-orvel.svg",
    "/illustrations/illu_crypto.jpg",
    "/illustrations/illu_crypto.png",
    "/illustrations/illu_multidevice.png",
    "/illustrations/illu_security.png",
    "/illustrations/illu_server.png",
    "/illustrations/illu_zerolog.png",
    "/illustrations/key-activation.png",
    "/illustrations/leaf-mini.svg",
    "/illustrations/petal-cluster.svg",
    "/illustrations/settings_gear.png",
    "/illustrations/splash-clay.svg",
    "/index.html",
    "/key-illustration.jpg",
    "/logo-transparent.png",
    "/logo.png",
    "/splash-logo-custom.png",
    "/splash-logo.png",
};

const std::vector<std::vector<std::string_view>> kSameBytes = {
    {"/icon.png", "/icons/orvel-vpn.png", "/logo.png", "/splash-logo.png", "/splash-logo-custom.png"},
    {"/illustrations/dashboard_character_connected.png", "/illustrations/illu_security.png"},
    {"/illustrations/dashboard_character_disconnected.png", "/illustrations/illu_crypto.png"},
    {"/illustrations/illu_server.png", "/illustrations/settings_gear.png"},
    {"/illustrations/illu_crypto.jpg", "/key-illustration.jpg"},
};

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class EmbeddedAssetTableTest : public ::testing::Test {
protected:
    const AssetTable& table_ = EmbeddedAssetTable();
    const std::string policy_ = BuildAppContext(table_).contentSecurityPolicy;

    std::string Page() const { return Text(*table_.get("/index.html")); }
    ServedFile Serve(std::string_view path) const {
        std::optional<ServedFile> file = ServePageFile(table_, path, policy_);
        EXPECT_TRUE(file.has_value()) << path;
        return file ? std::move(*file) : ServedFile{};
    }
};

TEST_F(EmbeddedAssetTableTest, HoldsExactlyTheFortyTwoKeysInOrderAndFindsEach) {
    ASSERT_EQ(table_.entries().size(), std::size(kKeys));
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        EXPECT_EQ(table_.entries()[i].key, kKeys[i]);
        const AssetEntry* entry = table_.find(kKeys[i]);
        ASSERT_NE(entry, nullptr) << kKeys[i];
        EXPECT_EQ(entry, &table_.entries()[i]);
        std::optional<std::vector<std::uint8_t>> bytes = table_.get(kKeys[i]);
        ASSERT_TRUE(bytes.has_value()) << kKeys[i];
        EXPECT_FALSE(bytes->empty()) << kKeys[i];
    }
}

TEST_F(EmbeddedAssetTableTest, FindsNoKeyInOtherLetterCaseOrSpelling) {
    for (const char* missing : {"/Index.html", "/INDEX.HTML", "/Logo.png", "/flags/DE.svg", "/assets/index-b-ho0ldm.js",
                                "index.html", "/index.html/", "//index.html", "/", "", "/index.htm"}) {
        EXPECT_EQ(table_.find(missing), nullptr) << missing;
    }
}

TEST_F(EmbeddedAssetTableTest, AnyPathThatNamesNoFileIsAnsweredWithThePage) {
    const std::string page = Page();
    for (const char* path :
         {"/", "", "/index.html", "/index", "/Index.html", "/LOGO.PNG", "/dashboard", "/no/such/file.js"}) {
        const ServedFile file = Serve(path);
        EXPECT_EQ(file.key, "/index.html") << path;
        EXPECT_EQ(Text(file.body), page) << path;
        EXPECT_EQ(file.mediaType, "text/html") << path;
    }
}

TEST_F(EmbeddedAssetTableTest, SameBytesGroupsDecodeAlikeAndAreStoredOnce) {
    std::set<const std::uint8_t*> groupStreams;
    for (const auto& group : kSameBytes) {
        const AssetEntry* first = table_.find(group[0]);
        ASSERT_NE(first, nullptr);
        groupStreams.insert(first->stored.data());
        for (std::string_view key : group) {
            const AssetEntry* entry = table_.find(key);
            ASSERT_NE(entry, nullptr) << key;
            EXPECT_EQ(entry->stored.data(), first->stored.data()) << key;
            EXPECT_EQ(entry->stored.size(), first->stored.size()) << key;
            EXPECT_EQ(*table_.get(key), *table_.get(group[0])) << key;
        }
    }
    EXPECT_EQ(groupStreams.size(), kSameBytes.size());
    // Every other key has bytes of its own.
    std::map<const std::uint8_t*, int> uses;
    for (const AssetEntry& entry : table_.entries()) ++uses[entry.stored.data()];
    EXPECT_EQ(uses.size(), std::size(kKeys) - (5 - 1) - 4 * (2 - 1));
}

TEST_F(EmbeddedAssetTableTest, MediaTypesComeFromContentThenExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-B-ho0ldM.js", "text/javascript"},
        {"/assets/dist-js-7tk2K0Am.js", "text/javascript"},
        {"/assets/index-DuFuJXdh.css", "text/css"},
        {"/flags/jp.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/illustrations/illu_zerolog.png", "image/png"},
        {"/illustrations/key-activation.png", "image/jpeg"},
        {"/key-illustration.jpg", "image/jpeg"},
        {"/icon.ico", "image/vnd.microsoft.icon"},
        {"/fonts/MaterialSymbolsRounded.ttf", "font/ttf"},
        {"/fonts/BauhausBernard1926-Black.ttf", "font/ttf"},
    };
    for (const auto& [key, mediaType] : cases) {
        const ServedFile file = Serve(key);
        EXPECT_EQ(file.key, key);
        EXPECT_EQ(file.mediaType, mediaType) << key;
        EXPECT_EQ(file.contentSecurityPolicy.empty(), std::string_view(mediaType) != "text/html") << key;
    }
}

TEST_F(EmbeddedAssetTableTest, ThePageCarriesThePolicyWithBothInjectedScriptHashes) {
    ASSERT_EQ(table_.globalScriptHashes().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(table_.globalScriptHashes()[i], kInjectedScriptHashes[i]);
    ASSERT_EQ(table_.pageHashLists().size(), 1u);
    EXPECT_EQ(table_.pageHashLists()[0].page, "/index.html");
    EXPECT_TRUE(table_.pageHashLists()[0].hashes.empty());

    const ServedFile page = Serve("/");
    const std::vector<std::string_view> hashes(kInjectedScriptHashes.begin(), kInjectedScriptHashes.end());
    EXPECT_EQ(page.contentSecurityPolicy, PolicyWithScriptSources(policy_, hashes));
    const std::size_t scriptSrc = page.contentSecurityPolicy.find("script-src ");
    ASSERT_NE(scriptSrc, std::string::npos);
    const std::string directive =
        page.contentSecurityPolicy.substr(scriptSrc, page.contentSecurityPolicy.find(';', scriptSrc) - scriptSrc);
    for (std::string_view hash : hashes) EXPECT_NE(directive.find(hash), std::string::npos) << directive;
}

TEST_F(EmbeddedAssetTableTest, ThePageDocumentIsTheOneTheWindowExpects) {
    const std::string page = Page();
    const char* const inOrder[] = {
        "<!doctype html>",
        "<html lang=\"fr\">",
        "<meta charset=\"UTF-8\"",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"",
        "<title>OrvelVPN</title>",
        "<link rel=\"icon\" type=\"image/png\" href=\"./icon.png\"",
        "rel=\"preconnect\"",
        "rel=\"preconnect\"",
        "/css2?family=Inter:wght@400;500;600;700;800&display=swap",
        "/css2?family=JetBrains+Mono:wght@500;700&display=swap",
        "<script type=\"module\" crossorigin src=\"./assets/index-B-ho0ldM.js\"></script>",
        "<link rel=\"stylesheet\" crossorigin href=\"./assets/index-DuFuJXdh.css\">",
        "<div id=\"root\"></div>",
    };
    std::size_t at = 0;
    for (const char* part : inOrder) {
        const std::size_t found = page.find(part, at);
        ASSERT_NE(found, std::string::npos) << part;
        at = found + 1;
    }
    // No inline script or style: every script element names its file, and there is no style element.
    EXPECT_EQ(page.find("<style"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("modulepreload"), std::string::npos);
}

}  // namespace
}  // namespace orvel
