#pragma once

#include "capture/backend.h"

#include <memory>

namespace capture {

// The product's backend: monitors and capture through the X server, encoding through FFmpeg.
std::shared_ptr<Backend> make_default_backend();

}  // namespace capture
