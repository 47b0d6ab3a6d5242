#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "glib_holder.h"
#include "shell/context.h"

namespace shell::gtk {

// A new pixbuf holding a copy of the icon's pixels, or nullptr when the icon holds none.
Held<GdkPixbuf> pixbuf_from_icon(const Icon& icon);

}  // namespace shell::gtk
