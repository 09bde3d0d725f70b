// The eleven pictures as the program holds them: sizes, colours, shapes, the lettering of the
// two full-screen pictures, and the script that draws them.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "picture_loader.h"
#include "game/pictures.h"

namespace quorvax {
namespace {

// The exact colours the pictures may use. qRgb sets alpha to 0xFF, which matches what at()
// returns.
const QRgb k_black = qRgb(0, 0, 0);
const QRgb k_green = qRgb(0, 255, 0);
const QRgb k_white = qRgb(255, 255, 255);
const QRgb k_dark_magenta = qRgb(115, 49, 115);
const QRgb k_magenta = qRgb(247, 24, 247);
const QRgb k_near_white = qRgb(247, 247, 247);

// The alpha byte is forced to 0xFF so that comparisons against the constants above ignore whatever
// alpha the loaded image stores.
QRgb at(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000u;
}

// Anything other than black counts as ink, so magenta, green and white all do.
bool ink(const QImage& image, int x, int y) {
    return at(image, x, y) != k_black;
}

// Inclusive bounding box of the ink inside a region; empty when there is none.
struct Box {
    // The sentinels lie outside any coordinate these pictures have, so the first inked pixel
    // overwrites all four. Any ink sets right to a column of at least zero, so checking right
    // alone tells whether the box is empty.
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

// Both ends of each range are inclusive; a one-row box is asked for with y0 == y1.
Box ink_box(const QImage& image, int x0, int y0, int x1, int y1) {
    Box b;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (ink(image, x, y)) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
        }
    }
    return b;
}

// This collects every colour, black included, so callers compare against the complete expected
// set.
std::set<QRgb> colours_in(const QImage& image, int x0, int y0, int x1, int y1) {
    std::set<QRgb> found;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            found.insert(at(image, x, y));
        }
    }
    return found;
}

// Runs of inked columns (first, last) across a band of rows.
std::vector<std::pair<int, int>> column_runs(const QImage& image, int x0, int x1, int y0,
                                             int y1) {
    // A column counts as inked if any row in the band has ink; the inner loop stops at the first
    // inked pixel it finds.
    std::vector<std::pair<int, int>> runs;
    for (int x = x0; x <= x1; ++x) {
        bool any = false;
        for (int y = y0; y <= y1 && !any; ++y) {
            any = ink(image, x, y);
        }
        if (!any) {
            continue;
        }
        // A column next to the previous run extends that run. For example, inked columns 3, 4, 5
        // and 8 give the runs {3,5} and {8,8}.
        if (!runs.empty() && runs.back().second == x - 1) {
            runs.back().second = x;
        } else {
            runs.push_back({x, x});
        }
    }
    return runs;
}

// Blank gaps wider than the spacing inside a word (letters sit 2 to 4 columns apart).
std::vector<int> word_gaps(const QImage& image, int x0, int x1, int y0, int y1) {
    const auto runs = column_runs(image, x0, x1, y0, y1);
    std::vector<int> gaps;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        // This counts the blank columns between two runs: runs ending at 199 and starting at 206
        // give a gap of 6.
        const int gap = runs[i].first - runs[i - 1].second - 1;
        if (gap >= 5) {
            gaps.push_back(gap);
        }
    }
    return gaps;
}

// Each picture must have exactly its size and exactly its set of colours, so a stray shade or a
// missing colour fails as well.
TEST(Pictures, SizeAndExactColours) {
    const std::set<QRgb> green_sprite{k_black, k_green};
    const std::set<QRgb> white_sprite{k_black, k_white};
    struct Case {
        PictureId id;
        int width, height;
        std::set<QRgb> colours;
    };
    const Case cases[] = {
        {PictureId::title, 420, 320, {k_black, k_dark_magenta, k_magenta, k_near_white}},
        {PictureId::advance, 420, 320, {k_black, k_green, k_white}},
        {PictureId::ziki, 22, 14, green_sprite},
        {PictureId::spare, 13, 8, green_sprite},
        {PictureId::teki1, 17, 16, white_sprite},
        {PictureId::teki2, 17, 16, white_sprite},
        {PictureId::teki3, 17, 16, white_sprite},
        {PictureId::ufo, 21, 12, white_sprite},
        {PictureId::bunker, 32, 21, green_sprite},
        {PictureId::blast1, 32, 21, green_sprite},
        {PictureId::blast2, 32, 21, green_sprite},
    };
    // This keeps the table in step with picture_count, so a newly added picture fails here until
    // its case is written.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(picture_count));
    for (const Case& c : cases) {
        SCOPED_TRACE(picture_name(c.id));
        const QImage image = picture_image(c.id);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        // Qt loaded the picture in a format without alpha, so every pixel is opaque.
        EXPECT_FALSE(image.hasAlphaChannel());
        EXPECT_EQ(colours_in(image, 0, 0, image.width() - 1, image.height() - 1), c.colours);
    }
}

