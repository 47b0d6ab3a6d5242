#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/context.h"

namespace shell {

class AppHandle;

struct TrayMenuEntry {
    std::string id;
    std::string text;
    bool enabled = true;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

// A mouse event on the tray icon. Button and state belong to clicks only.
struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

struct TrayMenuEvent {
    std::string id;  // the chosen entry's
};

// The icon as its handlers see it.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    virtual AppHandle& app() const = 0;
};

// Everything a tray icon is built from. The shell keeps the icon until the process ends.
struct TrayIconSpec {
    std::optional<std::string> id;  // absent: "<pid>-<counter>"
    Icon icon;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    bool menu_on_left_click = true;
    std::function<void(AppHandle&, const TrayMenuEvent&)> on_menu_event;
    std::function<void(TrayIcon&, const TrayIconEvent&)> on_icon_event;
};

}  // namespace shell
