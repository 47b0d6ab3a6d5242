#pragma once

#include <expected>
#include <string>

#include <shell/app.h>
#include <shell/tray.h>
#include <shell/window.h>

namespace reelkeeper {

// The setup hook: runs once on the main thread when the event loop is ready and window "main" exists.
// Without a tray host the window shows at once, since nothing else could bring it up.
std::expected<void, std::string> setup_app(shell::AppHandle& app);

// "open" shows and focuses window "main"; "quit" ends the program with code 0.
void on_tray_menu_event(shell::AppHandle& app, const shell::TrayMenuEvent& event);
// The release of a left click shows and focuses window "main"; every other event does nothing.
void on_tray_icon_event(shell::TrayIcon& tray, const shell::TrayIconEvent& event);
// A close request of window "main" hides it instead, or minimises it while no tray host shows
// the icon that would bring it back; answers true to keep the window.
bool hide_on_close(shell::AppHandle& app, shell::Window& window);
// A second start of the program shows and focuses window "main" of the one that runs.
void on_second_start(shell::AppHandle& app);

}  // namespace reelkeeper
