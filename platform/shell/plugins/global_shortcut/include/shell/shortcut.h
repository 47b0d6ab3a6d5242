#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace shell {

// Modifier bits of a shortcut, independent of how the X server maps them.
enum ShortcutModifier : std::uint32_t {
    shortcut_shift = 1u << 0,
    shortcut_control = 1u << 1,
    shortcut_alt = 1u << 2,
    shortcut_super = 1u << 3,
};

// A parsed shortcut: modifiers and one key, the key as an X keysym.
struct Shortcut {
    std::uint32_t modifiers = 0;
    std::uint32_t keysym = 0;

    // The same number for every text of the same shortcut ("Alt+C", "alt+c").
    std::uint64_t id() const { return (std::uint64_t{modifiers} << 32) | keysym; }
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Texts like "Alt+C", "Ctrl+Shift+F9", "CommandOrControl+S", "Super+Print": modifiers and one key,
// joined by "+", any case. CommandOrControl (CmdOrCtrl) is Control here. A key needs Ctrl, Alt or
// Super, unless it is a function key, Print, Pause, Scroll Lock or a media key.
// A text that is none of these is refused as shortcut_empty or invalid_shortcut.
std::expected<Shortcut, Error> parse_shortcut(std::string_view text);

}  // namespace shell
