// A frame as a PNG file, written with libpng.
#pragma once

#include <string>

#include "render/frame.h"

namespace quorvax {

// Writes the frame at scale 1 as an 8-bit RGB PNG. An existing file is kept and refused
// unless overwrite is set. Returns what went wrong, or an empty string.
std::string write_png(const std::string& path, const Frame& frame, bool overwrite);

}  // namespace quorvax
