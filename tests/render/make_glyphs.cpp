// Writes src/render/label_glyphs.inc: the two label faces as Qt's raster engine draws them, so
// that the core draws and measures the labels without a font file. Each glyph is painted alone
// by the test painter (white on black, so a pixel's grey level is its coverage) at the four
// quarter-pixel pen phases and cropped to its ink. Stops with a message if Qt does anything the
// tables cannot hold: a non-grey pixel, an advance or line height off the 1/64 grid.
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game/form1.h"
#include "qt_label_text.h"

namespace {

using quorvax::LabelFont;

// Reports the reason on standard error with the tool's name in front and exits with status 1;
// every condition the generated tables cannot represent ends here instead of being written.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "make_glyphs: %s\n", why.c_str());
    std::exit(1);
}

// The characters a label can show, in table order.
std::vector<char32_t> label_characters() {
    std::vector<char32_t> chars;
    // The 95 printable ASCII characters from space to tilde come first, so a character's table
    // index is its code minus 0x20; the two characters appended after them, which end the CREDIT
    // caption, take indexes 95 and 96.
    for (char32_t c = 0x20; c <= 0x7E; ++c) chars.push_back(c);
    chars.push_back(U'\u3000');
    chars.push_back(U'\u223D');
    return chars;
}

// The Qt painter takes the caption as a UTF-8 std::string, so each code point is converted through
// QString into that encoding.
std::string utf8_of(char32_t c) {
    const QString s = QString::fromUcs4(&c, 1);
    return s.toStdString();
}

// Converts pixels to 1/64-pixel units and refuses anything that would need rounding: 7.25 px gives
// 464, while 7.3 px gives 467.2 and fails. The comparison is exact, so even a tiny floating-point
// remainder stops the run.
std::int32_t to_64(double px, const std::string& what) {
    const double v = px * 64.0;
    if (v != std::round(v)) fail(what + " is not a whole number of 1/64 pixels");
    return static_cast<std::int32_t>(std::lround(v));
}

// Printable ASCII other than space, backslash and the single quote is shown quoted, for example
// 'A'. Everything else is shown as U+ with at least four hex digits, for example U+0020 for space.
// The same text is used in failure messages and in the comment on each glyph row of the output.
std::string describe(char32_t c) {
    char buf[32];
    if (c > 0x20 && c < 0x7F && c != '\\' && c != '\'')
        std::snprintf(buf, sizeof buf, "'%c'", static_cast<char>(c));
    else
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// Holds the ink's bounding box, offset from the pen's whole pixel and the label's top, with
// width*height coverage values stored row by row. A glyph with no ink keeps all zeros and an empty
// coverage vector.
struct Image {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<int> coverage;
};

// One glyph at pen phase/4 past a whole pixel, relative to that pixel and the label's top.
Image render(char32_t c, const LabelFont& font, int phase, int size_px) {
    // A margin of 2*size_px surrounds a 4*size_px by 2*size_px area. At size_px 12 the canvas is
    // 96 by 72 and the pen starts at (24 + phase/4, 24).
    const int margin = 2 * size_px, origin_x = margin, origin_top = margin;
    QImage canvas(4 * size_px + 2 * margin, 2 * size_px + 2 * margin, QImage::Format_RGB32);
    // Black background with white text, so a pixel's red level is directly the glyph's coverage
    // there.
    canvas.fill(0xFF000000u);
    quorvax::test::paint_caption_qt(canvas, origin_x + phase / 4.0, origin_top, utf8_of(c),
                                    font, 0xFFFFFF);
    // Starts the box inverted, with x1 = -1 as the marker for no ink; any inked pixel then narrows
    // it.
    int x0 = canvas.width(), y0 = canvas.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const QRgb p = canvas.pixel(x, y);
            // Unequal channels mean coloured subpixel antialiasing, which the single coverage byte
            // per pixel cannot store.
            if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p))
                fail(describe(c) + " has a pixel that is not grey: subpixel text?");
            if (qRed(p) == 0) continue;
            // Ink on the outermost row or column may have been clipped, which would make the crop
            // and the coverage wrong.
            if (x == 0 || y == 0 || x == canvas.width() - 1 || y == canvas.height() - 1)
                fail(describe(c) + " reaches the canvas edge");
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    Image image;
    // An inkless glyph such as space still takes its place in the table, with a zero box and no
    // coverage bytes.
    if (x1 < 0) return image;
    // Offsets are taken from the whole-pixel origin, not from the fractional pen: at phase 3 the
    // pen sits 0.75 px right of origin_x.
    image.left = x0 - origin_x;
    image.top = y0 - origin_top;
    image.width = x1 - x0 + 1;
    image.height = y1 - y0 + 1;
    // The offsets must fit the signed 8-bit range and the sizes the unsigned 8-bit range.
    if (image.left < -128 || image.left > 127 || image.top < -128 || image.top > 127 ||
        image.width > 255 || image.height > 255)
        fail(describe(c) + " is too large for the table");
    // Copies only the cropped box, row by row, reading red, which the grey check above made equal
    // to green and blue.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) image.coverage.push_back(qRed(canvas.pixel(x, y)));
    return image;
}

