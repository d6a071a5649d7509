#include "lib/app/app_context.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lib/app/generated_config.h"
#include "testing/owned_asset_table.h"

namespace orvel {
namespace {

class AppContextTest : public ::testing::Test {
protected:
    testing::OwnedAssetTable assets_{{{"/index.html", "<!doctype html>"}}, {"'sha256-a'", "'sha256-b'"}};
    AppContext context_ = BuildAppContext(assets_.table());
};

TEST_F(AppContextTest, IdentityBuildAndBundleSettings) {
    const AppConfig& config = context_.appConfig;
    EXPECT_EQ(config.appName, "OrvelVPN");
    EXPECT_EQ(config.appVersion, "1.0.2");
    EXPECT_EQ(config.bundleIdentifier, "com.orvelvpn.desktop");
    EXPECT_EQ(config.devServerUrl.Href(), "http://127.0.0.1:3001/");
    EXPECT_EQ(config.frontEndDir, "../dist");
    EXPECT_EQ(config.bundleIconFiles,
              (std::vector<std::string>{"icons/icon.ico", "icons/32x32.png", "icons/128x128.png",
                                        "icons/128x128@2x.png", "icons/icon.icns"}));
}

TEST_F(AppContextTest, MainWindowIsFramelessFixedAndCentred) {
    const WindowSettings& w = context_.mainWindow;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "OrvelVPN");
    EXPECT_EQ(w.width, 480);
    EXPECT_EQ(w.height, 760);
    EXPECT_EQ(w.minWidth, 480);
    EXPECT_EQ(w.maxWidth, 480);
    EXPECT_EQ(w.minHeight, 760);
    EXPECT_EQ(w.maxHeight, 760);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.center);
    // Left at the shell's defaults.
    EXPECT_TRUE(w.create && w.visible && w.focus && w.focusable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.shadow);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.alwaysOnTop || w.alwaysOnBottom || w.skipTaskbar);
    EXPECT_FALSE(w.contentProtected || w.useHttpsScheme || w.incognito || w.zoomHotkeysEnabled);
    EXPECT_FALSE(w.browserExtensionsEnabled || w.javascriptDisabled);
    EXPECT_TRUE(w.dragDropEnabled);
    EXPECT_FALSE(w.x.has_value() || w.y.has_value());
}

TEST_F(AppContextTest, PolicyTextIsExact) {
    const std::string expected =
        "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: orvel-asset: https://orvel-asset.localhost; "
        "connect-src 'self' orvel-ipc: http://orvel-ipc.localhost https://" +
        std::string(API_HOST_OF_THIS_BUILD) + "; font-src 'self' data:;";
    EXPECT_EQ(context_.contentSecurityPolicy, expected);
    EXPECT_EQ(context_.shellSchemes.page, "orvel");
    EXPECT_EQ(context_.shellSchemes.commandBridge, "orvel-ipc");
    EXPECT_EQ(context_.shellSchemes.localFiles, "orvel-asset");
}

TEST_F(AppContextTest, PackageInformation) {
    const PackageInfo& package = context_.packageInfo;
    EXPECT_EQ(package.name, "OrvelVPN");
    EXPECT_EQ(package.version, (SemanticVersion{1, 0, 2, "", ""}));
    EXPECT_EQ(package.authors, "you");
    EXPECT_EQ(package.description.size(), 11u);
    EXPECT_EQ(package.internalName, "app");
}

TEST_F(AppContextTest, DefaultIconIsAnOrangeMarkOnATransparentGround) {
    ASSERT_EQ(context_.defaultWindowIcon.size(), 4096u);
    std::size_t opaque = 0, transparent = 0;
    for (std::size_t i = 0; i < 4096; i += 4) {
        const auto* p = &context_.defaultWindowIcon[i];
        if (p[3] == 255) {
            ++opaque;
            EXPECT_GT(p[0], 200) << i;  // orange: strong red, some green, no blue
            EXPECT_LT(p[2], 60) << i;
        }
        if (p[3] == 0) ++transparent;
    }
    EXPECT_GT(opaque, 100u);
    EXPECT_GT(transparent, 100u);
    // The corners lie outside the mark.
    EXPECT_EQ(context_.defaultWindowIcon[3], 0);
    EXPECT_EQ(context_.defaultWindowIcon[4095], 0);
}

TEST_F(AppContextTest, AssetsAreTakenOverWithoutCopying) {
    const AssetTable& given = assets_.table();
    EXPECT_EQ(context_.embeddedAssetTable.entries().data(), given.entries().data());
    EXPECT_EQ(context_.embeddedAssetTable.entries()[0].stored.data(), given.entries()[0].stored.data());
    EXPECT_EQ(context_.embeddedAssetTable.globalScriptHashes().size(), 2u);
}

TEST(AppContextConstants, ThatDoNotParseStopTheBuildOfTheContext) {
    testing::OwnedAssetTable assets({});
    for (const char* version : {"1.0", "1.0.2.0", "01.0.2", "1.0.x", "v1.0.2", "1.0.2-", "1.0.2+", ""}) {
        GeneratedConfig config = kGeneratedConfig;
        config.appVersion = version;
        EXPECT_THROW(BuildAppContextFrom(config, assets.table()), std::runtime_error) << version;
    }
    GeneratedConfig config = kGeneratedConfig;
    config.devServerUrl = "127.0.0.1:3001";
    EXPECT_THROW(BuildAppContextFrom(config, assets.table()), std::runtime_error);
}

TEST(SemanticVersion, PreReleaseAndBuildMetadata) {
    EXPECT_EQ(ParseSemanticVersion("1.0.2"), (SemanticVersion{1, 0, 2, "", ""}));
    EXPECT_EQ(ParseSemanticVersion("10.20.30-rc.1+build.5"), (SemanticVersion{10, 20, 30, "rc.1", "build.5"}));
    EXPECT_EQ(ParseSemanticVersion("0.0.0+007"), (SemanticVersion{0, 0, 0, "", "007"}));
    EXPECT_FALSE(ParseSemanticVersion("1.0.0-01").has_value());
    EXPECT_FALSE(ParseSemanticVersion("1.0.0-a..b").has_value());
    EXPECT_FALSE(ParseSemanticVersion("1.0.99999999999999999999").has_value());
}

}  // namespace
}  // namespace orvel
