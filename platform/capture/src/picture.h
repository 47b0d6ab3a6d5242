#pragma once

#include "capture/backend.h"

namespace capture {

// A picture of `size`: the source at its top-left corner, cut to the overlap, the rest opaque
// black.
FramePixels fit_picture(const FramePixels& source, Size size);

}  // namespace capture
