#pragma once

// Owning holders for GLib and GObject references: each reference is given back exactly once, on
// every way out of a scope or an object, instead of by a release call written at each exit.
// GError out-parameters use GLib's own g_autoptr(GError), which a holder cannot stand in for.
#include <glib-object.h>

#include <memory>

namespace shell::gtk {

template <auto release>
struct GlibRelease {
    template <typename T>
    void operator()(T* held) const noexcept {
        release(held);
    }
};

// A GObject (or derived) reference by default; other reference kinds name their release.
template <typename T, auto release = g_object_unref>
using Held = std::unique_ptr<T, GlibRelease<release>>;

using HeldText = Held<gchar, g_free>;
using HeldVariant = Held<GVariant, g_variant_unref>;
using HeldBytes = Held<GBytes, g_bytes_unref>;

// A new reference to an object somebody else keeps.
template <typename T>
Held<T> hold_new_ref(T* object) {
    return Held<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace shell::gtk