// Equal cache keys mean that both calls returned images sharing one set of data, which is the copy
// kept by picture_image's static cache rather than a second load.
TEST(Pictures, LoadedOnceAndKept) {
    EXPECT_EQ(picture_image(PictureId::bunker).cacheKey(),
              picture_image(PictureId::bunker).cacheKey());
}

TEST(PicturesDeathTest, MissingPictureStopsNamingIt) {
    // The expected message is a regular expression matched against stderr; the name is not among
    // the resources, so load_picture prints its message and aborts the child process.
    EXPECT_DEATH(load_picture("gunship"), "picture \"gunship\" is missing");
}

// Row by row: the inked extent of each row, and whether it is one solid run.
TEST(Pictures, SpriteOutlines) {
    struct Rows {
        PictureId id;
        int from, to;       // rows
        int first, last;    // inked columns
        bool solid;
    };
    const Rows cases[] = {
        // The cannon: a 2 x 1 tip on a 6 x 5 turret on a 22-wide, 8-high base whose top row
        // is a pixel shorter at each end.
        {PictureId::ziki, 0, 0, 10, 11, true},
        {PictureId::ziki, 1, 5, 8, 13, true},
        {PictureId::ziki, 6, 6, 1, 20, true},
        {PictureId::ziki, 7, 13, 0, 21, true},
        // The spare cannon: 1-px tip, 3 x 2 turret, 13 x 5 base.
        {PictureId::spare, 0, 0, 6, 6, true},
        {PictureId::spare, 1, 2, 5, 7, true},
        {PictureId::spare, 3, 3, 1, 11, true},
        {PictureId::spare, 4, 7, 0, 12, true},
        // The bunker's cut corners: 22 wide at the top, two wider each row, then 32.
        {PictureId::bunker, 0, 0, 5, 26, true},
        {PictureId::bunker, 1, 1, 4, 27, true},
        {PictureId::bunker, 2, 2, 3, 28, true},
        {PictureId::bunker, 3, 3, 2, 29, true},
        {PictureId::bunker, 4, 4, 1, 30, true},
        {PictureId::bunker, 5, 14, 0, 31, true},
        {PictureId::bunker, 15, 20, 0, 31, false},
        // The saucer: a 1-px tip, the hull the full width, the bottom row 2 px shorter.
        {PictureId::ufo, 0, 0, 10, 10, true},
        {PictureId::ufo, 7, 7, 0, 20, true},
        {PictureId::ufo, 11, 11, 2, 18, true},
    };
    // For each listed row, the row's ink box gives its first and last inked columns. The row is
    // solid when the count of inked pixels equals that span, meaning there is no black gap inside
    // it.
    for (const Rows& c : cases) {
        const QImage image = picture_image(c.id);
        for (int y = c.from; y <= c.to; ++y) {
            SCOPED_TRACE(std::string(picture_name(c.id)) + " row " + std::to_string(y));
            const Box b = ink_box(image, 0, y, image.width() - 1, y);
            ASSERT_FALSE(b.empty());
            EXPECT_EQ(b.left, c.first);
            EXPECT_EQ(b.right, c.last);
            int inked = 0;
            for (int x = 0; x < image.width(); ++x) {
                inked += ink(image, x, y);
            }
            // The bunker's rows 15 to 20 expect false because the arch splits them into two runs.
            EXPECT_EQ(inked == b.right - b.left + 1, c.solid);
        }
    }
}

TEST(Pictures, BunkerArch) {
    const QImage bunker = picture_image(PictureId::bunker);
    // Rows 15 to 20 hold the opening: one black run in the middle, 7 wide at the top,
    // widening to 13 at the bottom edge.
    int previous = 0;
    for (int y = 15; y <= 20; ++y) {
        SCOPED_TRACE(y);
        const auto runs = column_runs(bunker, 0, 31, y, y);
        // Exactly two runs means exactly one black opening, and the next two checks pin those runs
        // to both edges.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].first, 0);
        EXPECT_EQ(runs[1].second, 31);
        const int opening = runs[1].first - runs[0].second - 1;
        // Since previous starts at 0, the first row passes this check; after that the opening may
        // only stay the same width or grow going down.
        EXPECT_GE(opening, previous);
        // The two pillar widths may differ by at most one. With 32 columns and an opening of 7,
        // the 25 inked columns cannot split evenly, so they become 12 and 13.
        EXPECT_LE(std::abs(runs[0].second + 1 - (31 - runs[1].first + 1)), 1) << "off centre";
        if (y == 15) {
            EXPECT_EQ(opening, 7);
        }
        if (y == 20) {
            EXPECT_EQ(opening, 13);
        }
        previous = opening;
    }
}

