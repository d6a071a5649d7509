#include "shell/page_serving.h"

#include <gtest/gtest.h>

#include "testing/owned_asset_table.h"

namespace orvel {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kJpeg = "\xff\xd8\xff\xe0 jfif";

const testing::OwnedAssetTable kFiles{
    {
        {"/index.html", "<!doctype html>page"},
        {"/about.html", "<!doctype html>about"},
        {"/docs/index.html", "<!doctype html>docs"},
        {"/logo.png", kPng},
        {"/photo.png", kJpeg},
        {"/app.js", "console.log(1)"},
        {"/style.css", "body{}"},
        {"/flag.svg", "<svg/>"},
        {"/font.ttf", std::string("\0\1\0\0glyphs", 10)},
    },
    {"'sha256-one'", "'sha256-two'"},
    {{"/about.html", {"'sha256-own'"}}},
};
const AssetTable& kTable = kFiles.table();

constexpr std::string_view kPolicy = "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline';";

TEST(PageServingTest, PathFindsTheFirstEntryOfTheFallbackChain) {
    struct Case {
        std::string_view path;
        std::string_view key;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"/index.html", "/index.html"},
             {"/", "/index.html"},
             {"", "/index.html"},
             {"/about", "/about.html"},
             {"/docs", "/docs/index.html"},
             {"/logo.png", "/logo.png"},
             {"/LOGO.png", "/index.html"},  // exact keys only: other letter case is no file
             {"/logo.png/", "/index.html"},
             {"/no/such/route", "/index.html"},
         }) {
        std::optional<ServedFile> file = ServePageFile(kTable, c.path, kPolicy);
        ASSERT_TRUE(file) << c.path;
        EXPECT_EQ(file->key, c.key) << c.path;
    }
    const testing::OwnedAssetTable withoutPage{{{"/app.js", "x"}}};
    EXPECT_FALSE(ServePageFile(withoutPage.table(), "/other", kPolicy)) << "no page document at all";
}

TEST(PageServingTest, PageAddressesHoweverTheOriginIsSpelled) {
    constexpr std::string_view kOrigin = "orvel://localhost";
    struct Case {
        std::string_view address;
        bool page;
        std::optional<std::string> withPath;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"orvel://localhost", true, "orvel://localhost/"},
             {"orvel://localhost?x=1", true, "orvel://localhost/?x=1"},
             {"orvel://localhost#top", true, "orvel://localhost/#top"},
             {"orvel://localhost/", true, std::nullopt},
             {"orvel://localhost/index.html", true, std::nullopt},
             {"orvel://localhost.evil/", false, std::nullopt},
             {"orvel://localhost:80/", false, std::nullopt},
             {"orvel://localhostx", false, std::nullopt},
             {"orvel://other/", false, std::nullopt},
             {"https://localhost/", false, std::nullopt},
             {"", false, std::nullopt},
         }) {
        EXPECT_EQ(IsPageAddress(c.address, kOrigin), c.page) << c.address;
        EXPECT_EQ(WithPagePath(c.address, kOrigin), c.withPath) << c.address;
    }
}

TEST(PageServingTest, MediaTypeFromContentFirstThenFromExtension) {
    struct Case {
        std::string_view path;
        std::string_view mediaType;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"/index.html", "text/html"},
             {"/logo.png", "image/png"},
             {"/photo.png", "image/jpeg"},  // JPEG data under a .png name
             {"/app.js", "text/javascript"},
             {"/style.css", "text/css"},
             {"/flag.svg", "image/svg+xml"},
             {"/font.ttf", "font/ttf"},
         }) {
        EXPECT_EQ(ServePageFile(kTable, c.path, kPolicy)->mediaType, c.mediaType) << c.path;
    }
    EXPECT_EQ(MediaTypeOf("/data.bin", "plain"), "application/octet-stream");
    EXPECT_EQ(MediaTypeOf("/x", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), "image/webp");
    EXPECT_EQ(MediaTypeOf("/x", std::string("WEBP", 4)), "application/octet-stream");
}

TEST(PageServingTest, HtmlFilesCarryThePolicyWithTheirScriptHashes) {
    EXPECT_EQ(ServePageFile(kTable, "/", kPolicy)->contentSecurityPolicy,
              "default-src 'none'; script-src 'self' 'sha256-one' 'sha256-two'; style-src 'self' 'unsafe-inline';");
    EXPECT_EQ(ServePageFile(kTable, "/about", kPolicy)->contentSecurityPolicy,
              "default-src 'none'; script-src 'self' 'sha256-one' 'sha256-two' 'sha256-own'; style-src 'self' "
              "'unsafe-inline';");
    EXPECT_EQ(ServePageFile(kTable, "/app.js", kPolicy)->contentSecurityPolicy, "");
}

TEST(PageServingTest, ScriptSourcesJoinOnlyTheScriptSrcDirective) {
    const std::vector<std::string_view> hashes{"'sha256-a'"};
    EXPECT_EQ(PolicyWithScriptSources("script-src 'self';", hashes), "script-src 'self' 'sha256-a';");
    EXPECT_EQ(PolicyWithScriptSources("script-src-elem 'self'; script-src 'none'", hashes),
              "script-src-elem 'self'; script-src 'none' 'sha256-a'");
    EXPECT_EQ(PolicyWithScriptSources("default-src 'none';", hashes), "default-src 'none';");
    EXPECT_EQ(PolicyWithScriptSources("script-src 'self';", {}), "script-src 'self';");
}

}  // namespace
}  // namespace orvel
