/*
 * Turns a shortcut text into a Shortcut. parse_shortcut splits the text at each "+", trims each
 * part and lowers its case. Every part but the last must name a modifier, and those bits are ORed
 * together; the last must be a key found by key_named. key_named maps letters, digits, F1–F24 and
 * numpad digits by arithmetic and looks up the other keys in a table. A shortcut without Ctrl, Alt
 * or Super is refused unless stands_alone accepts its key. Every refusal except a blank text is
 * wrapped as invalid_shortcut with the whole text.
 */
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shortcut.h"

namespace shell {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Goes through unsigned char because std::tolower is undefined for negative char values other
    // than EOF.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::optional<std::uint32_t> modifier_named(const std::string& name) {
    // Names are matched after lowering. "cmd" and "command" mean Super here, while every
    // CommandOrControl spelling means Control.
    static const std::array<std::pair<const char*, std::uint32_t>, 15> names = {{
        {"shift", shortcut_shift},
        {"ctrl", shortcut_control},
        {"control", shortcut_control},
        {"commandorcontrol", shortcut_control},
        {"commandorctrl", shortcut_control},
        {"cmdorctrl", shortcut_control},
        {"cmdorcontrol", shortcut_control},
        {"alt", shortcut_alt},
        {"option", shortcut_alt},
        {"super", shortcut_super},
        {"meta", shortcut_super},
        {"cmd", shortcut_super},
        {"command", shortcut_super},
        {"win", shortcut_super},
        {"windows", shortcut_super},
    }};
    for (const auto& [n, bit] : names)
        if (name == n) return bit;
    return std::nullopt;
}

std::optional<std::uint32_t> named_key(const std::string& name) {
    // Single punctuation characters sit beside their names, so "-" or "," can be written directly.
    // "+" always splits the text and must be written "plus".
    static const std::vector<std::pair<const char*, std::uint32_t>> names = {
        {"space", XK_space},
        {"enter", XK_Return},
        {"return", XK_Return},
        {"tab", XK_Tab},
        {"escape", XK_Escape},
        {"esc", XK_Escape},
        {"backspace", XK_BackSpace},
        {"delete", XK_Delete},
        {"del", XK_Delete},
        {"insert", XK_Insert},
        {"home", XK_Home},
        {"end", XK_End},
        {"pageup", XK_Prior},
        {"pagedown", XK_Next},
        {"up", XK_Up},
        {"down", XK_Down},
        {"left", XK_Left},
        {"right", XK_Right},
        {"arrowup", XK_Up},
        {"arrowdown", XK_Down},
        {"arrowleft", XK_Left},
        {"arrowright", XK_Right},
        {"print", XK_Print},
        {"printscreen", XK_Print},
        {"scrolllock", XK_Scroll_Lock},
        {"pause", XK_Pause},
        {"plus", XK_plus},
        {"minus", XK_minus},
        {"-", XK_minus},
        {"equal", XK_equal},
        {"=", XK_equal},
        {"comma", XK_comma},
        {",", XK_comma},
        {"period", XK_period},
        {".", XK_period},
        {"slash", XK_slash},
        {"/", XK_slash},
        {"backslash", XK_backslash},
        {"\\", XK_backslash},
        {"semicolon", XK_semicolon},
        {";", XK_semicolon},
        {"quote", XK_apostrophe},
        {"'", XK_apostrophe},
        {"backquote", XK_grave},
        {"`", XK_grave},
        {"bracketleft", XK_bracketleft},
        {"[", XK_bracketleft},
        {"bracketright", XK_bracketright},
        {"]", XK_bracketright},
        {"numpadadd", XK_KP_Add},
        {"numpadsubtract", XK_KP_Subtract},
        {"numpadmultiply", XK_KP_Multiply},
        {"numpaddivide", XK_KP_Divide},
        {"numpaddecimal", XK_KP_Decimal},
        {"numpadenter", XK_KP_Enter},
        {"volumeup", XF86XK_AudioRaiseVolume},
        {"audiovolumeup", XF86XK_AudioRaiseVolume},
        {"volumedown", XF86XK_AudioLowerVolume},
        {"audiovolumedown", XF86XK_AudioLowerVolume},
        {"volumemute", XF86XK_AudioMute},
        {"audiovolumemute", XF86XK_AudioMute},
        {"mediaplaypause", XF86XK_AudioPlay},
        {"mediastop", XF86XK_AudioStop},
        {"mediatracknext", XF86XK_AudioNext},
        {"mediatrackprevious", XF86XK_AudioPrev},
    };
    for (const auto& [n, keysym] : names)
        if (name == n) return keysym;
    return std::nullopt;
}

