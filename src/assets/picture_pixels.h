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

// The picture for an id, decoded on its first use and kept for the life of the program.
const PicturePixels& picture_pixels(PictureId id);

// A picture as compiled in: rows of one palette key a pixel, and the palette that turns a
// key into 0xFFRRGGBB. Checked whole on first use; nothing is decoded or allocated.
struct PictureRows {
    int width = 0;
    int height = 0;
    const char* const* rows = nullptr;       // height rows of width keys
    const std::uint32_t* palette = nullptr;  // 256 entries, by unsigned key
};
const PictureRows& picture_rows(PictureId id);

// A picture's width and height, read from its header without decoding it.
struct PictureSize {
    int width = 0;
    int height = 0;
};
PictureSize picture_size(PictureId id);

// Decodes one XPM held as its C array of lines: "W H NCOLOURS 1", NCOLOURS lines of
// "C c #RRGGBB", then H rows of W characters. Writes the pixels to `out` and returns an empty
// string, or returns what is wrong with it.
std::string decode_xpm(const char* const* lines, std::size_t line_count, int& width,
                       int& height, std::basic_string<std::uint32_t>& out);

}  // namespace quorvax
