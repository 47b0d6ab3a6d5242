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

    // Whether a host shows the icon now or takes it as soon as it can.
    virtual bool hosted() const = 0;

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

// A StatusNotifierItem on the session bus, registered with the running watcher. `item_id` is the
// item's Id, by which panels remember its place, so it stays the same from one start to the next.
std::expected<std::unique_ptr<ShellTrayIcon>, std::string> make_status_notifier_item(std::string id,
                                                                                     const std::string& item_id,
                                                                                     TrayIconSpec spec, AppHandle& app);
// An XEmbed icon, docked in the system tray now or as soon as a tray starts.
std::expected<std::unique_ptr<ShellTrayIcon>, Error> make_status_icon(std::string id, TrayIconSpec spec,
                                                                      AppHandle& app);
// The icon where the desktop shows it: the StatusNotifierItem while a watcher runs, else the
// XEmbed icon; it moves when a watcher starts or ends later.
std::expected<std::unique_ptr<ShellTrayIcon>, Error> make_tray_icon(TrayIconSpec spec, AppHandle& app);

}  // namespace shell::gtk
