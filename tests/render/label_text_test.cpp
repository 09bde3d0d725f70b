// The core's label text against Qt's: every caption the game can show gets the same Width and
// Height from the glyph tables as from QFontMetricsF, draw_caption paints exactly the pixels of
// the Qt painter, and the generator still writes the checked-in tables byte for byte.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

#include "game/game.h"
#include "qt_label_text.h"
#include "render/label_text.h"

namespace quorvax::test {
namespace {

class FixedRandom final : public RandomSource {
public:
    double next() override { return 0.5; }
    void reseed_from_clock(std::int64_t) override {}
};

// Score captions: 1 to 60 digits, every digit in every place somewhere.
std::vector<std::string> score_captions() {
    std::vector<std::string> out;
    for (int length = 1; length <= 60; ++length)
        for (int start = 0; start < 10; start += 3) {
            std::string s;
            for (int i = 0; i < length; ++i) s += static_cast<char>('0' + (start + i * 7) % 10);
            out.push_back(s);
        }
    return out;
}

struct Sized {
    std::string caption;
    const LabelFont* font;
};

std::vector<Sized> every_caption() {
    std::vector<Sized> out;
    for (int n = 1; n <= 32767; ++n)
        for (const char* word : {"START", "CLEAR"})
            out.push_back({"STAGE " + std::to_string(n) + " " + word, &banner_font});
    for (const char* c : {"GAME OVER", ""}) out.push_back({c, &banner_font});
    for (const char* c : {"STAGE", "SCORE", "CREDIT\u3000\u223D", "1", ""})
        out.push_back({c, &small_font});
    for (char d = '0'; d <= '9'; ++d) out.push_back({std::string(1, d), &small_font});
    for (std::string& s : score_captions()) out.push_back({s, &small_font});
    return out;
}

// Two games, one measuring with the tables and one with Qt: every caption gives both the same
// label. The right-aligned score label also checks the Left that keeps its right edge.
TEST(LabelSizes, EveryCaptionSizesItsLabelAsQtDoes) {
    FixedRandom rng;
    GlyphMeasurer tables;
    QtLabelMeasurer qt;
    Game by_tables(rng, tables), by_qt(rng, qt);
    int checked = 0;
    for (const Sized& s : every_caption()) {
        LabelCtl& a = s.font == &banner_font ? by_tables.Label : by_tables.Lbl_score;
        LabelCtl& b = s.font == &banner_font ? by_qt.Label : by_qt.Lbl_score;
        by_tables.set_caption(a, s.caption);
        by_qt.set_caption(b, s.caption);
        ASSERT_EQ(a.Width, b.Width) << s.caption;
        ASSERT_EQ(a.Height, b.Height) << s.caption;
        ASSERT_EQ(a.Left, b.Left) << s.caption;
        // Sharper than the rounded sizes: the advance itself, to the 1/64 pixel.
        ASSERT_EQ(tables.measure(s.caption, *s.font).width_px,
                  qt.measure(s.caption, *s.font).width_px)
            << s.caption;
        ++checked;
    }
    EXPECT_EQ(checked, 2 * 32767 + 2 + 5 + 10 + 240);
    EXPECT_EQ(line_height_64(small_font), 826);    // 12.90625 px
    EXPECT_EQ(line_height_64(banner_font), 1858);  // 29.03125 px
}

// Every character a label can show, in both faces, advances as Qt says, alone and in a run.
TEST(LabelSizes, EveryCharacterAdvancesAsQtSays) {
    QtLabelMeasurer qt;
    std::string all;
    for (char c = 0x20; c <= 0x7E; ++c) all += c;
    all += "\u3000\u223D";
    for (const LabelFont* font : {&small_font, &banner_font}) {
        for (char c = 0x20; c <= 0x7E; ++c) {
            const std::string one(1, c);
            EXPECT_EQ(caption_advance_64(one, *font) / 64.0, qt.measure(one, *font).width_px)
                << "'" << c << "' bold " << font->bold;
        }
        EXPECT_EQ(caption_advance_64(all, *font) / 64.0, qt.measure(all, *font).width_px);
    }
}

// ---- Pixels ----

constexpr std::uint32_t red_rgb = 0xFF0000, yellow_rgb = 0xFFFF00, white_rgb = 0xFFFFFF;

// The grounds text is drawn over: black as the field, and one with every kind of colour under
// the text (greys, a white rectangle, mixed channels), changing from pixel to pixel.
QImage ground(int width, int height, bool black) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(0xFF000000u);
    if (black) return image;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t c = 0xFF000000u | ((x * 37 + y * 11) & 0xFF) << 16 |
                              ((x * 5 + y * 29) & 0xFF) << 8 | ((x * y + 3 * x) & 0xFF);
            if ((x / 9 + y / 7) % 5 == 0) c = 0xFFFFFFFFu;
            if ((x / 13 + y / 5) % 7 == 0) c = 0xFF000000u | 0x010101u * ((x + y) & 0xFF);
            image.setPixel(x, y, c);
        }
    return image;
}

