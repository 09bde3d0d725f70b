// The labels' text without a font file: the advances, line heights and glyphs of the two label
// faces (IPAPGothic at 12 px regular and 27 px bold), generated once into the source tree.
//
// A label shows printable ASCII, the ideographic space and "∽"; any other character has no
// advance and draws nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text_measurer.h"

namespace quorvax {

// A caption's advance in 1/64 pixel: the sum of its characters' advances.
std::int32_t caption_advance_64(std::string_view utf8, const LabelFont& font);

// The face's line height in 1/64 pixel.
std::int32_t line_height_64(const LabelFont& font);

// Label sizes from the table: the same figures Qt's font metrics give for these faces.
class GlyphMeasurer final : public TextMeasurer {
public:
    TextSize measure(std::string_view utf8, const LabelFont& font) override;
};

// Draws a caption with its pen starting at x_64 (1/64 pixel from the left edge) and the
// label's top at top_px, in colour 0xRRGGBB, blended over the pixels (0xFFRRGGBB, row by row,
// width x height), clipped to them. Exactly the pixels Qt's raster engine paints for it.
void draw_caption(std::uint32_t* pixels, int width, int height, std::int32_t x_64, int top_px,
                  std::string_view utf8, const LabelFont& font, std::uint32_t rgb);

}  // namespace quorvax
