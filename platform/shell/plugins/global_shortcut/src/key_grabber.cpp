/*
 * Holds X key grabs for the global-shortcut plugin. On the first grab, connect finds the root
 * window and reads which modifier bits carry Alt, Super, NumLock and ScrollLock. grab turns a
 * Shortcut into X modifiers and keycodes, grabs each keycode under every lock combination, and
 * records the result in grabs_ by shortcut id. Events reach handle through a GLib watch on the
 * connection's descriptor (drain) or an idle call (drain_later). handle reports presses and
 * releases through on_key_ and regrabs all shortcuts when the keyboard mapping changes; held_ ties
 * each release to its press.
 */
#include "key_grabber.h"

#include <X11/keysym.h>
#include <glib-unix.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace shell::global_shortcut {
namespace {

// The X protocol's BadAccess error code, sent when another client already holds the key
// combination.
constexpr std::uint8_t bad_access = 10;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

}  // namespace

// The GLib sources hold this as user data, so they are removed first and cannot call into a
// destroyed grabber.
KeyGrabber::~KeyGrabber() {
    if (drain_source_ != 0) g_source_remove(drain_source_);
    if (watch_ != 0) g_source_remove(watch_);
    if (symbols_ != nullptr) xcb_key_symbols_free(symbols_);
    // Closing the connection releases every grab it holds.
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

std::expected<void, Error> KeyGrabber::connect() {
    if (connection_ != nullptr) return {};
    int screen_number = 0;
    // A null display name means the DISPLAY environment variable. xcb_connect returns a connection
    // object even on failure, and that object must still be disconnected.
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return std::unexpected(make_error(ErrorKind::no_x_connection));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen DISPLAY named; that screen's root window receives the grabs.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    connection_ = connection;
    root_ = screens.data->root;
    symbols_ = xcb_key_symbols_alloc(connection_);
    read_modifier_masks();
    watch_ = g_unix_fd_add(
        xcb_get_file_descriptor(connection_), G_IO_IN,
        [](int, GIOCondition, gpointer self) -> gboolean {
            static_cast<KeyGrabber*>(self)->drain();
            return G_SOURCE_CONTINUE;
        },
        this);
    return {};
}

void KeyGrabber::read_modifier_masks() {
    Owned<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    masks_ = Masks{};
    if (!reply) return;
    masks_ = Masks{0, 0, 0, 0};
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per_modifier = reply->keycodes_per_modifier;
    // The eight X modifiers, Shift, Lock, Control and Mod1 to Mod5, each have
    // keycodes_per_modifier slots, and zero marks an empty slot. A key carrying, for example,
    // Alt_L in any of its first four columns makes that modifier count as Alt.
    for (int modifier = 0; modifier < 8; ++modifier) {
        const auto mask = static_cast<std::uint16_t>(1u << modifier);
        for (int k = 0; k < per_modifier; ++k) {
            const xcb_keycode_t keycode = keycodes[modifier * per_modifier + k];
            if (keycode == 0) continue;
            for (int column = 0; column < 4; ++column) {
                switch (xcb_key_symbols_get_keysym(symbols_, keycode, column)) {
                    case XK_Alt_L:
                    case XK_Alt_R: masks_.alt |= mask; break;
                    case XK_Super_L:
                    case XK_Super_R: masks_.super |= mask; break;
                    case XK_Num_Lock: masks_.num_lock |= mask; break;
                    case XK_Scroll_Lock: masks_.scroll_lock |= mask; break;
                    default: break;
                }
            }
        }
    }
    // A layout with no Alt or Super key falls back to Mod1 and Mod4, the Masks defaults.
    if (masks_.alt == 0) masks_.alt = XCB_MOD_MASK_1;
    if (masks_.super == 0) masks_.super = XCB_MOD_MASK_4;
}

std::uint16_t KeyGrabber::x_modifiers(const Shortcut& shortcut) const {
    std::uint16_t mods = 0;
    if (shortcut.modifiers & shortcut_shift) mods |= XCB_MOD_MASK_SHIFT;
    if (shortcut.modifiers & shortcut_control) mods |= XCB_MOD_MASK_CONTROL;
    if (shortcut.modifiers & shortcut_alt) mods |= masks_.alt;
    if (shortcut.modifiers & shortcut_super) mods |= masks_.super;
    return mods;
}

// Every combination of the lock modifiers, so the shortcut works whichever lock is on.
std::vector<std::uint16_t> KeyGrabber::lock_variants() const {
    std::vector<std::uint16_t> locks;
    for (std::uint16_t lock : {std::uint16_t(XCB_MOD_MASK_LOCK), masks_.num_lock, masks_.scroll_lock})
        if (lock != 0) locks.push_back(lock);
    std::vector<std::uint16_t> variants;
    // Zero masks were skipped, so each real lock doubles the count. With Lock and NumLock on Mod2
    // the variants are 0, Lock, Mod2 and Lock|Mod2; three locks give eight.
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
        std::uint16_t mask = 0;
        for (std::size_t i = 0; i < locks.size(); ++i)
            if (subset & (1u << i)) mask |= locks[i];
        variants.push_back(mask);
    }
    return variants;
}

