#include "assets/picture_pixels.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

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

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class Place>
std::string decode_into(const char* const* lines, std::size_t line_count, int& width,
                        int& height, std::array<std::uint32_t, 256>& palette, Place&& place);

[[noreturn]] void damaged(std::size_t i, const std::string& fault) {
    // The pictures are compiled in: a bad one is a build fault, not a user's.
    std::fprintf(stderr, "quorvax: picture \"%s\" is damaged: %s\n",
                 picture_name(static_cast<PictureId>(i)), fault.c_str());
    std::abort();
}

PictureSize header_size(std::size_t i) {
    PictureSize size;
    if (std::sscanf(sources[i].lines[0], "%d %d", &size.width, &size.height) != 2) size = {};
    return size;
}

// Each picture decoded apart, on its first use, into one store: a page of it that no picture
// has used costs no memory (the game never decodes the two field-sized pictures: the frame
// draws them from their rows).
struct Decoded {
    std::array<std::size_t, picture_count + 1> offset{};
    std::unique_ptr<std::uint32_t[]> store;
    std::array<PicturePixels, picture_count> pictures;
    std::array<std::once_flag, picture_count> done;

    Decoded() {
        for (std::size_t i = 0; i < picture_count; ++i) {
            const PictureSize size = header_size(i);
            offset[i + 1] = offset[i] + static_cast<std::size_t>(std::max(size.width, 0)) *
                                            static_cast<std::size_t>(std::max(size.height, 0));
        }
        store.reset(new std::uint32_t[offset[picture_count]]);
    }

    const PicturePixels& get(std::size_t i) {
        std::call_once(done[i], [this, i] {
            PicturePixels& p = pictures[i];
            std::array<std::uint32_t, 256> palette;
            const std::string fault = decode_into(
                sources[i].lines, sources[i].count, p.width, p.height, palette,
                [this, i](std::size_t n) {
                    if (n > offset[i + 1] - offset[i]) std::abort();  // the header said less
                    return store.get() + offset[i];
                });
            if (!fault.empty()) damaged(i, fault);
            p.pixels = store.get() + offset[i];
        });
        return pictures[i];
    }
};

// Each picture checked whole once, on its first use, and its palette kept: nothing allocated.
struct Checked {
    std::array<std::array<std::uint32_t, 256>, picture_count> palettes;
    std::array<PictureRows, picture_count> pictures;
    std::array<std::once_flag, picture_count> done;

    const PictureRows& get(std::size_t i) {
        std::call_once(done[i], [this, i] {
            PictureRows& p = pictures[i];
            const std::string fault =
                decode_into(sources[i].lines, sources[i].count, p.width, p.height, palettes[i],
                            [](std::size_t) -> std::uint32_t* { return nullptr; });
            if (!fault.empty()) damaged(i, fault);
            // The header line, one line per colour, then the rows.
            int colours = 0;
            std::sscanf(sources[i].lines[0], "%*d %*d %d", &colours);
            p.rows = sources[i].lines + 1 + colours;
            p.palette = palettes[i].data();
        });
        return pictures[i];
    }
};

std::size_t checked_index(PictureId id) {
    const auto i = static_cast<std::size_t>(id);
    if (i >= picture_count) {
        std::fprintf(stderr, "quorvax: no picture has id %zu\n", i);
        std::abort();
    }
    return i;
}

// Checks the whole picture and fills its palette; decodes into the pixels that place(n)
// hands out for its n pixels, unless that is null.
template <class Place>
std::string decode_into(const char* const* lines, std::size_t line_count, int& width,
                        int& height, std::array<std::uint32_t, 256>& palette, Place&& place) {
    width = height = 0;
    if (line_count < 1) return "no header";
    int colours = 0;
    int chars_per_pixel = 0;
    if (std::sscanf(lines[0], "%d %d %d %d", &width, &height, &colours, &chars_per_pixel) != 4 ||
        width <= 0 || height <= 0 || width > 4096 || height > 4096 || colours <= 0 ||
        colours > 256 || chars_per_pixel != 1)
        return "bad header";
    if (line_count < 1 + static_cast<std::size_t>(colours) + static_cast<std::size_t>(height))
        return "too few lines";
    palette.fill(0);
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
            rgb = rgb << 4 | static_cast<std::uint32_t>(d);
        }
        const auto key = static_cast<unsigned char>(line[0]);
        palette[key] = 0xFF000000u | rgb;
        known[key] = true;
    }
    std::uint32_t* const out =
        place(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const char* row = lines[1 + colours + y];
        if (std::strlen(row) != static_cast<std::size_t>(width))
            return "row " + std::to_string(y) + " is not " + std::to_string(width) + " wide";
        for (int x = 0; x < width; ++x) {
            const auto key = static_cast<unsigned char>(row[x]);
            if (!known[key]) return "unknown colour in row " + std::to_string(y);
            if (out != nullptr)
                out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)] = palette[key];
        }
    }
    return {};
}

}  // namespace

std::string decode_xpm(const char* const* lines, std::size_t line_count, int& width,
                       int& height, std::basic_string<std::uint32_t>& out) {
    out.clear();
    std::array<std::uint32_t, 256> palette;
    return decode_into(lines, line_count, width, height, palette, [&out](std::size_t n) {
        out.resize(n);
        return out.data();
    });
}

// Both made at the first use of either, which is the only allocation: drawing after the
// first frame never allocates, whichever pictures that frame showed.
namespace {

struct Library {
    Checked checked;
    Decoded decoded;
};

Library& library() {
    static Library pictures;
    return pictures;
}

}  // namespace

const PictureRows& picture_rows(PictureId id) {
    return library().checked.get(checked_index(id));
}

const PicturePixels& picture_pixels(PictureId id) {
    return library().decoded.get(checked_index(id));
}

PictureSize picture_size(PictureId id) {
    static const std::array<PictureSize, picture_count> sizes = [] {
        std::array<PictureSize, picture_count> all{};
        for (std::size_t i = 0; i < picture_count; ++i) all[i] = header_size(i);
        return all;
    }();
    return sizes[checked_index(id)];
}

}  // namespace quorvax