// Renders each character at four phases, so image i*4+phase belongs to character i. It writes the
// face's flat coverage array before the Face initializer that refers to it by name.
void write_face(std::FILE* out, const char* name, const char* title, const LabelFont& font) {
    const QFontMetricsF metrics(quorvax::test::label_qfont(font));
    // Converts points to pixels at 96 per inch, for example 9 pt to 12 px. The result only sizes
    // the canvas.
    const int size_px = static_cast<int>(std::lround(font.points * 96.0 / 72.0));
    const std::vector<char32_t> chars = label_characters();

    std::vector<std::int32_t> advances;
    std::vector<Image> images;
    for (char32_t c : chars) {
        // The advance comes from Qt's metrics for the character alone and must lie exactly on the
        // 1/64 grid.
        advances.push_back(to_64(metrics.horizontalAdvance(QString::fromUcs4(&c, 1)),
                                 "the advance of " + describe(c)));
        for (int phase = 0; phase < 4; ++phase) images.push_back(render(c, font, phase, size_px));
    }

    std::fprintf(out, "\n// %s\n", title);
    std::fprintf(out, "inline constexpr std::uint8_t %s_coverage[] = {", name);
    // Starting at column 80 leaves the declaration's own line only a few values before the first
    // wrap. Later lines wrap before passing 99 columns and are indented by 3.
    std::size_t column = 80, total = 0;
    for (const Image& image : images)
        for (int v : image.coverage) {
            const std::string item = std::to_string(v) + ",";
            if (column + item.size() > 99) {
                std::fprintf(out, "\n   ");
                column = 3;
            }
            std::fprintf(out, "%s", item.c_str());
            column += item.size();
            ++total;
        }
    std::fprintf(out, "\n};\n");

    std::fprintf(out, "inline constexpr Face %s_face{\n", name);
    std::fprintf(out, "    %d,  // line height\n", to_64(metrics.height(), "the line height"));
    std::fprintf(out, "    {{");
    // Prints the advances sixteen to a line, in the same order as label_characters.
    for (std::size_t i = 0; i < chars.size(); ++i)
        std::fprintf(out, "%s%d,", i % 16 == 0 ? "\n        " : " ", advances[i]);
    std::fprintf(out, "\n    }},\n    {{\n");
    // Running total of coverage sizes, so each image's offset points to its first byte. If the
    // first images hold 0, 0 and 30 bytes, the fourth image starts at 30.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        std::fprintf(out, "        {{");
        for (int phase = 0; phase < 4; ++phase) {
            const Image& image = images[i * 4 + phase];
            std::fprintf(out, "%s{%d, %d, %d, %d, %zu}", phase ? ", " : "", image.left, image.top,
                         image.width, image.height, offset);
            offset += image.coverage.size();
        }
        std::fprintf(out, "}},  // %s\n", describe(chars[i]).c_str());
    }
    std::fprintf(out, "    }},\n    %s_coverage,\n};\n", name);
    // Both counts walk the same images, so this checks that the offsets written agree with the
    // bytes written.
    if (offset != total) fail("coverage count mismatch");
}

}  // namespace

int main(int argc, char* argv[]) {
    // The application object has to exist before any QFont or QFontInfo is used.
    QGuiApplication app(argc, argv);
    // Substitutes are installed before any label font is resolved, so the family check below sees
    // the substitution.
    quorvax::test::install_label_font_substitutes();
    // Checked after the application is built, which removes the arguments Qt recognises from argc
    // and argv.
    if (argc != 2) fail("usage: make_glyphs OUTPUT");
    // Only the small face's family is checked; the banner face is resolved without a check.
    const QFontInfo info(quorvax::test::label_qfont(quorvax::small_font));
    if (info.family() != QStringLiteral("IPAPGothic"))
        fail("the labels' font resolves to " + info.family().toStdString() + ", not IPAPGothic");

    const std::string path = argv[1];
    // Binary mode writes "\n" unchanged on every platform.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) fail("cannot write " + path);
    std::fprintf(out,
                 "// Glyphs rendered from IPAPGothic, IPA Font License "
                 "(data/licenses/IPA-Font-License.txt).\n"
                 "// Written by scripts/make_glyphs.sh with Qt's raster engine; regenerate, do "
                 "not edit.\n"
                 "//\n"
                 "// Per face: the line height and each character's advance in 1/64 pixel; per "
                 "character and\n"
                 "// quarter-pixel pen phase, the coverage cropped to its ink: {left, top, width, "
                 "height,\n"
                 "// offset into the coverage}, left from the pen's whole pixel, top from the "
                 "label's top.\n");
    // The faces are written in this order, small first and then banner.
    write_face(out, "small", "12 px regular", quorvax::small_font);
    write_face(out, "banner", "27 px bold", quorvax::banner_font);
    // A failing fclose can report a write error that had been delayed, so it is treated as a
    // failed write.
    if (std::fclose(out) != 0) fail("cannot write " + path);
    return 0;
}
