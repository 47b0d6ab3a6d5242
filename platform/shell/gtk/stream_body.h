#pragma once

#include <gio/gio.h>

#include <memory>

#include "shell/request_bodies.h"

namespace shell::gtk {

// A request body as the web view hands it over, read on the thread that needs it. Takes its own
// reference to the stream.
std::unique_ptr<BodySource> stream_body(GInputStream* stream);

}  // namespace shell::gtk
