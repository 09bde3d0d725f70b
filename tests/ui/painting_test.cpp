// What the view paints, read back from a grab of it: the screens' pictures pixel for pixel,
// the play field's sprites, shot and ground line, the red banner, and no repaint without a
// change. At a device pixel ratio of 2 each logical pixel must be one solid 2 x 2 block.
#include <gtest/gtest.h>

#include <QEvent>
#include <QPaintEvent>
#include <QFontMetricsF>

#include <cmath>
#include <memory>

#include "picture_loader.h"
#include "render/frame.h"
#include "qt_label_text.h"
#include "ui_harness.h"

namespace quorvax::test {
namespace {

// A grab read in field pixels; each pixel's device block must be of one colour. scale: the
// view's logical pixels a field pixel.
class Grab {
public:
    explicit Grab(const QImage& image, int scale = 1)
        : image_(image.convertToFormat(QImage::Format_RGB32)),
          ratio_(scale * static_cast<int>(std::lround(image.devicePixelRatio()))) {}

    int width() const { return image_.width() / ratio_; }
    int height() const { return image_.height() / ratio_; }

    QRgb at(int x, int y) const {
        const QRgb first = image_.pixel(x * ratio_, y * ratio_);
        for (int dy = 0; dy < ratio_; ++dy)
            for (int dx = 0; dx < ratio_; ++dx)
                if (image_.pixel(x * ratio_ + dx, y * ratio_ + dy) != first) return blurred;
        return qRgb(qRed(first), qGreen(first), qBlue(first));
    }

