/*
 * Gives the shell core its GTK backend: a new GtkBackend on each call.
 */
#include <memory>

#include "detail/backend.h"
#include "gtk_backend.h"

namespace shell::detail {

std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace shell::detail
