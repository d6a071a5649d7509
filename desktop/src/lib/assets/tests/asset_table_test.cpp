#include "lib/assets/asset_table.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/owned_asset_table.h"

namespace orvel {
namespace {

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class AssetTableTest : public ::testing::Test {
protected:
    testing::OwnedAssetTable owned_{{{"/index.html", "<!doctype html><div id=root></div>"},
                                     {"/assets/app.css", "body{margin:0}"},
                                     {"/empty.txt", ""}},
                                    {"'sha256-one'", "'sha256-two'"},
                                    {{"/index.html", {}}, {"/other.html", {"'sha256-inline'"}}}};
    const AssetTable& table_ = owned_.table();
};

TEST_F(AssetTableTest, GetAnswersTheDecompressedFileForAnExactKeyOnly) {
    EXPECT_EQ(Text(*table_.get("/index.html")), "<!doctype html><div id=root></div>");
    EXPECT_EQ(Text(*table_.get("/assets/app.css")), "body{margin:0}");
    EXPECT_EQ(Text(*table_.get("/empty.txt")), "");
    for (const char* missing : {"/INDEX.html", "index.html", "/index.html ", "/assets//app.css", "/", ""}) {
        EXPECT_FALSE(table_.get(missing).has_value()) << missing;
    }
}

TEST_F(AssetTableTest, IteratesInTableOrder) {
    ASSERT_EQ(table_.entries().size(), 3u);
    EXPECT_EQ(table_.entries()[0].key, "/index.html");
    EXPECT_EQ(table_.entries()[2].key, "/empty.txt");
}

TEST_F(AssetTableTest, ScriptHashesAreTheGlobalOnesThenThePagesOwn) {
    using Hashes = std::vector<std::string_view>;
    EXPECT_EQ(table_.scriptHashes("/index.html"), (Hashes{"'sha256-one'", "'sha256-two'"}));
    EXPECT_EQ(table_.scriptHashes("/other.html"), (Hashes{"'sha256-one'", "'sha256-two'", "'sha256-inline'"}));
    EXPECT_EQ(table_.scriptHashes("/absent.html"), (Hashes{"'sha256-one'", "'sha256-two'"}));
}

TEST(BrotliStream, TruncatedCorruptOrTrailingBytesDoNotDecompress) {
    const std::vector<std::uint8_t> stream = testing::CompressBrotli(std::string(5000, 'x') + "end");
    ASSERT_TRUE(DecompressBrotli(stream).has_value());
    EXPECT_FALSE(DecompressBrotli(std::span(stream).first(stream.size() - 1)).has_value());
    std::vector<std::uint8_t> trailing = stream;
    trailing.push_back(0);
    EXPECT_FALSE(DecompressBrotli(trailing).has_value());
    EXPECT_FALSE(DecompressBrotli(std::vector<std::uint8_t>{0xff, 0xff, 0xff}).has_value());
}

}  // namespace
}  // namespace orvel
