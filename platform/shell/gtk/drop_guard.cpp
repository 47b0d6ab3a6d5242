#include "drop_guard.h"

namespace shell::gtk {
namespace {

// Connected handlers run before the web view's own ones and a true answer ends the emission, so
// the web view's drop handling never runs.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
}

}  // namespace

void keep_drops_from_page(WebKitWebView* view) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
}

}  // namespace shell::gtk
