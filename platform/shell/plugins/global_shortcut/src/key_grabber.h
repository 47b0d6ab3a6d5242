#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/shortcut.h"

namespace shell::global_shortcut {

// Key grabs on the X server's root window, over a connection of their own whose events are read
// inside the GLib main loop. A shortcut is grabbed by keysym: with every Lock, NumLock and
// ScrollLock combination, on every key that carries the keysym, and again whenever the keyboard
// mapping changes.
class KeyGrabber {
public:
    enum class KeyState { pressed, released };
    using OnKey = std::function<void(const Shortcut&, KeyState)>;

    explicit KeyGrabber(OnKey on_key) : on_key_(std::move(on_key)) {}
    ~KeyGrabber();
    KeyGrabber(const KeyGrabber&) = delete;
    KeyGrabber& operator=(const KeyGrabber&) = delete;

    // Fails when the X server cannot be reached, the keyboard has no such key, or another client
    // holds one of the key combinations (then nothing of this shortcut stays grabbed).
    std::expected<void, Error> grab(const Shortcut& shortcut);
    void ungrab(const Shortcut& shortcut);

private:
    struct Masks {
        std::uint16_t alt = XCB_MOD_MASK_1;
        std::uint16_t super = XCB_MOD_MASK_4;
        std::uint16_t num_lock = XCB_MOD_MASK_2;
        std::uint16_t scroll_lock = 0;
    };
    struct Grabbed {
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t modifiers = 0;
    };

    std::expected<void, Error> connect();
    std::expected<Grabbed, Error> grab_keys(const Shortcut& shortcut);
    void ungrab_keys(const Grabbed& grabbed);
    std::vector<std::uint16_t> lock_variants() const;
    std::uint16_t x_modifiers(const Shortcut& shortcut) const;
    void read_modifier_masks();
    void regrab_all();
    void handle(xcb_generic_event_t* event);
    void drain();
    void drain_later();

    OnKey on_key_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
    unsigned watch_ = 0;
    unsigned drain_source_ = 0;
    Masks masks_;
    std::map<std::uint64_t, std::pair<Shortcut, Grabbed>> grabs_;
    std::set<std::uint64_t> held_;  // pressed and not yet released
};

}  // namespace shell::global_shortcut
