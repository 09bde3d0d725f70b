// The eleven pictures as pixels, decoded without Qt from the XPM sources compiled into the
// program. Nothing is read from disk.
#pragma once

#include <cstdint>
#include <string>

#include "game/pictures.h"

namespace quorvax {

struct PicturePixels {
    int width = 0;
    int height = 0;
    const std::uint32_t* pixels = nullptr;  // row by row, 0xFFRRGGBB
};

// The picture for an id, decoded on first use and kept for the life of the program.
const PicturePixels& picture_pixels(PictureId id);

// Decodes one XPM held as its C array of lines: "W H NCOLOURS 1", NCOLOURS lines of
// "C c #RRGGBB", then H rows of W characters. Writes the pixels to `out` and returns an empty
// string, or returns what is wrong with it.
std::string decode_xpm(const char* const* lines, std::size_t line_count, int& width,
                       int& height, std::basic_string<std::uint32_t>& out);

}  // namespace quorvax