TEST(Pictures, EnemyAndBlastShapes) {
    // The middle-row enemy's lowest row is empty; the others stand on theirs.
    for (PictureId id : {PictureId::teki1, PictureId::teki2, PictureId::teki3}) {
        SCOPED_TRACE(picture_name(id));
        const Box b = ink_box(picture_image(id), 0, 0, 16, 15);
        EXPECT_EQ(b.top, 0);
        // teki2's row 15 carries no ink, so its box ends at row 14.
        EXPECT_EQ(b.bottom, id == PictureId::teki2 ? 14 : 15);
        EXPECT_EQ(b.left, 0);
        EXPECT_EQ(b.right, 16);
    }

    // First blast: a 14 x 9 splash, a little left of the centre.
    const Box splash = ink_box(picture_image(PictureId::blast1), 0, 0, 31, 20);
    // The four checks below fix the box at 14 wide and 9 high. A left + right below 31 puts its
    // centre left of 15.5, while 25 or more keeps the centre at 12.5 or beyond. A top + bottom
    // within one of 20 centres it on row 10 of the 21 rows.
    EXPECT_EQ(splash.right - splash.left + 1, 14);
    EXPECT_EQ(splash.bottom - splash.top + 1, 9);
    EXPECT_LT(splash.left + splash.right, 31);
    EXPECT_GE(splash.left + splash.right, 25);
    EXPECT_LE(std::abs(splash.top + splash.bottom - 20), 1);

    // Second blast: debris over the whole frame, densest in the middle, and one streak that
    // runs unbroken out to the right edge.
    const QImage burst = picture_image(PictureId::blast2);
    const Box all = ink_box(burst, 0, 0, 31, 20);
    EXPECT_LE(all.left, 1);
    EXPECT_EQ(all.right, 31);
    EXPECT_EQ(all.top, 0);
    EXPECT_EQ(all.bottom, 20);
    // The centre window is columns 10 to 21 and rows 6 to 14, which is 12 × 9 = 108 pixels; the
    // other 564 of the 672 count as outer.
    int middle = 0, middle_area = 0, outer = 0, outer_area = 0;
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool centre = x >= 10 && x <= 21 && y >= 6 && y <= 14;
            (centre ? middle : outer) += ink(burst, x, y);
            ++(centre ? middle_area : outer_area);
        }
    }
    // This compares the two densities by cross-multiplying, with no division: the centre must be
    // more than three times as dense as the rest.
    EXPECT_GT(middle * outer_area, 3 * outer * middle_area);
    int streaks = 0;
    for (int y = 0; y < 21; ++y) {
        const auto runs = column_runs(burst, 0, 31, y, y);
        // A row counts as the streak when its last run reaches column 31 and starts at or before
        // 24, so at least 8 columns are inked without a break.
        streaks += !runs.empty() && runs.back().second == 31 && runs.back().first <= 24;
    }
    EXPECT_EQ(streaks, 1);
}

// The score table's four sprite lines: where the sprite, the "=" and the text sit.
struct TableLine {
    PictureId sprite;
    int left, top;      // where the sprite is copied
    int ink_bottom;     // last inked row of the line
    int word_gaps;
};
// The saucer, 21 wide at 149, spans columns 149 to 169. The enemies, 17 wide at 151, span 151 to
// 167. Both lie inside the 149 to 169 band that the copy test scans.
const TableLine table_lines[] = {
    {PictureId::ufo, 149, 147, 158, 1},
    {PictureId::teki1, 151, 172, 187, 1},
    {PictureId::teki2, 151, 198, 212, 1},
    {PictureId::teki3, 151, 224, 239, 1},
};

TEST(ScoreTable, SpritesAreCopiedPixelForPixel) {
    const QImage table = picture_image(PictureId::advance);
    for (const TableLine& line : table_lines) {
        SCOPED_TRACE(picture_name(line.sprite));
        const QImage sprite = picture_image(line.sprite);
        for (int y = 0; y < sprite.height(); ++y) {
            for (int x = 149; x <= 169; ++x) {
                const int sx = x - line.left;
                // Columns of the band outside the sprite must be black, so the band is the sprite
                // padded with black on each side.
                const QRgb want = sx >= 0 && sx < sprite.width() ? at(sprite, sx, y) : k_black;
                ASSERT_EQ(at(table, x, line.top + y), want) << "x " << x << " row " << y;
            }
        }
        // Nothing else in the sprite's column on these rows' margins.
        EXPECT_TRUE(ink_box(table, 149, line.top - 3, 169, line.top - 1).empty());
    }
}

