// The frame the core draws from the state alone: the title and score-table screens pixel for
// pixel as the window painted them with Qt before the core drew its own frame (screens/*.png,
// grabbed from the window at scale 1), and each kind of drawable placed, sized, stacked and
// clipped on a field where everything else is hidden.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/game.h"
#include "render/frame.h"
#include "allocations.h"
#include "render/label_text.h"

namespace quorvax {
namespace {

constexpr std::uint32_t k_black = 0xFF000000u;
constexpr std::uint32_t k_white = 0xFFFFFFFFu;
constexpr std::uint32_t k_green = 0xFF00FF00u;

class NoRandom final : public RandomSource {
public:
    double next() override { return 0.5; }
    void reseed_from_clock(std::int64_t) override {}
};

std::uint32_t at(const Frame& f, int x, int y) { return f.pixels[y * Frame::width + x]; }

// Pixels of the frame that differ from the picture, and where the first one is.
int differences(const Frame& frame, const QImage& want, std::string* first) {
    int wrong = 0;
    for (int y = 0; y < Frame::height; ++y)
        for (int x = 0; x < Frame::width; ++x)
            if (at(frame, x, y) != (want.pixel(x, y) | 0xFF000000u) && wrong++ == 0)
                *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return wrong;
}

TEST(Frame, ScreensEqualTheWindowsOwnPictureOfThem) {
    struct Screen {
        const char* file;
        int returns;
    };
    for (const Screen& s : {Screen{"title.png", 0}, Screen{"score_table.png", 1}}) {
        SCOPED_TRACE(s.file);
        const QImage want =
            QImage(QStringLiteral(QUORVAX_SCREENS_DIR "/") + QString::fromUtf8(s.file))
                .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(want.width(), Frame::width);
        ASSERT_EQ(want.height(), Frame::height);
        NoRandom rng;
        GlyphMeasurer measurer;
        Game game(rng, measurer, 1);
        game.Form_Load();
        for (int i = 0; i < s.returns; ++i) game.Form_KeyPress(13);
        auto frame = std::make_unique<Frame>();
        render_frame(game, *frame);
        std::string first;
        EXPECT_EQ(differences(*frame, want, &first), 0) << "first at " << first;
    }
}

// A field with every drawable hidden.
Form1 bare_field() {
    Form1 f;
    for (ImageCtl* image : {&f.Title, &f.Advance, &f.Img_ufo, &f.Ziki, &f.Bakuha0, &f.Bakuha1,
                            &f.Bakuha2})
        image->Visible = false;
    for (auto* row : {&f.Teki1, &f.Teki2, &f.Teki3, &f.Image15})
        for (ImageCtl& image : *row) image.Visible = false;
    for (ImageCtl& image : f.Image1) image.Visible = false;
    for (LabelCtl* label : {&f.Label, &f.Label1, &f.Label2, &f.Label3, &f.Label4, &f.Label5,
                            &f.Lbl_score})
        label->Visible = false;
    for (ShapeCtl& shot : f.Shot2) shot.Visible = false;
    f.Shot1.Visible = false;
    f.Line1.Visible = false;
    return f;
}

// Where the white pixels are: their bounding box and count.
struct Ink {
    int left = Frame::width, top = Frame::height, right = -1, bottom = -1, count = 0;
    bool operator==(const Ink&) const = default;
};

Ink ink_of(const Frame& f, std::uint32_t colour) {
    Ink ink;
    for (int y = 0; y < Frame::height; ++y)
        for (int x = 0; x < Frame::width; ++x)
            if (at(f, x, y) == colour) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
                ++ink.count;
            }
    return ink;
}

TEST(Frame, ShapesRoundPlaceAndSizeApartAndClipAtTheEdges) {
    struct Case {
        const char* what;
        ShapeCtl shot;
        Ink want;
    };
    const Case cases[] = {
        // 30 x 105 twips is 2 x 7 pixels wherever it moves: 7.5 rounds up.
        {"whole", {480, 4560, 30, 105, true}, {32, 304, 33, 310, 14}},
        {"half-pixel left rounds up", {487.5f, 4560, 30, 105, true}, {33, 304, 34, 310, 14}},
        {"just under half rounds down", {487.4f, 4560, 30, 105, true}, {32, 304, 33, 310, 14}},
        {"above the field", {480, -60, 30, 105, true}, {32, 0, 33, 2, 6}},
        {"past the right edge", {6285, 100, 30, 105, true}, {419, 7, 419, 13, 7}},
        {"wholly outside", {7000, 100, 30, 105, true}, {}},
        {"no height", {480, 100, 30, 0, true}, {}},
        {"hidden", {480, 100, 30, 105, false}, {}},
    };
    auto frame = std::make_unique<Frame>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form1 f = bare_field();
        f.Shot1 = c.shot;
        render_frame(f, *frame);
        EXPECT_EQ(ink_of(*frame, k_white), c.want);
        EXPECT_EQ(ink_of(*frame, k_black).count, Frame::width * Frame::height - c.want.count);
    }
}

