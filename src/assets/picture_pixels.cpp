/*
 * Decodes the compiled-in XPM pictures into 0xFFRRGGBB pixels without reading any file. The first
 * call to picture_pixels builds one function-local static Decoded, which runs decode_xpm on each
 * source in PictureId order. Decoded owns the pixel strings and the PicturePixels views that point
 * into them. A picture that fails to decode, or an id past the table, aborts the program with a
 * message on stderr.
 */
#include "assets/picture_pixels.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace quorvax {

// The XPM files are C source: each declares `static const char *const NAME[]`.
namespace xpm {
#include "assets/title.xpm"
#include "assets/advance.xpm"
#include "assets/ziki.xpm"
#include "assets/spare.xpm"
#include "assets/teki1.xpm"
#include "assets/teki2.xpm"
#include "assets/teki3.xpm"
#include "assets/ufo.xpm"
#include "assets/bunker.xpm"
#include "assets/blast1.xpm"
#include "assets/blast2.xpm"
}  // namespace xpm

namespace {

// One XPM's line array with its element count taken by std::size, so decode_xpm can check that the
// lines its header promises exist.
struct Source {
    const char* const* lines;
    std::size_t count;
};

// In PictureId order.
constexpr std::array<Source, picture_count> sources{{
    {xpm::title, std::size(xpm::title)},   {xpm::advance, std::size(xpm::advance)},
    {xpm::ziki, std::size(xpm::ziki)},     {xpm::spare, std::size(xpm::spare)},
    {xpm::teki1, std::size(xpm::teki1)},   {xpm::teki2, std::size(xpm::teki2)},
    {xpm::teki3, std::size(xpm::teki3)},   {xpm::ufo, std::size(xpm::ufo)},
    {xpm::bunker, std::size(xpm::bunker)}, {xpm::blast1, std::size(xpm::blast1)},
    {xpm::blast2, std::size(xpm::blast2)},
}};

// Returns -1 for anything that is not a hex digit; the colour loop rejects the whole line on that.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// pixels[i] owns the storage and pictures[i].pixels points into it. The object lives as a static
// for the rest of the program, so those pointers stay valid.
struct Decoded {
    std::array<std::basic_string<std::uint32_t>, picture_count> pixels;
    std::array<PicturePixels, picture_count> pictures;

    Decoded() {
        for (int i = 0; i < picture_count; ++i) {
            PicturePixels& p = pictures[i];
            const std::string fault =
                decode_xpm(sources[i].lines, sources[i].count, p.width, p.height, pixels[i]);
            if (!fault.empty()) {
                // The pictures are compiled in: a bad one is a build fault, not a user's.
                std::fprintf(stderr, "quorvax: picture \"%s\" is damaged: %s\n",
                             picture_name(static_cast<PictureId>(i)), fault.c_str());
                std::abort();
            }
            // The pointer is taken only after decoding, since resize inside decode_xpm may
            // reallocate the string.
            p.pixels = pixels[i].data();
        }
    }
};

}  // namespace

std::string decode_xpm(const char* const* lines, std::size_t line_count, int& width,
                       int& height, std::basic_string<std::uint32_t>& out) {
    // The outputs are reset first, but sscanf may already have written width and height before a
    // later check fails, so a caller must trust them only on an empty result.
    width = height = 0;
    out.clear();
    if (line_count < 1) return "no header";
    int colours = 0;
    int chars_per_pixel = 0;
    // For a header "16 8 3 1", width is 16, height is 8 and there are 3 colours, so at least 1 + 3
    // + 8 = 12 lines are needed. Only one character per pixel is accepted, which lets a single
    // byte index the palette.
    if (std::sscanf(lines[0], "%d %d %d %d", &width, &height, &colours, &chars_per_pixel) != 4 ||
        width <= 0 || height <= 0 || width > 4096 || height > 4096 || colours <= 0 ||
        colours > 256 || chars_per_pixel != 1)
        return "bad header";
    if (line_count < 1 + static_cast<std::size_t>(colours) + static_cast<std::size_t>(height))
        return "too few lines";
    // Both tables are indexed by the key byte. A key listed twice keeps its later colour.
    std::array<std::uint32_t, 256> palette{};
    std::array<bool, 256> known{};
    for (int c = 0; c < colours; ++c) {
        const char* line = lines[1 + c];
        // "X c #RRGGBB"
        if (std::strlen(line) != 11 || std::strncmp(line + 1, " c #", 4) != 0)
            return "bad colour line " + std::to_string(c + 1);
        std::uint32_t rgb = 0;
        for (int k = 0; k < 6; ++k) {
            const int d = hex_digit(line[5 + k]);
            if (d < 0) return "bad colour line " + std::to_string(c + 1);
            // "#1A2B3C" accumulates digit by digit to 0x1A2B3C, and the next line adds the opaque
            // alpha byte.
            rgb = rgb << 4 | static_cast<std::uint32_t>(d);
        }
        const auto key = static_cast<unsigned char>(line[0]);
        palette[key] = 0xFF000000u | rgb;
        known[key] = true;
    }
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const char* row = lines[1 + colours + y];
        // A row that is shorter or longer than the header's width is refused rather than clipped
        // or padded.
        if (std::strlen(row) != static_cast<std::size_t>(width))
            return "row " + std::to_string(y) + " is not " + std::to_string(width) + " wide";
        for (int x = 0; x < width; ++x) {
            const auto key = static_cast<unsigned char>(row[x]);
            if (!known[key]) return "unknown colour in row " + std::to_string(y);
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)] = palette[key];
        }
    }
    return {};
}

const PicturePixels& picture_pixels(PictureId id) {
    static const Decoded decoded;
    const auto i = static_cast<std::size_t>(id);
    // The cast from the enum can yield any value, so the index is checked against the table size
    // before use.
    if (i >= picture_count) {
        std::fprintf(stderr, "quorvax: no picture has id %zu\n", i);
        std::abort();
    }
    return decoded.pictures[i];
}

}  // namespace quorvax