std::optional<unsigned> number_after(std::string_view name, std::string_view prefix) {
    // Accepts one or two digits after the prefix: "f24" gives 24, while "f", "f100" and "fx" give
    // nothing. The caller checks the real range.
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 2)
        return std::nullopt;
    unsigned value = 0;
    for (char c : name.substr(prefix.size())) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::optional<std::uint32_t> key_named(const std::string& name) {
    std::string_view key = name;
    // The web platform's key codes ("KeyC", "Digit1") name the same keys.
    if (key.size() == 4 && key.starts_with("key")) key.remove_prefix(3);
    if (key.size() == 6 && key.starts_with("digit")) key.remove_prefix(5);
    // Relies on XK_a..XK_z, XK_0..XK_9, XK_F1..XK_F24 and XK_KP_0..XK_KP_9 being consecutive
    // keysyms. For example, "c" gives XK_a + 2 and "f13" gives XK_F1 + 12. Lowered input yields
    // only lower-case letter keysyms.
    if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) return XK_a + (key[0] - 'a');
    if (key.size() == 1 && std::isdigit(static_cast<unsigned char>(key[0]))) return XK_0 + (key[0] - '0');
    if (auto f = number_after(key, "f"); f && *f >= 1 && *f <= 24) return XK_F1 + (*f - 1);
    if (auto n = number_after(key, "numpad"); n && *n <= 9) return XK_KP_0 + *n;
    // Any other name, such as "keyab" which is left whole, goes to the table.
    return named_key(std::string(key));
}

// Keys that type or steer in every program need Ctrl, Alt or Super, or a grab would take them from
// the whole desktop; Shift alone still types. These keys have no such use and may stand alone.
bool stands_alone(std::uint32_t keysym) {
    static constexpr std::array<std::uint32_t, 10> lone_keys = {
        XK_Print,         XK_Pause,         XK_Scroll_Lock,   XF86XK_AudioRaiseVolume, XF86XK_AudioLowerVolume,
        XF86XK_AudioMute, XF86XK_AudioPlay, XF86XK_AudioStop, XF86XK_AudioNext,        XF86XK_AudioPrev,
    };
    return (keysym >= XK_F1 && keysym <= XK_F24) || std::ranges::find(lone_keys, keysym) != lone_keys.end();
}

// The inner error carries the reason and the offending part; the part is empty for an empty part.
std::unexpected<Error> refused(std::string_view text, ErrorKind why, std::string_view part = {}) {
    return std::unexpected(
        error_around(ErrorKind::invalid_shortcut, std::string(text), make_error(why, std::string(part))));
}

}  // namespace

std::expected<Shortcut, Error> parse_shortcut(std::string_view text) {
    // Only whitespace-only text is shortcut_empty. Blank parts, as in "Ctrl+" or "Ctrl++C", are
    // refused below as shortcut_empty_part.
    if (trim(text).empty()) return std::unexpected(make_error(ErrorKind::shortcut_empty));
    std::vector<std::string_view> parts;
    // Each "+" ends a part: "Ctrl+Shift+F9" gives three parts, "Ctrl+" gives "Ctrl" and an empty
    // one.
    for (std::size_t start = 0;;) {
        const std::size_t plus = text.find('+', start);
        parts.push_back(
            trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Shortcut shortcut;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) return refused(text, ErrorKind::shortcut_empty_part);
        const std::string name = lower(parts[i]);
        const bool last = i + 1 == parts.size();
        if (auto modifier = modifier_named(name)) {
            if (last) return refused(text, ErrorKind::shortcut_ends_in_modifier, parts[i]);
            // A repeated modifier is ORed in again, so "Ctrl+Control+C" equals "Ctrl+C".
            shortcut.modifiers |= *modifier;
            continue;
        }
        // A key may only come last, so "C+Ctrl" is refused at "C".
        if (!last) return refused(text, ErrorKind::shortcut_not_a_modifier, parts[i]);
        const auto keysym = key_named(name);
        if (!keysym) return refused(text, ErrorKind::shortcut_unknown_key, parts[i]);
        shortcut.keysym = *keysym;
    }
    constexpr std::uint32_t steering = shortcut_control | shortcut_alt | shortcut_super;
    // The last part is always a key, so keysym is set by now. Shift alone does not count:
    // "Shift+A" is refused, while "F5" and "Shift+F5" pass.
    if ((shortcut.modifiers & steering) == 0 && !stands_alone(shortcut.keysym))
        return refused(text, ErrorKind::shortcut_needs_modifier, parts.back());
    return shortcut;
}

}  // namespace shell
