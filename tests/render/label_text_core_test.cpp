// The label text on its own, without Qt (also built with the sanitizers): any bytes are safe to
// measure and draw, characters without a glyph take no room, drawing stays inside the pixels
// wherever the pen lands, and a caption is drawn without allocating.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "allocations.h"
#include "game/form1.h"
#include "render/label_text.h"

namespace quorvax {
namespace {

constexpr int width = 64, height = 40;

// A caption drawn in white over black, with a guard row of pixels on either side of the
// buffer that must stay untouched.
struct Drawn {
    std::vector<std::uint32_t> pixels;
    bool guards_intact = true;
};

Drawn draw(std::string_view text, const LabelFont& font, std::int32_t x_64, int top) {
    constexpr std::uint32_t guard = 0xDEADBEEF;
    std::vector<std::uint32_t> buffer(width * (height + 2), guard);
    std::fill(buffer.begin() + width, buffer.end() - width, 0xFF000000u);
    draw_caption(buffer.data() + width, width, height, x_64, top, text, font, 0xFFFFFF);
    Drawn d;
    for (int i = 0; i < width; ++i)
        if (buffer[i] != guard || buffer[buffer.size() - 1 - i] != guard) d.guards_intact = false;
    d.pixels.assign(buffer.begin() + width, buffer.end() - width);
    return d;
}

int lit(const Drawn& d) {
    int n = 0;
    for (std::uint32_t p : d.pixels) n += p != 0xFF000000u;
    return n;
}

// Malformed UTF-8 and characters outside the table add nothing: the caption measures and draws
// as the same caption without them.
TEST(LabelTextBytes, CharactersWithoutAGlyphTakeNoRoomAndDrawNothing) {
    struct Case {
        const char* name;
        std::string with, without;
    };
    const std::vector<Case> cases = {
        {"lone continuation byte", "S\x80" "1", "S1"},
        {"invalid lead bytes", "\xC0\xC1S\xF5\xFF" "1", "S1"},
        {"overlong space", "S\xC0\xA0" "1", "S1"},
        {"overlong ideographic space", "S\xF0\x83\x80\x80" "1", "S1"},
        {"surrogate", "S\xED\xA0\x80" "1", "S1"},
        {"past U+10FFFF", "S\xF4\x90\x80\x80" "1", "S1"},
        {"cut ideographic space at the end", "S1\xE3\x80", "S1"},
        {"cut \u223D before a digit", "S\xE2\x88" "1", "S1"},
        {"other characters", "S\u00E9\u3042\U0001F600\t\n" "1", "S1"},
        {"NUL", std::string("S\0" "1", 3), "S1"},
    };
    for (const LabelFont* font : {&small_font, &banner_font})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(caption_advance_64(c.with, *font), caption_advance_64(c.without, *font));
            EXPECT_EQ(draw(c.with, *font, 5 * 64 + 17, 3).pixels,
                      draw(c.without, *font, 5 * 64 + 17, 3).pixels);
        }
    // The two characters outside ASCII that labels show do have glyphs, one em wide.
    EXPECT_EQ(caption_advance_64("\u3000", small_font), 12 * 64);
    EXPECT_EQ(caption_advance_64("\u223D", banner_font), 27 * 64);
    EXPECT_GT(lit(draw("\u223D", small_font, 64, 2)), 5);
    EXPECT_EQ(lit(draw("\u3000", small_font, 64, 2)), 0);
}

// Random bytes, pens and tops anywhere in the 32-bit range: nothing is written outside the
// buffer, and a caption placed wholly outside draws nothing.
TEST(LabelTextBytes, AnyBytesAnywhereStayInsideThePixels) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
    const std::int32_t pens[] = {INT32_MIN, INT32_MIN + 1, -1000 * 64, -64, -1, 0, 63,
                                 (width - 1) * 64, width * 64, (width + 4) * 64, 1000 * 64,
                                 INT32_MAX};
    const int tops[] = {INT_MIN, -30, -1, 0, height - 1, height, INT_MAX};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = length(rng); i > 0; --i) text += static_cast<char>(byte(rng));
        if (round % 3 == 0) text += "STAGE 1 \u223D";
        for (const LabelFont* font : {&small_font, &banner_font})
            for (std::int32_t pen : pens)
                for (int top : tops) {
                    const Drawn d = draw(text, *font, pen, top);
                    ASSERT_TRUE(d.guards_intact) << "pen " << pen << " top " << top;
                    // Ink may reach a little left of its pen, never a glyph's width.
                    const bool outside = pen >= (width + 4) * 64 || pen <= -100000 * 64 ||
                                         top >= height || top <= -100;
                    if (outside) {
                        ASSERT_EQ(lit(d), 0) << "pen " << pen << " top " << top;
                    }
                }
        (void)caption_advance_64(text, banner_font);
    }
    // A long caption: the pen keeps moving past the right edge without harm.
    const std::string long_score(100000, '9');
    EXPECT_EQ(caption_advance_64(long_score, small_font), 100000 * 483);
    EXPECT_TRUE(draw(long_score, small_font, 0, 0).guards_intact);
}

TEST(LabelTextBytes, DrawingAllocatesNothing) {
    std::vector<std::uint32_t> pixels(420 * 349, 0xFF000000u);
    const std::string caption = "STAGE 32767 CLEAR";
    const long before = test::allocations();
    for (int shift = 0; shift < 64; ++shift)
        draw_caption(pixels.data(), 420, 349, 100 * 64 + shift, 150, caption, banner_font,
                     0xFF0000);
    GlyphMeasurer measurer;
    const TextSize size = measurer.measure(caption, banner_font);
    EXPECT_EQ(test::allocations(), before);
    EXPECT_GT(size.width_px, 100);
}

}  // namespace
}  // namespace quorvax
