// The program's shell under test: the real application context (window, policy, permissions, icon)
// with a small page of its own, the real dispatcher with two small command bodies, and automation
// allowed so that WebDriver can drive the page. WebKitWebDriver starts it and hands it the
// automation server's address in the environment.

#include <memory>
#include <string>
#include <vector>

#include "lib/app/app_context.h"
#include "lib/app/dispatch_command.h"
#include "testing/owned_asset_table.h"
#include "shell/injected_scripts.h"
#include "shell/shell_builder.h"

namespace {

using namespace orvel;

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="fr">
<head><meta charset="UTF-8"><title>OrvelVPN</title><script src="/page.js"></script>
<script>window.inlineScriptRan = true;</script>
<style>body{margin:0} #title{height:36px;background:#ff7a00} .drag-region{height:30px;background:#9aa8bc}</style>
</head>
<body><div id="title">OrvelVPN</div><div id="strip" class="drag-region"></div><div id="root"></div></body>
</html>
)";

// The title bar moves the window through the granted command, as the program's page does; the strip
// below it is a drag region of the style sheet's kind, moved by the shell's injected script. The
// policy lets the page's own file run and blocks the inline script.
constexpr std::string_view kPageScript = R"(
window.dragAnswers = [];
window.violations = [];
document.addEventListener("securitypolicyviolation", (event) => window.violations.push(event.effectiveDirective));
document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("strip").addEventListener("mousedown", () => { window.stripPressed = true; });
  document.getElementById("title").addEventListener("mousedown", () => {
    window.__ORVEL__.invoke("plugin:window|start_dragging").then(
      (value) => window.dragAnswers.push({ value }), (error) => window.dragAnswers.push({ error }));
  });
});
)";

// Two bodies in place of the credential store's: one hands its decoded argument back, one answers true.
asio::awaitable<CommandResult> EchoProfileId(Runtime&, std::string profileId) {
    co_return CommandResult::Resolve(profileId);
}

asio::awaitable<CommandResult> HasCredential(Runtime&) { co_return CommandResult::Resolve(true); }

}  // namespace

int main() {
    const std::vector<std::string> hashes(kInjectedScriptHashes.begin(), kInjectedScriptHashes.end());
    const testing::OwnedAssetTable assets({{"/index.html", std::string(kPage)}, {"/page.js", std::string(kPageScript)}},
                                          hashes);
    Runtime runtime(2, 1);
    CommandBodies bodies;
    bodies.store_remote_profile_id = EchoProfileId;
    bodies.has_device_credential = HasCredential;
    auto dispatcher = std::make_shared<const CommandDispatcher>(runtime, std::make_shared<const AppState>(), bodies);

    std::unique_ptr<ShellBuilder> shell = CreateShellBuilder(ShellOptions{.allowAutomation = true});
    shell->AddAutostartPlugin();
    shell->SetCommandHandler([dispatcher](PageCall& call) { return dispatcher->DispatchCommand(call); });
    if (std::optional<std::string> failure = shell->Run(BuildAppContext(assets.table()))) {
        std::fprintf(stderr, "window_test_app: %s\n", failure->c_str());
        return 101;
    }
    return 0;
}
