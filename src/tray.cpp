/*
 * Builds the tray icon with its two-entry menu and routes tray clicks, menu choices, close
 * requests of the main window and a second start to showing, hiding or minimising that window, or
 * to a clean quit. Each handler looks the window up again, and the setup attaches the close
 * handler to the window that exists at that moment.
 */
#include "tray.h"

#include "quit.h"

namespace reelkeeper {
namespace {

constexpr const char* MAIN_WINDOW = "main";
constexpr const char* PRODUCT_NAME = "MarrowFin Reelkeeper";

// Does nothing when the main window is gone, so every caller tolerates its absence.
void show_main_window(shell::AppHandle& app) {
    shell::Window* window = app.window(MAIN_WINDOW);
    if (window == nullptr) return;
    window->show();
    window->set_focus();
}

}  // namespace

std::expected<void, std::string> setup_app(shell::AppHandle& app) {
    shell::TrayIconSpec tray;
    // The ids "open" and "quit" are what on_tray_menu_event matches; the shown labels can change
    // without touching it.
    tray.menu = {{"open", "Öffnen", true}, {"quit", "Beenden", true}};
    const auto& icon = app.context().default_window_icon;
    // Without a default icon no tray icon can be built, so setup fails before registering
    // anything.
    if (!icon) return std::unexpected(std::string("the application has no default window icon"));
    tray.icon = *icon;
    tray.tooltip = PRODUCT_NAME;
    // A left click goes to on_tray_icon_event, which shows the window instead of opening the menu.
    tray.menu_on_left_click = false;
    tray.on_menu_event = on_tray_menu_event;
    tray.on_icon_event = on_tray_icon_event;
    if (auto built = app.add_tray_icon(std::move(tray)); !built) return std::unexpected(built.error().text());

    if (shell::Window* window = app.window(MAIN_WINDOW); window != nullptr)
        window->on_close_requested([&app](shell::Window& closing) { return hide_on_close(app, closing); });
    if (!app.tray_hosted()) show_main_window(app);
    return {};
}

void on_tray_menu_event(shell::AppHandle& app, const shell::TrayMenuEvent& event) {
    if (event.id == "open") show_main_window(app);
    else if (event.id == "quit") quit_cleanly(app);
}

void on_tray_icon_event(shell::TrayIcon& tray, const shell::TrayIconEvent& event) {
    // Only the release of a left click counts, so one click shows the window once instead of on
    // both press and release.
    if (event.kind == shell::TrayIconEvent::Kind::click && event.button == shell::MouseButton::left &&
        event.state == shell::ButtonState::up)
        show_main_window(tray.app());
}

bool hide_on_close(shell::AppHandle& app, shell::Window& window) {
    if (app.tray_hosted()) window.hide();
    else window.minimize();
    return true;
}

void on_second_start(shell::AppHandle& app) { show_main_window(app); }

}  // namespace reelkeeper