// Pixels where the tables' drawing and Qt's differ; the first one described in `first`.
int differences(const QImage& ground_image, std::int32_t x_64, int top, const std::string& text,
                const LabelFont& font, std::uint32_t rgb, std::string* first) {
    QImage ours = ground_image.copy();
    QImage theirs = ground_image.copy();
    draw_caption(reinterpret_cast<std::uint32_t*>(ours.bits()), ours.width(), ours.height(), x_64,
                 top, text, font, rgb);
    paint_caption_qt(theirs, x_64 / 64.0, top, text, font, rgb);
    int wrong = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y), b = theirs.pixel(x, y);
            if (a != b && wrong++ == 0)
                *first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): ours " +
                         QString::number(a, 16).toStdString() + ", Qt's " +
                         QString::number(b, 16).toStdString();
        }
    return wrong;
}

struct Shown {
    const char* text;
    const LabelFont* font;
};

const Shown shown[] = {
    {"STAGE 1 START", &banner_font},
    {"STAGE 32767 CLEAR", &banner_font},
    {"GAME OVER", &banner_font},
    {"STAGE", &small_font},
    {"SCORE", &small_font},
    {"CREDIT\u3000\u223D", &small_font},
    {"1", &small_font},
    {"9876543210123456789", &small_font},
    {" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", &small_font},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", &small_font},
    {"abcdefghijklmnopqrstuvwxyz", &small_font},
    {" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", &banner_font},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", &banner_font},
    {"abcdefghijklmnopqrstuvwxyz\u3000\u223D", &banner_font},
};

// Left-aligned at whole pixels and right-aligned on a right edge (a pen at any 1/64), in the
// game's three colours, over black and over a busy ground.
TEST(LabelPixels, CaptionsMatchQtAtEveryPenFraction) {
    const QImage grounds[] = {ground(640, 48, true), ground(640, 48, false)};
    for (const Shown& s : shown) {
        const std::int32_t advance = caption_advance_64(s.text, *s.font);
        for (const QImage& g : grounds)
            for (std::uint32_t rgb : {red_rgb, yellow_rgb, white_rgb}) {
                // Left-aligned: the pen at the label's whole-pixel Left.
                std::string where;
                EXPECT_EQ(differences(g, 7 * 64, 9, s.text, *s.font, rgb, &where), 0)
                    << s.text << " left-aligned, first at " << where;
                // Right-aligned: the pen where the advance ends on the right edge, and so at
                // every 1/64 pixel as the right edge moves by a fraction of the advance.
                for (int shift = 0; shift < 64; ++shift) {
                    const std::int32_t x_64 = (600 * 64 + shift) - advance;
                    ASSERT_EQ(differences(g, x_64, 3, s.text, *s.font, rgb, &where), 0)
                        << s.text << " pen at " << x_64 << "/64, first at " << where;
                }
            }
    }
}

// Captions cut by each edge of the pixels, pens left of the first column included.
TEST(LabelPixels, ClippedAtEveryEdgeAsQtClips) {
    const QImage g = ground(90, 20, false);
    struct Place {
        std::int32_t x_64;
        int top;
    };
    const Place places[] = {{-5 * 64, 2},   {-37 * 64 - 7, 0}, {-1, 1},   {-17, -4},
                            {-63, -11},     {70 * 64 + 9, 3},  {85 * 64 + 47, -2},
                            {40 * 64 + 31, 14}, {20 * 64 + 15, 17}, {-200 * 64, 5},
                            {300 * 64, 5},  {10 * 64, -40},    {10 * 64, 25}};
    for (const Shown& s : shown)
        for (const Place& p : places)
            for (std::uint32_t rgb : {red_rgb, white_rgb}) {
                std::string where;
                EXPECT_EQ(differences(g, p.x_64, p.top, s.text, *s.font, rgb, &where), 0)
                    << s.text << " at " << p.x_64 << "/64, " << p.top << ": first at " << where;
            }
}

// ---- The tables themselves ----

TEST(LabelGlyphs, GeneratorWritesTheCheckedInTablesByteForByte) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath("label_glyphs.inc");
    QProcess generator;
    generator.start(QStringLiteral(MAKE_GLYPHS), {out});
    ASSERT_TRUE(generator.waitForFinished(120000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    QFile fresh(out), checked_in(QStringLiteral(CHECKED_IN_GLYPHS));
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    ASSERT_TRUE(checked_in.open(QIODevice::ReadOnly));
    const QByteArray a = fresh.readAll(), b = checked_in.readAll();
    EXPECT_GT(a.size(), 1000);
    EXPECT_TRUE(a == b) << "src/render/label_glyphs.inc is stale: run scripts/make_glyphs.sh";
}

}  // namespace
}  // namespace quorvax::test