TEST(ScoreTable, SpriteLinesEqualsAndText) {
    const QImage table = picture_image(PictureId::advance);
    for (const TableLine& line : table_lines) {
        SCOPED_TRACE(picture_name(line.sprite));
        // The 4-row margin above and below the line lets this check that the line's first inked
        // row and its leftmost ink are the sprite's own, with nothing further left on those rows.
        const Box whole = ink_box(table, 0, line.top - 4, 419, line.ink_bottom + 4);
        EXPECT_EQ(whole.top, line.top);
        EXPECT_EQ(whole.bottom, line.ink_bottom);
        EXPECT_EQ(whole.left, line.left);
        // Columns 170 to 177 are the blank space between the sprite and the "=". The "=" then
        // spans 178 to 184, which is 7 columns.
        EXPECT_TRUE(ink_box(table, 170, line.top, 177, line.ink_bottom).empty());
        const Box equals = ink_box(table, 170, line.top, 189, line.ink_bottom);
        EXPECT_EQ(equals.left, 178);
        EXPECT_EQ(equals.right, 184);
        // The box starts at 185, just past the "=", so finding its left at 190 proves that columns
        // 185 to 189 are blank.
        const Box text = ink_box(table, 185, line.top, 419, line.ink_bottom);
        EXPECT_EQ(text.left, 190);
        EXPECT_EQ(text.bottom - text.top + 1, 10) << "capitals are 10 px high";
        const auto gaps = word_gaps(table, 190, 419, line.top, line.ink_bottom);
        ASSERT_EQ(static_cast<int>(gaps.size()), line.word_gaps);
        // Only the first gap is checked for size; it is accepted at 6 or 7 columns.
        EXPECT_TRUE(gaps[0] == 6 || gaps[0] == 7) << gaps[0];
        // From the "=" rightwards, each line uses only white on black.
        EXPECT_EQ(colours_in(table, 170, line.top, 419, line.ink_bottom),
                  (std::set<QRgb>{k_black, k_white}));
    }
}

TEST(ScoreTable, CentredLines) {
    const QImage table = picture_image(PictureId::advance);
    struct Line {
        const char* text;
        int top, bottom;
        QRgb colour;
        std::vector<int> gaps;
    };
    const Line lines[] = {
        {"PLAY", 38, 47, k_white, {}},
        {"*QUORVAX*", 59, 70, k_white, {}},
        {"*SCRE ADVANCE TABEL*", 118, 127, k_white, {15, 15}},
        {"PUSH RETURN KEY", 281, 290, k_green, {}},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.text);
        const Box b = ink_box(table, 0, line.top - 4, 419, line.bottom + 4);
        EXPECT_EQ(b.top, line.top);
        EXPECT_EQ(b.bottom, line.bottom);
        // The blank margins to the left and right of the line differ by at most one column.
        EXPECT_LE(std::abs(b.left - (419 - b.right)), 1) << b.left << ".." << b.right;
        EXPECT_EQ(colours_in(table, 0, line.top, 419, line.bottom),
                  (std::set<QRgb>{k_black, line.colour}));
        const auto gaps = word_gaps(table, b.left, b.right, line.top, line.bottom);
        // The green prompt's gaps are checked by count and by range only. The other lines must
        // match their listed gaps exactly, and an empty list means no blank gap of 5 or more
        // columns.
        if (line.colour == k_green) {
            ASSERT_EQ(gaps.size(), 2u);
            for (int g : gaps) {
                EXPECT_TRUE(g == 6 || g == 7) << g;
            }
        } else {
            EXPECT_EQ(gaps, line.gaps);
        }
    }
}

// Every inked row of a full-screen picture belongs to one of its lines.
void expect_blank_outside(const QImage& image, std::vector<std::pair<int, int>> bands) {
    // Bands are sorted by top, and y is the first row not yet proven blank. Each stretch between
    // bands is checked, then everything from the last band down to row 319. The columns 0 to 419
    // and the row 319 fix this helper to the 420 × 320 pictures.
    std::sort(bands.begin(), bands.end());
    int y = 0;
    for (const auto& [top, bottom] : bands) {
        if (y < top) {
            EXPECT_TRUE(ink_box(image, 0, y, 419, top - 1).empty()) << "rows " << y << ".." << top - 1;
        }
        y = bottom + 1;
    }
    EXPECT_TRUE(ink_box(image, 0, y, 419, 319).empty()) << "rows " << y << "..319";
}

