// The shell under test: the program's window settings and page permissions, a small page of its own
// and a one-command handler, run with automation allowed so that WebDriver can drive the page.
//
// Started by WebKitWebDriver, which hands it the automation server's address in the environment.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string_view>

#include "shell/run_shell.h"

namespace {

using namespace orvel;

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="fr">
<head><meta charset="UTF-8"><title>OrvelVPN</title><script src="./page.js"></script>
<style>body{margin:0} #title{height:36px;background:#ff7a00} .drag-region{height:30px;background:#9aa8bc}</style></head>
<body><div id="title">OrvelVPN</div><div id="strip" class="drag-region"></div><div id="root"></div></body>
</html>
)";

// The page's own title bar moves the window through the granted command, as the program's page does.
constexpr std::string_view kPageScript = R"(
window.dragAnswers = [];
document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("strip").addEventListener("mousedown", () => { window.stripPressed = true; });
  document.getElementById("title").addEventListener("mousedown", () => {
    window.__ORVEL__.invoke("plugin:window|start_dragging").then(
      (value) => window.dragAnswers.push({ value }), (error) => window.dragAnswers.push({ error }));
  });
});
)";

const std::map<std::string, std::string_view, std::less<>> kFiles{
    {"/index.html", kPage},
    {"/page.js", kPageScript},
};

constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost; font-src 'self' data:;";

// The six grants: window main, local pages only.
constexpr std::array<std::string_view, 6> kGranted{
    "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
    "plugin:window|close",      "plugin:window|minimize",  "plugin:window|start_dragging",
};

PageCallRoute Route(std::string_view command, const PageCallSource& source) {
    if (std::find(kGranted.begin(), kGranted.end(), command) != kGranted.end() && source.windowLabel == "main" &&
        source.localPage)
        return PageCallRoute::kShell;
    return command.starts_with("plugin:") ? PageCallRoute::kRefused : PageCallRoute::kProgram;
}

std::array<std::uint8_t, 32 * 32 * 4> Icon() {
    std::array<std::uint8_t, 32 * 32 * 4> pixels{};
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0xff;
        pixels[i + 1] = 0x7a;
        pixels[i + 3] = 0xff;
    }
    return pixels;
}

// "test_echo" answers its arguments; every other name is unknown.
bool Dispatch(PageCall& call) {
    if (call.command != "test_echo") return false;
    call.respond(CommandResult::Resolve(CommandResult::Value(call.arguments)));
    return true;
}

}  // namespace

int main() {
    static const auto icon = Icon();
    ShellConfig config;
    config.window = {"main", "index.html", "OrvelVPN", 480, 760, 480, 760, 480, 760, false, false, true};
    config.defaultWindowIcon = icon;
    config.appName = "OrvelVPN";
    config.contentSecurityPolicy = std::string(kPolicy);
    config.assets = {
        [](std::string_view key) -> std::optional<std::string> {
            auto found = kFiles.find(key);
            return found == kFiles.end() ? std::nullopt : std::optional<std::string>(found->second);
        },
        [](std::string_view) { return std::vector<std::string>{}; },
    };
    config.route = Route;
    config.refusalText = [](std::string_view command) {
        return "Command " + std::string(command) + " not allowed by ACL";
    };

    std::string failure = RunShell(config, Dispatch, ShellOptions{.allowAutomation = true});
    if (!failure.empty()) {
        std::fprintf(stderr, "window_test_app: %s\n", failure.c_str());
        return 101;
    }
    return 0;
}