    static constexpr QRgb blurred = 0x12345678;  // not a colour: alpha is never 0x12

private:
    QImage image_;
    int ratio_;
};

// How many pixels of the picture, placed at (left, top), differ from the grab.
int mismatches(const Grab& grab, PictureId id, int left, int top, std::string* first) {
    const QImage picture = picture_image(id).convertToFormat(QImage::Format_RGB32);
    int wrong = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb want = picture.pixel(x, y) | 0xFF000000u;
            const QRgb got = grab.at(left + x, top + y);
            if (got != want && wrong++ == 0 && first != nullptr)
                *first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") of the picture";
        }
    return wrong;
}

int px(float twips) { return View::px(twips); }

void expect_picture(const Grab& grab, const ImageCtl& image) {
    std::string where;
    EXPECT_EQ(mismatches(grab, image.Picture, px(image.Left), px(image.Top), &where), 0)
        << picture_name(image.Picture) << " first differs " << where;
}

TEST(Painting, GrabHasTheFieldsSize) {
    Harness h;
    h.start();
    const Grab grab(h.grab());
    EXPECT_EQ(grab.width(), 420);
    EXPECT_EQ(grab.height(), 349);
    // CTest runs these again with QT_SCALE_FACTOR=2.
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                              ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                              : 1.0;
    EXPECT_EQ(h.grab().devicePixelRatio(), scale);
    EXPECT_EQ(h.grab().width(), 420 * scale);
}

// --scale N: the view is N times the field's size in logical pixels, and each field pixel one
// solid block of N x N times the device pixel ratio squared, the very colour of the frame's
// pixel; on the title, the score table and the field in play.
TEST(Painting, ScaledFieldIsOneSolidBlockAFieldPixel) {
    for (const int scale : {2, 3, 8}) {
        SCOPED_TRACE(scale);
        Harness h(scale);
        h.start();
        EXPECT_EQ(h.view().size(), QSize(420 * scale, 349 * scale));
        for (int returns = 0; returns < 3; ++returns) {
            SCOPED_TRACE(returns);
            if (returns > 0) h.type(Qt::Key_Return);
            if (returns == 2) {
                h.run_until(1020);
                h.type(Qt::Key_6);
                h.type(Qt::Key_Space);
            }
            QCoreApplication::processEvents();
            const QImage image = h.grab();
            EXPECT_EQ(image.width(), 420 * scale * image.devicePixelRatio());
            const Grab grab(image, scale);
            ASSERT_EQ(grab.width(), 420);
            ASSERT_EQ(grab.height(), 349);
            const QImage& frame = h.view().frame_image();
            int wrong = 0;
            for (int y = 0; y < 349; ++y)
                for (int x = 0; x < 420; ++x)
                    if (grab.at(x, y) != (frame.pixel(x, y) | 0xFF000000u) && wrong++ == 0)
                        ADD_FAILURE() << "first at (" << x << ", " << y << ")";
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Title lies over Advance, and both over every play object that they cover.
TEST(Painting, EachScreenShowsItsPictureWhole) {
    struct Screen {
        const char* name;
        int returns;
        PictureId picture;
    };
    for (const Screen& s : {Screen{"title", 0, PictureId::title},
                            Screen{"score table", 1, PictureId::advance}}) {
        SCOPED_TRACE(s.name);
        Harness h;
        h.start();
        for (int i = 0; i < s.returns; ++i) h.type(Qt::Key_Return);
        const Grab grab(h.grab());
        std::string where;
        EXPECT_EQ(mismatches(grab, s.picture, 0, 24, &where), 0) << where;
    }
}

// Light grey to white: the white text's pixels, smoothed at their edges.
bool whitish(QRgb c) {
    return qRed(c) >= 128 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}

// The labels above the picture's top edge (Top 360) show on every screen: a left-aligned
// text's pen starts at the label's Left, a right-aligned text's advance ends at its right edge.
// Where the ink falls from there follows the font's own glyph bounds.
TEST(Painting, LabelsAlongTheTopSitOnTheirAlignedEdge) {
    Harness h;
    h.start();
    const Game& g = h.game();
    const Grab grab(h.grab());
    for (const LabelCtl* label : {&g.Label1, &g.Label2, &g.Label3, &g.Lbl_score}) {
        SCOPED_TRACE(label->Caption);
        const int box_left = px(label->Left), box_right = px(label->Left + label->Width);
        int lit = 0, first = 420, last = -1;
        for (int y = px(label->Top); y < px(label->Top + label->Height); ++y)
            for (int x = std::max(0, box_left - 10); x < std::min(420, box_right + 10); ++x)
                if (whitish(grab.at(x, y))) {
                    ++lit;
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        EXPECT_GT(lit, 5);
        const QFontMetricsF metrics(label_qfont(label->Font));
        const QString text = QString::fromStdString(label->Caption);
        const double pen = label->Alignment == Align::left
                               ? box_left
                               : box_right - metrics.horizontalAdvance(text);
        const QRectF ink = metrics.boundingRect(text);
        EXPECT_NEAR(first, pen + ink.left(), 1.0);
        EXPECT_NEAR(last + 1, pen + ink.right(), 1.0);
    }
}

// Return twice: the play field with the centred ship, the bunkers, the spare ships, the green
// ground from x 8 to 412 on row 328, and the red "STAGE 1 START" centred on W / 2.
TEST(Painting, StageOneStartShowsTheFieldAndTheRedBanner) {
    Harness h;
    h.start();
    h.type(Qt::Key_Return);
    h.type(Qt::Key_Return);
    const Game& g = h.game();
    ASSERT_EQ(g.Label.Caption, "STAGE 1 START");
    const Grab grab(h.grab());

    expect_picture(grab, g.Ziki);
    for (const ImageCtl& bunker : g.Image15) expect_picture(grab, bunker);
    for (const ImageCtl& spare : g.Image1) expect_picture(grab, spare);

    const QRgb green = qRgb(0, 255, 0);
    for (int x = 8; x <= 412; ++x) ASSERT_EQ(grab.at(x, 328), green) << "x " << x;
    EXPECT_EQ(grab.at(7, 328), qRgb(0, 0, 0));
    EXPECT_EQ(grab.at(413, 328), qRgb(0, 0, 0));
    EXPECT_EQ(grab.at(100, 327), qRgb(0, 0, 0));
    EXPECT_EQ(grab.at(100, 329), qRgb(0, 0, 0));

    // Reddish pixels: the banner's text, wherever it is drawn.
    int count = 0, left = 420, right = -1, top = 349, bottom = -1;
    for (int y = 0; y < grab.height(); ++y)
        for (int x = 0; x < grab.width(); ++x) {
            const QRgb c = grab.at(x, y);
            if (qRed(c) >= 96 && qGreen(c) < 40 && qBlue(c) < 40) {
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    EXPECT_GT(count, 100);
    // A glyph's smoothed edge may reach one pixel past its advance.
    EXPECT_GE(left, px(g.Label.Left) - 1);
    EXPECT_LE(right, px(g.Label.Left + g.Label.Width));
    EXPECT_GE(top, px(g.Label.Top));
    EXPECT_LE(bottom, px(g.Label.Top + g.Label.Height) - 1);
    // Centred by the window's outer width: 3195 twips is x 213, not the field's 210.
    EXPECT_NEAR((left + right + 1) / 2.0, W / 2 / 15, 2.0);
}

// The shot is drawn over the ship it leaves from: a white 2 x 7 block.
TEST(Painting, ShotIsAWhiteBlockOverTheShip) {
    Harness h;
    h.start();
    h.type(Qt::Key_Return);
    h.type(Qt::Key_Return);
    h.run_until(1020);
    ASSERT_TRUE(h.game().timer(Game::Tmr_teki).Enabled);
    h.type(Qt::Key_Space);
    const ShapeCtl& shot = h.game().Shot1;
    ASSERT_TRUE(shot.Visible);
    const Grab grab(h.grab());
    const int x = px(shot.Left), y = px(shot.Top);
    for (int dy = 0; dy < 7; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            EXPECT_EQ(grab.at(x + dx, y + dy), qRgb(255, 255, 255)) << dx << ", " << dy;
    EXPECT_NE(grab.at(x - 1, y + 6), qRgb(255, 255, 255));
    EXPECT_NE(grab.at(x + 2, y + 6), qRgb(255, 255, 255));
    EXPECT_NE(grab.at(x, y + 7), qRgb(255, 255, 255));
}

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// On the title screen Ufo_mov ticks without changing anything: no repaint until Return.
TEST(Painting, RepaintsOnlyWhenTheFieldChanges) {
    Harness h;
    h.start();
    PaintCounter counter;
    h.view().installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;
    for (std::int64_t t = 16; t <= 320; t += 16) {
        h.run_until(t);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, 0);
    h.type(Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
}

void partial_repaints_cover_every_changed_pixel(int scale);

// Each paint covers only what changed: over play with moves, shots, hits and a cleared stage,
// the view's kept frame stays the whole frame of the state, and every pixel that differs from
// the frame of the paint before lies inside the region painted.
TEST(Painting, PartialRepaintsCoverEveryChangedPixel) {
    for (const int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        partial_repaints_cover_every_changed_pixel(scale);
    }
}

void partial_repaints_cover_every_changed_pixel(int scale) {
    struct Regions : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } regions;
    Harness h(scale);
    h.start();
    h.view().installEventFilter(&regions);
    QCoreApplication::processEvents();
    auto shown = std::make_unique<Frame>();
    auto now = std::make_unique<Frame>();
    render_frame(h.game(), *shown);
    // Return twice into play, then moves and shots, Return now and then (a new game after a
    // game over) and "g" for the next stage.
    const Qt::Key keys[] = {Qt::Key_6, Qt::Key_Space, Qt::Key_6, Qt::Key_4, Qt::Key_Space,
                            Qt::Key_4, Qt::Key_Return, Qt::Key_G};
    int uncovered = 0, kept_wrong = 0, steps = 0, paints = 0;
    for (std::int64_t t = 40; t <= 12'000; t += 40) {
        // A key's repaint may come while the key is delivered: count it with this step.
        regions.painted = QRegion();
        if (t == 400 || t == 800) h.type(Qt::Key_Return);
        else if (t % 200 == 0) h.type(keys[(t / 200) % std::size(keys)]);
        h.run_until(t);
        QCoreApplication::processEvents();
        render_frame(h.game(), *now);
        const QImage kept = h.view().frame_image();
        for (int y = 0; y < Frame::height; ++y)
            for (int x = 0; x < Frame::width; ++x) {
                const std::uint32_t want = now->pixels[static_cast<std::size_t>(y) * Frame::width + x];
                if (kept.pixel(x, y) != want) ++kept_wrong;
                // The painted region is of whole field pixels: its corners tell.
                if (want != shown->pixels[static_cast<std::size_t>(y) * Frame::width + x] &&
                    !(regions.painted.contains(QPoint(x * scale, y * scale)) &&
                      regions.painted.contains(
                          QPoint(x * scale + scale - 1, y * scale + scale - 1))))
                    ++uncovered;
            }
        if (!regions.painted.isEmpty()) ++paints;
        std::swap(shown, now);
        ++steps;
    }
    EXPECT_GT(paints, 30);  // the field moved at many of the steps
    EXPECT_EQ(steps, 300);
    EXPECT_EQ(kept_wrong, 0);
    EXPECT_EQ(uncovered, 0);
}

}  // namespace
}  // namespace quorvax::test