std::expected<KeyGrabber::Grabbed, Error> KeyGrabber::grab_keys(const Shortcut& shortcut) {
    Grabbed grabbed;
    grabbed.modifiers = x_modifiers(shortcut);
    // The list is malloc'd and ends at XCB_NO_SYMBOL. A keysym found on several keys yields
    // several keycodes.
    if (Owned<xcb_keycode_t> keycodes{xcb_key_symbols_get_keycode(symbols_, shortcut.keysym)}) {
        for (const xcb_keycode_t* k = keycodes.get(); *k != XCB_NO_SYMBOL; ++k) grabbed.keycodes.push_back(*k);
    }
    if (grabbed.keycodes.empty()) return std::unexpected(make_error(ErrorKind::no_key_for_shortcut));

    // All requests go out before any is checked, so their round trips overlap; one keycode with
    // four variants makes four requests.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t keycode : grabbed.keycodes)
        for (std::uint16_t lock : lock_variants())
            cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, grabbed.modifiers | lock, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // When both kinds of error occur, taken wins, and the result is shortcut_taken.
    bool taken = false;
    bool failed = false;
    for (xcb_void_cookie_t cookie : cookies) {
        if (Owned<xcb_generic_error_t> error{xcb_request_check(connection_, cookie)}) {
            (error->error_code == bad_access ? taken : failed) = true;
        }
    }
    drain_later();
    if (taken || failed) {
        // Only the combinations this call won are released; the other client keeps its own.
        ungrab_keys(grabbed);
        return std::unexpected(make_error(taken ? ErrorKind::shortcut_taken : ErrorKind::grab_refused));
    }
    return grabbed;
}

void KeyGrabber::ungrab_keys(const Grabbed& grabbed) {
    for (xcb_keycode_t keycode : grabbed.keycodes)
        for (std::uint16_t lock : lock_variants())
            xcb_ungrab_key(connection_, keycode, root_, grabbed.modifiers | lock);
    xcb_flush(connection_);
}

// A shortcut already in grabs_ succeeds without a second grab.
std::expected<void, Error> KeyGrabber::grab(const Shortcut& shortcut) {
    if (auto connected = connect(); !connected) return connected;
    if (grabs_.contains(shortcut.id())) return {};
    auto grabbed = grab_keys(shortcut);
    if (!grabbed) return std::unexpected(std::move(grabbed.error()));
    grabs_.emplace(shortcut.id(), std::pair{shortcut, std::move(*grabbed)});
    return {};
}

void KeyGrabber::ungrab(const Shortcut& shortcut) {
    const auto found = grabs_.find(shortcut.id());
    if (found == grabs_.end()) return;
    ungrab_keys(found->second.second);
    // A later release of this key then reports nothing for the removed shortcut.
    held_.erase(found->first);
    grabs_.erase(found);
}

void KeyGrabber::regrab_all() {
    // Grabs are released under the old masks before the masks are read again, since the same
    // shortcut may map to other bits and keycodes afterwards.
    for (auto& [id, entry] : grabs_) ungrab_keys(entry.second);
    read_modifier_masks();
    for (auto& [id, entry] : grabs_) {
        // A shortcut the new layout cannot grab stays registered without keys until a later change.
        auto grabbed = grab_keys(entry.first);
        entry.second = grabbed ? std::move(*grabbed) : Grabbed{};
    }
}

void KeyGrabber::handle(xcb_generic_event_t* event) {
    // The top bit marks an event sent with SendEvent; clearing it classifies such events like any
    // other.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (mapping->request == XCB_MAPPING_POINTER) return;
        xcb_refresh_keyboard_mapping(symbols_, mapping);
        regrab_all();
        return;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    const auto has_key = [&](const Grabbed& grabbed) {
        return std::ranges::find(grabbed.keycodes, key->detail) != grabbed.keycodes.end();
    };
    if (type == XCB_KEY_RELEASE) {
        // The modifiers may be let go before the key, so a release belongs to the pressed shortcut
        // of that key whatever modifiers are still down.
        for (const auto& [id, entry] : grabs_) {
            // A release matches by keycode and held_ only, and just the first matching held
            // shortcut is reported.
            if (!held_.contains(id) || !has_key(entry.second)) continue;
            held_.erase(id);
            on_key_(entry.first, KeyState::released);
            return;
        }
        return;
    }
    std::uint16_t locks = 0;
    for (std::uint16_t lock : lock_variants()) locks |= lock;
    // Lock bits and the bits above the eight modifiers (button state) are cleared, and the rest
    // must equal the grabbed modifiers exactly. Ctrl+Alt+C with NumLock on gives
    // Control|Mod1|Mod2, which becomes Control|Mod1 and matches.
    const std::uint16_t mods = key->state & static_cast<std::uint16_t>(0xff & ~locks);
    for (const auto& [id, entry] : grabs_) {
        if (entry.second.modifiers != mods || !has_key(entry.second)) continue;
        held_.insert(id);
        on_key_(entry.first, KeyState::pressed);
        return;
    }
}

void KeyGrabber::drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        handle(event);
        // XCB mallocs each event, so it is freed after handling.
        std::free(event);
    }
}

// Replies read for a request may have brought events along, which the descriptor no longer shows.
void KeyGrabber::drain_later() {
    if (drain_source_ != 0) return;
    drain_source_ = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* grabber = static_cast<KeyGrabber*>(self);
            // Cleared before handling, so a regrab caused by a mapping event inside this loop can
            // schedule a new idle call.
            grabber->drain_source_ = 0;
            while (xcb_generic_event_t* event = xcb_poll_for_queued_event(grabber->connection_)) {
                grabber->handle(event);
                std::free(event);
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

}  // namespace shell::global_shortcut
