/*
 * Answers window and monitor queries from web pages by reading state from a backend and replying
 * with JSON. Property queries go through a table from command name to a function over WindowState,
 * applied to the window the page names or, if none is named, the caller's own. The remaining
 * commands are dispatched by name for window labels, monitors, the cursor position and a few that
 * are always rejected as unavailable. handle returns false only for names it does not know, and
 * otherwise sends one reply.
 */
#include "detail/window_module.h"

#include <expected>
#include <functional>
#include <map>
#include <string>

#include "detail/unavailable_module.h"
#include "shell/plugin_args.h"

namespace shell::detail {
namespace {

// These {"width","height"} and {"x","y"} shapes are what the page receives.
Json size_json(const PixelSize& size) { return Json{{"width", size.width}, {"height", size.height}}; }
Json position_json(const PixelPosition& position) { return Json{{"x", position.x}, {"y", position.y}}; }

Json monitor_json(const std::optional<MonitorState>& monitor) {
    // No monitor becomes JSON null rather than an empty object, and a monitor without a name gets
    // "name": null.
    if (!monitor) return nullptr;
    return Json{
        {"name", monitor->name ? Json(*monitor->name) : Json(nullptr)},
        {"size", size_json(monitor->size)},
        {"position", position_json(monitor->position)},
        {"workArea",
         {{"position", position_json(monitor->work_area_position)}, {"size", size_json(monitor->work_area_size)}}},
        {"scaleFactor", monitor->scale_factor}};
}

using StateQuery = std::function<Json(const WindowState&)>;

// A function-local static is built once on first use; the string_view keys point at literals, so
// they stay valid.
const std::map<std::string_view, StateQuery>& state_queries() {
    static const std::map<std::string_view, StateQuery> queries{
        {"title", [](const WindowState& s) { return Json(s.title); }},
        {"scale_factor", [](const WindowState& s) { return Json(s.scale_factor); }},
        {"inner_position", [](const WindowState& s) { return position_json(s.inner_position); }},
        {"outer_position", [](const WindowState& s) { return position_json(s.outer_position); }},
        {"inner_size", [](const WindowState& s) { return size_json(s.inner_size); }},
        {"outer_size", [](const WindowState& s) { return size_json(s.outer_size); }},
        {"is_fullscreen", [](const WindowState& s) { return Json(s.fullscreen); }},
        {"is_minimized", [](const WindowState& s) { return Json(s.minimized); }},
        {"is_maximized", [](const WindowState& s) { return Json(s.maximized); }},
        {"is_focused", [](const WindowState& s) { return Json(s.focused); }},
        {"is_decorated", [](const WindowState& s) { return Json(s.decorated); }},
        {"is_resizable", [](const WindowState& s) { return Json(s.resizable); }},
        {"is_maximizable", [](const WindowState& s) { return Json(s.maximizable); }},
        {"is_minimizable", [](const WindowState& s) { return Json(s.minimizable); }},
        {"is_closable", [](const WindowState& s) { return Json(s.closable); }},
        {"is_visible", [](const WindowState& s) { return Json(s.visible); }},
        {"is_enabled", [](const WindowState& s) { return Json(s.enabled); }},
        {"is_always_on_top", [](const WindowState& s) { return Json(s.always_on_top); }},
        {"theme", [](const WindowState& s) { return Json(s.theme); }},
        {"current_monitor", [](const WindowState& s) { return monitor_json(s.monitor); }},
    };
    return queries;
}

// The window a query is about: the one the page names by "label", else the caller's own.
std::expected<std::string, std::string> window_label(const Invoke& call) {
    // An explicit null label falls back like an absent one, but a label that is not a string is
    // rejected.
    auto label = PluginArgs(call.command, call.payload).optional_text("label");
    if (!label) return std::unexpected(label.error());
    return label->value_or(call.webview.window_label());
}

}  // namespace

bool WindowModule::handle(std::string_view command, Invoke& call) {
    // The table is checked first, so a name in it never reaches the branches below.
    if (auto query = state_queries().find(command); query != state_queries().end()) {
        auto label = window_label(call);
        if (!label) {
            call.reply.reject(std::move(label.error()));
            return true;
        }
        auto state = backend_.window_state(*label);
        // A label that names no window, from the page or the caller, is rejected with that label
        // in the message.
        if (!state) call.reply.reject("window not found: " + *label);
        else call.reply.resolve(query->second(*state));
    } else if (command == "get_all_windows") {
        call.reply.resolve(backend_.webview_labels());
    } else if (command == "primary_monitor" || command == "available_monitors") {
        const auto monitors = backend_.monitors();
        if (command == "primary_monitor") {
            // The first monitor the backend lists is reported as primary, and an empty list gives
            // null.
            call.reply.resolve(monitor_json(monitors.empty() ? std::nullopt : std::optional(monitors.front())));
        } else {
            Json list = Json::array();
            for (const auto& monitor : monitors) list.push_back(monitor_json(monitor));
            call.reply.resolve(std::move(list));
        }
    } else if (command == "monitor_from_point") {
        const PluginArgs args(call.command, call.payload);
        auto x = args.integer("x");
        // Both arguments are read before either is checked, and x's error is reported when both
        // fail.
        auto y = args.integer("y");
        if (!x) call.reply.reject(std::move(x.error()));
        else if (!y) call.reply.reject(std::move(y.error()));
        else call.reply.resolve(monitor_json(backend_.monitor_at({*x, *y})));
    } else if (command == "cursor_position") {
        call.reply.resolve(position_json(backend_.cursor_position()));
    } else if (command == "internal_toggle_maximize" || command == "activity_name" || command == "scene_identifier") {
        // Changing windows is the native side's; the other two exist on mobile systems only.
        call.reply.reject(command_unavailable(call.command));
    } else {
        // Unknown commands get no reply here.
        return false;
    }
    return true;
}

}  // namespace shell::detail
