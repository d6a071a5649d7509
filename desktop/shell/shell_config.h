// What the web-view shell runs from: the one window, its icon, the page and its policy, the name the
// start-at-logon plugin registers under, and the permission check that decides every "plugin:" call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/page_serving.h"

namespace orvel {

struct WindowSettings {
    std::string label;
    std::string url;  // below the page origin, e.g. "index.html"
    std::string title;
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    bool resizable = true;
    bool decorations = true;
    bool center = false;
};

// Where a page call comes from, as the permission check sees it.
struct PageCallSource {
    std::string_view windowLabel;
    std::string_view webviewLabel;
    bool localPage = false;  // a page the shell serves itself under its page origin
    std::string_view url;    // the calling page's address
};

enum class PageCallRoute {
    kShell,    // a granted shell command: to its module or plugin
    kRefused,  // a shell command without a grant: refused with the check's text
    kProgram,  // one of the program's own commands: to the command handler
};

struct ShellConfig {
    WindowSettings window;
    std::span<const std::uint8_t> defaultWindowIcon;  // 32 x 32 pixels, RGBA, rows top to bottom
    std::string appName;
    std::string contentSecurityPolicy;
    PageAssets assets;
    std::function<PageCallRoute(std::string_view command, const PageCallSource& source)> route;
    std::function<std::string(std::string_view command)> refusalText;
};

}  // namespace orvel
