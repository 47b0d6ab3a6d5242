#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/tray.h"

namespace shell::gtk {

// What both tray backends share: the icon's description and the way events reach its handlers.
class ShellTrayIcon : public TrayIcon {
public:
    ShellTrayIcon(std::string id, TrayIconSpec spec, AppHandle& app)
        : id_(std::move(id)), spec_(std::move(spec)), app_(app) {}

    const std::string& id() const override { return id_; }
    AppHandle& app() const override { return app_; }

protected:
    const TrayIconSpec& spec() const { return spec_; }
    void icon_event(const TrayIconEvent& event) {
        if (spec_.on_icon_event) spec_.on_icon_event(*this, event);
    }
    void menu_event(const std::string& entry_id) {
        if (spec_.on_menu_event) spec_.on_menu_event(app_, TrayMenuEvent{entry_id});
    }
    void click(MouseButton button, ButtonState state) {
        icon_event(TrayIconEvent{TrayIconEvent::Kind::click, button, state});
    }

private:
    std::string id_;
    TrayIconSpec spec_;
    AppHandle& app_;
};

// A StatusNotifierItem on the session bus, registered with the running watcher.
std::expected<std::unique_ptr<ShellTrayIcon>, std::string> make_status_notifier_item(std::string id, TrayIconSpec spec,
                                                                                     AppHandle& app);
// An XEmbed icon in the system tray.
std::expected<std::unique_ptr<ShellTrayIcon>, std::string> make_status_icon(std::string id, TrayIconSpec spec,
                                                                            AppHandle& app);
// The one the desktop can show: the StatusNotifierItem when a watcher runs, else the XEmbed icon.
std::expected<std::unique_ptr<ShellTrayIcon>, std::string> make_tray_icon(TrayIconSpec spec, AppHandle& app);

}  // namespace shell::gtk