TEST(Frame, GroundLineCoversBothEndPixels) {
    Form1 f = bare_field();
    f.Line1.Visible = true;
    auto frame = std::make_unique<Frame>();
    render_frame(f, *frame);
    // 120 .. 6185 twips on 4920: x 8 to 412 inclusive on row 328.
    EXPECT_EQ(ink_of(*frame, k_green), (Ink{8, 328, 412, 328, 405}));
}

TEST(Frame, PicturesStackInTheWindowsOrderAndClip) {
    Form1 f = bare_field();
    // The ship over a bunker: the ship is later in the list, so the bunker covers it.
    f.Ziki = {1000, 1000, 330, 210, true, PictureId::ziki};
    f.Image15[0] = {1000, 1000, 480, 315, true, PictureId::bunker};
    auto frame = std::make_unique<Frame>();
    render_frame(f, *frame);
    const Ink bunker_only = ink_of(*frame, k_green);
    f.Ziki.Visible = false;
    render_frame(f, *frame);
    EXPECT_EQ(ink_of(*frame, k_green), bunker_only);

    // The saucer leaving at the left: only its right part shows, nothing wraps round.
    Form1 g = bare_field();
    g.Img_ufo = {-150, 360, 315, 180, true, PictureId::ufo};
    render_frame(g, *frame);
    const Ink ink = ink_of(*frame, k_white);
    EXPECT_EQ(ink.left, 0);
    EXPECT_LT(ink.right, 21 - 10);
}

TEST(Frame, LabelsHiddenOrEmptyDrawNothing) {
    auto frame = std::make_unique<Frame>();
    for (const bool visible : {false, true}) {
        Form1 f = bare_field();
        f.Label = {2040, 2160, 150, 405, visible, visible ? "" : "HIDDEN", 0x0000FF, banner_font,
                   Align::left};
        render_frame(f, *frame);
        EXPECT_EQ(ink_of(*frame, k_black).count, Frame::width * Frame::height) << visible;
    }
}

// After the first frame has decoded the pictures, drawing any state allocates nothing: the
// title, the score table, and play with shots, saucer, blasts and the banner all showing.
TEST(Frame, DrawingAllocatesNothingAfterStartUp) {
    NoRandom rng;
    GlyphMeasurer measurer;
    Game game(rng, measurer, 1);
    game.Form_Load();
    auto frame = std::make_unique<Frame>();
    render_frame(game, *frame);
    std::vector<Form1> states;
    states.push_back(game);
    game.Form_KeyPress(13);
    states.push_back(game);
    game.Form_KeyPress(13);
    states.push_back(game);
    game.advance(1500);
    game.Form_KeyPress(32);
    game.advance(40);
    Form1 busy = game;
    busy.Img_ufo.Visible = busy.Bakuha1.Visible = true;
    for (ShapeCtl& shot : busy.Shot2) shot.Visible = true;
    busy.Label.Caption = "STAGE 32767 CLEAR";
    states.push_back(busy);
    const long before = test::allocations();
    for (const Form1& state : states) render_frame(state, *frame);
    EXPECT_EQ(test::allocations() - before, 0);
}

}  // namespace
}  // namespace quorvax