TEST(ScoreTable, NothingBetweenTheLines) {
    // The four centred lines together with the four sprite lines are every band the score table
    // may ink.
    std::vector<std::pair<int, int>> bands{{38, 47}, {59, 70}, {118, 127}, {281, 290}};
    for (const TableLine& line : table_lines) {
        bands.push_back({line.top, line.ink_bottom});
    }
    expect_blank_outside(picture_image(PictureId::advance), bands);
}

TEST(Title, LinesAndNothingElse) {
    const QImage title = picture_image(PictureId::title);
    // The title may ink only its name and its prompt.
    expect_blank_outside(title, {{46, 112}, {194, 203}});

    const Box name = ink_box(title, 0, 46, 419, 112);
    EXPECT_EQ(name.top, 46);
    EXPECT_EQ(name.bottom, 112);

    const Box prompt = ink_box(title, 0, 194, 419, 203);
    EXPECT_EQ(prompt.left, 150);
    EXPECT_EQ(prompt.right, 280);
    EXPECT_EQ(prompt.top, 194);
    EXPECT_EQ(prompt.bottom, 203);
    EXPECT_EQ(colours_in(title, 0, 194, 419, 203), (std::set<QRgb>{k_black, k_near_white}));
    // Two word gaps means the prompt has three words.
    EXPECT_EQ(word_gaps(title, 150, 280, 194, 203).size(), 2u);
}

TEST(Title, NameIsSevenInlinedLetters) {
    const QImage title = picture_image(PictureId::title);
    // Seven separate runs means no two letters share an inked column.
    const auto letters = column_runs(title, 0, 419, 46, 112);
    ASSERT_EQ(letters.size(), 7u);  // Q U O R V A X
    for (const auto& [left, right] : letters) {
        SCOPED_TRACE(left);
        EXPECT_EQ(colours_in(title, left, 46, right, 112),
                  (std::set<QRgb>{k_black, k_dark_magenta, k_magenta, k_near_white}));
        // Each letter must be wider than 20 columns and narrower than 67.
        EXPECT_GT(right - left + 1, 20);
        EXPECT_LT(right - left + 1, 67) << "tall and narrow";
    }
    // The near-white line runs inside the strokes, magenta on either side; the dark
    // magenta lies along the edges, next to the black.
    for (int y = 46; y <= 112; ++y) {
        // A near-white pixel's four direct neighbours must all be magenta or near-white. A dark
        // magenta pixel must have black somewhere among its eight surrounding pixels.
        for (int x = 0; x < 420; ++x) {
            const QRgb c = at(title, x, y);
            if (c == k_near_white) {
                for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
                    const QRgb n = at(title, x + dx, y + dy);
                    ASSERT_TRUE(n == k_magenta || n == k_near_white) << x << "," << y;
                }
            } else if (c == k_dark_magenta) {
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        edge = edge || at(title, x + dx, y + dy) == k_black;
                    }
                }
                ASSERT_TRUE(edge) << x << "," << y;
            }
        }
    }
}

TEST(DrawPictures, ReproducesTheCommittedFiles) {
    // The interpreter and the source directory are compile definitions; an empty interpreter path
    // skips the test instead of failing it.
    const QString python = QStringLiteral(QUORVAX_PYTHON3);
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3 not found";
    }
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString source = QStringLiteral(QUORVAX_SOURCE_DIR);
    QProcess run;
    run.start(python, {source + "/scripts/draw_pictures.py", out.path()});
    // The script gets at most 120000 ms, which is two minutes, to draw every picture into the
    // temporary directory. A non-zero exit code prints the script's stderr.
    ASSERT_TRUE(run.waitForFinished(120000));
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    for (int i = 0; i < picture_count; ++i) {
        const QString name = QString::fromUtf8(picture_name(static_cast<PictureId>(i)));
        SCOPED_TRACE(name.toStdString());
        QFile drawn(out.filePath(name + ".xpm"));
        QFile committed(source + "/src/assets/" + name + ".xpm");
        ASSERT_TRUE(drawn.open(QIODevice::ReadOnly));
        ASSERT_TRUE(committed.open(QIODevice::ReadOnly));
        // The files must match byte for byte, so even a whitespace difference from the committed
        // files under src/assets fails.
        EXPECT_TRUE(drawn.readAll() == committed.readAll());
    }
}

}  // namespace
}  // namespace quorvax
