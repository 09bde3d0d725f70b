// The core's own XPM decoder: every picture pixel for pixel as Qt reads the same file, and
// damaged sources refused with the reason instead of read past their end.
#include <gtest/gtest.h>

#include <QImage>

#include "assets/picture_pixels.h"
#include "picture_loader.h"

namespace quorvax {
namespace {

// Qt's reading is converted to RGB32 so that pixel() gives 0xAARRGGBB; OR-ing in 0xFF000000 forces
// the alpha byte, so every decoder pixel must be stored fully opaque to match. Mismatches are
// counted rather than asserted one by one, so a wrong picture reports a single total instead of
// thousands of failures.
TEST(PicturePixels, EveryPictureEqualsQtsReading) {
    for (int i = 0; i < picture_count; ++i) {
        const auto id = static_cast<PictureId>(i);
        SCOPED_TRACE(picture_name(id));
        const QImage want = picture_image(id).convertToFormat(QImage::Format_RGB32);
        const PicturePixels& got = picture_pixels(id);
        // These size checks are fatal, so the pixel loop below never indexes got.pixels with a
        // width or height that disagrees with Qt's.
        ASSERT_EQ(got.width, want.width());
        ASSERT_EQ(got.height, want.height());
        int wrong = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                wrong += got.pixels[y * got.width + x] != (want.pixel(x, y) | 0xFF000000u);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PicturePixels, DamagedSourcesAreRefused) {
    struct Case {
        const char* what;
        std::vector<const char*> lines;
        const char* fault;
    };
    // Each case pairs a malformed source with the exact fault text decode_xpm must return. The
    // "two characters a pixel" case shows that the decoder accepts only one character per pixel
    // and treats anything else as a bad header.
    const std::vector<Case> cases = {
        {"no lines", {}, "no header"},
        {"header not numbers", {"two by two"}, "bad header"},
        {"two characters a pixel", {"2 1 1 2", ".. c #000000", "...."}, "bad header"},
        {"rows missing", {"2 2 1 1", ". c #000000", ".."}, "too few lines"},
        {"colour not hex", {"1 1 1 1", ". c #00GG00", "."}, "bad colour line 1"},
        {"colour name", {"1 1 1 1", ". c black", "."}, "bad colour line 1"},
        {"short row", {"2 1 1 1", ". c #000000", "."}, "row 0 is not 2 wide"},
        {"unknown colour", {"2 1 1 1", ". c #000000", ".#"}, "unknown colour in row 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the returned fault is checked here, not whatever is left in w, h or out.
        int w = -1, h = -1;
        std::basic_string<std::uint32_t> out;
        // The "no lines" case passes a count of zero, so the decoder must detect the missing
        // header before it reads any line.
        EXPECT_EQ(decode_xpm(c.lines.data(), c.lines.size(), w, h, out), c.fault);
    }
    // Two colours and one row: "#." gives magenta then black, so out follows the pixels' order
    // rather than the colour table's, and each entry gets an opaque alpha byte.
    const char* good[] = {"2 1 2 1", ". c #000000", "# c #F718F7", "#."};
    int w = 0, h = 0;
    std::basic_string<std::uint32_t> out;
    ASSERT_EQ(decode_xpm(good, 4, w, h, out), "");
    EXPECT_EQ(out, (std::basic_string<std::uint32_t>{0xFFF718F7u, 0xFF000000u}));
}

}  // namespace
}  // namespace quorvax
