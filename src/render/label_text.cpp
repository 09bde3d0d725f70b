// The labels' text from the generated tables: UTF-8 in, advances summed in 1/64 pixel, each
// glyph's coverage blended onto the pixels with the arithmetic of Qt's raster engine.
#include "render/label_text.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace quorvax {

namespace {

// Printable ASCII, then U+3000 and U+223D.
constexpr int glyph_count = 97;

// One glyph's coverage at one pen phase, cropped to its ink.
struct GlyphImage {
    std::int8_t left;    // from the pen's whole pixel
    std::int8_t top;     // from the label's top
    std::uint8_t width;
    std::uint8_t height;
    std::uint32_t offset;  // into the face's coverage, row by row
};

struct Face {
    std::int32_t line_height_64;
    std::array<std::int32_t, glyph_count> advance_64;
    std::array<std::array<GlyphImage, 4>, glyph_count> images;  // pen phases 0, 1/4, 1/2, 3/4
    const std::uint8_t* coverage;
};

#include "render/label_glyphs.inc"

// The game's two label fonts: 9 pt regular, and the banner's 20.25 pt bold.
const Face& face_of(const LabelFont& font) {
    return font.bold ? banner_face : small_face;
}

int glyph_index(char32_t c) {
    if (c >= 0x20 && c <= 0x7E) return static_cast<int>(c - 0x20);
    if (c == U'\u3000') return 95;
    if (c == U'\u223D') return 96;
    return -1;
}

constexpr char32_t not_a_character = 0xFFFFFFFF;

// The code point starting at text[i]; i moves past it. A malformed sequence gives
// not_a_character and moves past its first byte only.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra = 0;
    char32_t c = 0;
    unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        ++i;
        return not_a_character;
    }
    if (i + extra >= text.size()) {
        ++i;
        return not_a_character;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned b = byte(i + k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
            ++i;
            return not_a_character;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += extra + 1;
    return c;
}

// Calls each(glyph index, pen in 1/64 pixel) for every character that has a glyph.
template <typename Each>
std::int64_t walk(std::string_view utf8, const Face& face, std::int64_t pen, Each each) {
    for (std::size_t i = 0; i < utf8.size();) {
        const int g = glyph_index(next_code_point(utf8, i));
        if (g < 0) continue;
        each(g, pen);
        pen += face.advance_64[g];
    }
    return pen;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Qt's 8-bit multiply of all four channels by a / 255, rounded as its raster engine does.
std::uint32_t byte_mul(std::uint32_t x, std::uint32_t a) {
    std::uint64_t t = ((std::uint64_t{x} | (std::uint64_t{x} << 24)) & 0x00FF00FF00FF00FFull) * a;
    t = (t + ((t >> 8) & 0x00FF00FF00FF00FFull) + 0x0080008000800080ull) >> 8;
    t &= 0x00FF00FF00FF00FFull;
    return static_cast<std::uint32_t>(t) | static_cast<std::uint32_t>(t >> 24);
}

// Source over with coverage, as Qt blends antialiased text of an opaque colour: the colour
// scaled by the coverage plus the ground scaled by its complement, each rounded on its own;
// no gamma correction. Overlapping glyphs blend in drawing order.
void blend(std::uint32_t& dst, std::uint32_t src, std::uint32_t coverage) {
    if (coverage == 0) return;
    if (coverage == 255) {
        dst = src;
        return;
    }
    const std::uint32_t s = byte_mul(src, coverage);
    dst = s + byte_mul(dst, 255 - (s >> 24));
}

}  // namespace

std::int32_t caption_advance_64(std::string_view utf8, const LabelFont& font) {
    return static_cast<std::int32_t>(walk(utf8, face_of(font), 0, [](int, std::int64_t) {}));
}

std::int32_t line_height_64(const LabelFont& font) {
    return face_of(font).line_height_64;
}

TextSize GlyphMeasurer::measure(std::string_view utf8, const LabelFont& font) {
    return {caption_advance_64(utf8, font) / 64.0, line_height_64(font) / 64.0};
}

void draw_caption(std::uint32_t* pixels, int width, int height, std::int32_t x_64, int top_px,
                  std::string_view utf8, const LabelFont& font, std::uint32_t rgb) {
    const Face& face = face_of(font);
    const std::uint32_t src = 0xFF000000u | (rgb & 0xFFFFFFu);
    walk(utf8, face, x_64, [&](int g, std::int64_t pen) {
        // Qt draws a glyph at its pen's quarter pixel, and takes a pen 1/64 short of a quarter
        // as on it: the phases begin at 15/64, 31/64, 47/64 and 63/64.
        const std::int64_t quarter = floor_div(pen + 1, 16);
        const std::int64_t whole = floor_div(quarter, 4);
        const GlyphImage& image = face.images[g][static_cast<int>(quarter - whole * 4)];
        const std::int64_t left = whole + image.left;
        const std::int64_t top = std::int64_t{top_px} + image.top;
        const std::int64_t x0 = std::max<std::int64_t>(left, 0);
        const std::int64_t x1 = std::min<std::int64_t>(left + image.width, width);
        const std::int64_t y0 = std::max<std::int64_t>(top, 0);
        const std::int64_t y1 = std::min<std::int64_t>(top + image.height, height);
        for (std::int64_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = face.coverage + image.offset + (y - top) * image.width;
            std::uint32_t* out = pixels + y * width;
            for (std::int64_t x = x0; x < x1; ++x) blend(out[x], src, row[x - left]);
        }
    });
}

}  // namespace quorvax
