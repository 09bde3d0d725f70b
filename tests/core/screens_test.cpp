// Start-up, the window's layout after load, the screens, the two key regimes, the menu and
// the self-sizing labels.
#include <functional>
#include <map>
#include <string>

#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

// A rectangle plus visibility in floats, so that image, shape and label controls can all be
// compared through one shape.
struct Box {
    float Left, Top, Width, Height;
    bool Visible;
};

// Each of the five fields is checked on its own, so a failure reports which field differs, and the
// trace carries the object's name.
void expect_box(std::string_view name, const Box& actual, const Box& want) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(actual.Left, want.Left);
    EXPECT_EQ(actual.Top, want.Top);
    EXPECT_EQ(actual.Width, want.Width);
    EXPECT_EQ(actual.Height, want.Height);
    EXPECT_EQ(actual.Visible, want.Visible);
}

// Every drawable object once Form Load has finished, by name.
std::map<std::string, Box> layout_after_load() {
    // Keys are the names stacking_order reports, with array members written as "Name(c)". Line1 is
    // left out because the walk below checks it separately.
    std::map<std::string, Box> m{
        {"Title", {0, 360, 6300, 4800, true}},
        {"Advance", {0, 360, 6300, 4800, true}},
        {"Image1(0)", {480, 4995, 195, 120, true}},
        {"Image1(1)", {720, 4995, 195, 120, true}},
        {"Img_ufo", {6240, 360, 315, 180, false}},
        {"Ziki", {3030, 4440, 330, 210, true}},
        {"Bakuha2", {960, 4800, 480, 315, false}},
        {"Bakuha1", {960, 4800, 480, 315, false}},
        {"Bakuha0", {960, 4800, 480, 315, false}},
        {"Label5", {5040, 4995, 915, 180, true}},
        {"Label4", {240, 4995, 90, 180, true}},
        {"Label", {2040, 2160, 150, 405, true}},
        {"Lbl_score", {6075, 120, 90, 180, true}},
        {"Label3", {4680, 120, 570, 180, true}},
        {"Label2", {1110, 120, 90, 180, true}},
        {"Label1", {240, 120, 555, 180, true}},
        {"Shot1", {480, 4560, 30, 105, false}},
    };
    // Five columns. Enemies sit at Left 201 + 455·c, so column 2 is at 1111. Bunkers sit at 555 +
    // 1200·c, so column 4 is at 5355. Enemy shots sit at 120·(c + 1). All three enemy rows, at Top
    // 720, 1080 and 1440, are hidden after load.
    for (int c = 0; c < 5; ++c) {
        const std::string i = "(" + std::to_string(c) + ")";
        const float left = 201.0f + 455.0f * c;
        m["Teki1" + i] = {left, 720, 255, 240, false};
        m["Teki2" + i] = {left, 1080, 255, 240, false};
        m["Teki3" + i] = {left, 1440, 255, 240, false};
        m["Image15" + i] = {555.0f + 1200.0f * c, 3960, 480, 315, true};
        m["Shot2" + i] = {120.0f * (c + 1), 1800, 30, 100, false};
    }
    return m;
}

// Walks the drawing list once and looks up every object it meets in the expected layout. The final
// count catches an expected object that the walk never reached.
TEST_F(GameTest, AfterLoadEveryObjectStandsAtItsPlace) {
    const auto want = layout_after_load();
    int seen = 0;
    for (const ObjectRef& o : stacking_order(game)) {
        // The single line is compared whole, as both end points, visibility and colour. It is not
        // counted in seen, because the map holds no entry for it.
        if (o.kind == ObjectRef::Kind::line) {
            EXPECT_EQ(o.name, "Line1");
            EXPECT_TRUE((o.line() == LineCtl{120, 4920, 6185, 4920, true, green}));
            continue;
        }
        const auto it = want.find(std::string(o.name));
        ASSERT_NE(it, want.end()) << o.name;
        ++seen;
        // Each kind is unpacked into a Box before comparing. The line case cannot be reached after
        // the continue above; it is there so the switch names every kind.
        switch (o.kind) {
            case ObjectRef::Kind::image: {
                const ImageCtl& i = o.image();
                expect_box(o.name, {i.Left, i.Top, i.Width, i.Height, i.Visible}, it->second);
                break;
            }
            case ObjectRef::Kind::shape: {
                const ShapeCtl& s = o.shape();
                expect_box(o.name, {s.Left, s.Top, s.Width, s.Height, s.Visible}, it->second);
                break;
            }
            case ObjectRef::Kind::label: {
                const LabelCtl& l = o.label();
                expect_box(o.name, {l.Left, l.Top, l.Width, l.Height, l.Visible}, it->second);
                break;
            }
            case ObjectRef::Kind::line: break;
        }
    }
    EXPECT_EQ(seen, static_cast<int>(want.size()));
}

// Each enemy row's picture is checked only on column 3. Bakuha0 carries the bunker picture, the
// same one all five Image15 bunkers carry.
TEST_F(GameTest, AfterLoadPicturesCaptionsAndColours) {
    struct Pic { const ImageCtl* image; PictureId picture; };
    const Pic pics[] = {{&game.Title, PictureId::title},     {&game.Advance, PictureId::advance},
                        {&game.Image1[0], PictureId::spare}, {&game.Image1[1], PictureId::spare},
                        {&game.Img_ufo, PictureId::ufo},     {&game.Ziki, PictureId::ziki},
                        {&game.Teki1[3], PictureId::teki1},  {&game.Teki2[3], PictureId::teki2},
                        {&game.Teki3[3], PictureId::teki3},  {&game.Bakuha0, PictureId::bunker},
                        {&game.Bakuha1, PictureId::blast1},  {&game.Bakuha2, PictureId::blast2}};
    for (const Pic& p : pics) EXPECT_EQ(p.image->Picture, p.picture);
    for (const ImageCtl& b : game.Image15) EXPECT_EQ(b.Picture, PictureId::bunker);

    // A label row checks caption, colour, font (size and bold) and alignment together. Label
    // starts with an empty caption in the large bold red font.
    struct Text { const LabelCtl* label; const char* caption; std::uint32_t colour; LabelFont font; Align align; };
    const Text texts[] = {
        {&game.Label5, "CREDIT\u3000\u223D", white, {9, false}, Align::left},
        {&game.Label4, "3", white, {9, false}, Align::left},
        {&game.Label, "", red, {20.25f, true}, Align::left},
        {&game.Lbl_score, "0", white, {9, false}, Align::right},
        {&game.Label3, "SCORE", white, {9, false}, Align::left},
        {&game.Label2, "1", white, {9, false}, Align::right},
        {&game.Label1, "STAGE", white, {9, false}, Align::left},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.caption);
        EXPECT_EQ(t.label->Caption, t.caption);
        EXPECT_EQ(t.label->ForeColor, t.colour);
        EXPECT_TRUE(t.label->Font == t.font);
        EXPECT_EQ(t.label->Alignment, t.align);
    }
    // The right-aligned labels end at 6165 and 1200.
    EXPECT_EQ(game.Lbl_score.Left + game.Lbl_score.Width, 6165);
    // A right-aligned label's edge is Left + Width: 6075 + 90 = 6165 for the score, and 1110 + 90
    // = 1200 for the stage number.
    EXPECT_EQ(game.Label2.Left + game.Label2.Width, 1200);
    EXPECT_TRUE(game.Gstart.Enabled);
    EXPECT_TRUE(game.End.Enabled);
}

TEST_F(GameTest, TheStackingOrderPutsThePicturesOnTopAndTheHoldersAtTheBottom) {
    std::vector<std::string> names;
    for (const ObjectRef& o : stacking_order(game)) names.emplace_back(o.name);
    const std::vector<std::string> want{
        "Title", "Advance", "Label5", "Label4", "Image1(1)", "Image1(0)", "Line1",
        "Shot2(4)", "Shot2(3)", "Shot2(2)", "Shot2(1)", "Shot2(0)", "Img_ufo", "Shot1", "Label",
        "Teki3(4)", "Teki3(3)", "Teki3(2)", "Teki3(1)", "Teki3(0)",
        "Lbl_score", "Label3", "Label2", "Label1",
        "Image15(4)", "Image15(3)", "Image15(2)", "Image15(1)",
        "Teki2(4)", "Teki2(3)", "Teki2(2)", "Teki2(1)", "Teki2(0)",
        "Teki1(4)", "Teki1(3)", "Teki1(2)", "Teki1(1)",
        "Image15(0)", "Teki1(0)", "Ziki", "Bakuha2", "Bakuha1", "Bakuha0"};
    EXPECT_EQ(names, want);
}

// The state Form Load leaves behind. Enemy shot rolls start at 1, lives at 3 and the stage at 1;
// everything else is zero.
TEST_F(GameTest, AfterLoadTheVariablesAndTimers) {
    for (const auto& row : game.Teki_dead)
        for (std::int16_t d : row) EXPECT_EQ(d, 0);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(game.Shot2_roll[c], 1);
        EXPECT_EQ(game.Bakuha_hit[c], 0);
        EXPECT_EQ(game.Shot2_fly[c], 0);
    }
    EXPECT_EQ(game.Bakuha_no, 0);
    EXPECT_EQ(game.Clear_wait, 0);
    EXPECT_EQ(game.Lives, 3);
    EXPECT_EQ(game.Ufo_roll, 0);
    EXPECT_EQ(game.Game_mode, 0);
    EXPECT_EQ(game.Stage_no, 1);
    EXPECT_EQ(game.Teki_dir, 0);
    EXPECT_EQ(game.Shot1_fly, 0);

    // One row per timer in TimerId order, compared with Timer's own ==. Only index 4 is enabled,
    // with interval 1.
    const Timer want[timer_count] = {{false, 60},  {false, 60},   {false, 1000}, {false, 2000},
                                     {true, 1},    {false, 1500}, {false, 1000}, {false, 20},
                                     {false, 801}, {false, 20}};
    for (int i = 0; i < timer_count; ++i) {
        SCOPED_TRACE(timer_name(TimerId(i)));
        EXPECT_TRUE(game.timers[i] == want[i]);
    }
    // The rig's random source counts reseeds. Load reseeds exactly once and draws nothing, as the
    // title-screen test below also shows.
    EXPECT_EQ(rng.reseeds, 1);  // reseeded once, at load
}

// Rig(false) builds the game without running Form Load. Every counter is still zero, and the eight
// scalar variables are checked through one sum.
TEST(Startup, BeforeLoadEveryVariableIsZeroAndOnlyUfoMovRuns) {
    Rig rig(false);
    const Game& g = rig.game;
    for (const auto& row : g.Teki_dead)
        for (std::int16_t d : row) EXPECT_EQ(d, 0);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(g.Shot2_roll[c], 0);
        EXPECT_EQ(g.Bakuha_hit[c], 0);
        EXPECT_EQ(g.Shot2_fly[c], 0);
    }
    EXPECT_EQ(g.Lives + g.Stage_no + g.Game_mode + g.Clear_wait + g.Bakuha_no + g.Ufo_roll +
                  g.Teki_dir + g.Shot1_fly,
              0);
    // Only Ufo_mov runs before load, so time can pass even on an unloaded game.
    for (int i = 0; i < timer_count; ++i)
        EXPECT_EQ(g.timers[i].Enabled, TimerId(i) == TimerId::Ufo_mov) << timer_name(TimerId(i));
    // Form Load lays the field out: the stored places of the enemies and the ship never show.
    EXPECT_EQ(g.Teki3[1].Left, 1560);
    EXPECT_EQ(g.Ziki.Left, 120);
}

// On the title screen Ufo_mov ticks for five virtual seconds, yet the state is unchanged and no
// random roll is drawn.
TEST_F(GameTest, OnTheTitleScreenNothingMovesThoughUfoMovTicks) {
    const Form1 before = rig.state();
    at(5000);
    EXPECT_TRUE(rig.state() == before);
    EXPECT_EQ(rng.draws, 0);
    EXPECT_EQ(game.now(), 5000);
}

// --- The screens and the two key regimes ---

// A screen reached by a real timeline; each case builds its own game.
struct Screen {
    const char* name;
    // Runs on a fresh Rig. The tests assert that Tmr_teki's state matches play_keys, which
    // confirms that the timeline landed on the intended screen.
    std::function<void(Rig&)> reach;
    bool play_keys;     // "4", "6", space and "g" act
    int return_effect;  // 0 nothing, 1 shows the score table, 2 starts stage 1
};

// Several times sit on either side of a change. The scroll's first tick comes at 1020, so 1019
// still waits and 1020 already takes play keys. After a clear, 4020 and 4021 split the same way.
const Screen screens[] = {
    {"title", [](Rig& r) { r.at(500); }, false, 1},
    {"score table", [](Rig& r) { r.key(13); r.at(500); }, false, 2},
    {"STAGE 1 START waiting", [](Rig& r) { r.start_stage1(); r.at(1019); }, false, 0},
    {"first scroll tick", [](Rig& r) { r.start_stage1(); r.at(1020); }, true, 0},
    {"play after the scroll", [](Rig& r) { r.play(); r.at(1500); }, true, 0},
    {"CLEAR banner", [](Rig& r) { r.play(); r.at(1500); r.key(103); r.at(2000); }, false, 0},
    {"START pause after a clear",
     [](Rig& r) { r.play(); r.at(1500); r.key(103); r.at(3501); }, false, 0},
    {"Timer3 armed, scroll not yet moving",
     [](Rig& r) { r.play(); r.at(1500); r.key(103); r.at(4020); }, false, 0},
    {"first scroll tick after a clear",
     [](Rig& r) { r.play(); r.at(1500); r.key(103); r.at(4021); }, true, 0},
    // Hits at 1420, after the scroll has ended.
    {"the second after a hit", [](Rig& r) { r.play(); r.at(1400); r.arm_hit(); r.at(1900); },
     false, 0},
    {"restart banner waiting",
     [](Rig& r) { r.play(); r.at(1400); r.arm_hit(); r.at(2920); }, false, 0},
    {"GAME OVER",
     [](Rig& r) { r.play(); r.game.Lives = 1; r.at(1400); r.arm_hit(); r.at(2400); }, false, 0},
    {"title after GAME OVER",
     [](Rig& r) { r.play(); r.game.Lives = 1; r.at(1400); r.arm_hit(); r.at(3420); }, false, 1},
};

class KeyRegime : public testing::TestWithParam<Screen> {};

// What a key must do on a screen, applied to the state before it.
void apply_expected(Form1& f, const Screen& s, std::uint16_t code) {
    if (s.play_keys) {
        switch (code) {
            case 52: f.Ziki.Left -= 100; break;
            case 54: f.Ziki.Left += 100; break;
            case 32:
                f.Shot1_fly = 1;
                f.Shot1.Top = 4440;
                f.Shot1.Left = f.Ziki.Left + 150;
                f.Shot1.Visible = true;
                break;
            case 103:
                // "g" only marks the enemies dead. The stage clear itself is noticed on the next
                // Ufo_mov tick, so nothing else changes at the keypress.
                for (auto& row : f.Teki_dead) row.fill(1);
                break;
            default: break;
        }
        return;
    }
    if (code != 13) return;
    if (s.return_effect == 1) {
        f.Game_mode = 2;
        f.Title.Visible = false;
        f.Gstart.Enabled = false;
    } else if (s.return_effect == 2) {
        f.Game_mode = 1;
        f.Advance.Visible = false;
        f.Label.ForeColor = red;
        f.Label.Caption = "STAGE 1 START";
        f.Label.Width = 1950;
        f.Label.Height = 405;
        f.Label.Left = 2220;  // centred on the new caption's width
        f.timers[static_cast<int>(Timer4)].Enabled = true;
    }
}

// Every code gets a fresh game, so one key's effect never carries into the next. Upper-case "G"
// (71) must do nothing even where lower-case "g" clears the stage.
TEST_P(KeyRegime, EachKeyActsOnlyInItsRegime) {
    const Screen& s = GetParam();
    const std::uint16_t codes[] = {13, 52, 54, 32, 103, 71 /* "G" */, 65, 27, 48, 10, 0};
    for (std::uint16_t code : codes) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        Rig rig;
        s.reach(rig);
        ASSERT_EQ(rig.on(Tmr_teki), s.play_keys) << "the screen is not the intended one";
        Form1 want = rig.state();
        apply_expected(want, s, code);
        rig.key(code);
        EXPECT_TRUE(rig.state() == want);
    }
}

// Gstart is enabled only while Game_mode is 0. The menu command then matches Return on the title,
// including greying Gstart itself.
TEST_P(KeyRegime, TheStartCommandIsGreyedOutsideTheTitleScreen) {
    const Screen& s = GetParam();
    Rig rig;
    s.reach(rig);
    const bool title = rig.game.Game_mode == 0;
    EXPECT_EQ(rig.game.Gstart.Enabled, title);
    // The command does what Return does on the title screen, and nothing anywhere else.
    Form1 want = rig.state();
    if (title) apply_expected(want, s, 13);
    rig.game.menu_start();
    EXPECT_TRUE(rig.state() == want);
}

void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

// Test names come from case_name applied to each screen's name.
INSTANTIATE_TEST_SUITE_P(Screens, KeyRegime, testing::ValuesIn(screens),
                         [](const testing::TestParamInfo<Screen>& info) {
                             return case_name(info.param.name);
                         });

// Each Return moves one screen only: title to score table (mode 2), then score table to STAGE 1
// START (mode 1). A third press finds mode 1, where Return does nothing before play keys take
// over.
TEST_F(GameTest, ReturnHeldDownStepsOneScreenPerCharacter) {
    key(13);
    EXPECT_EQ(game.Game_mode, 2);
    EXPECT_FALSE(game.Title.Visible);
    EXPECT_TRUE(game.Advance.Visible);
    key(13);
    EXPECT_EQ(game.Game_mode, 1);
    EXPECT_FALSE(game.Advance.Visible);
    key(13);  // the third does nothing
    EXPECT_EQ(game.Game_mode, 1);
    EXPECT_EQ(game.Label.Caption, "STAGE 1 START");
}

// After End_Click, neither eight seconds of time nor a space key changes any state.
TEST_F(GameTest, TheQuitCommandEndsTheProgramFromAnyScreen) {
    rig.play();
    at(1100);
    game.End_Click();
    EXPECT_TRUE(game.ended());
    const Form1 before = rig.state();
    at(9000);
    key(32);
    EXPECT_TRUE(rig.state() == before);
}

// --- Labels that size themselves ---

TEST_F(GameTest, ALabelTakesItsCaptionsSizeAtOnce) {
    // Width is 150 per character in both fonts, for example "1000" gives 600. The height is 180
    // for the small font and 405 for the large bold one.
    struct Case {
        LabelCtl* label;
        const char* caption;
        float left, width, height;
    };
    // Right-aligned labels keep their right edges (6165 and 1200); the others keep their Left.
    const Case cases[] = {
        {&game.Lbl_score, "1000", 6165 - 600, 600, 180},
        {&game.Lbl_score, "30", 6165 - 300, 300, 180},
        {&game.Lbl_score, "123456789012", 6165 - 1800, 1800, 180},
        {&game.Label2, "32767", 1200 - 750, 750, 180},
        {&game.Label2, "4", 1200 - 150, 150, 180},
        {&game.Label4, "2", 240, 150, 180},
        {&game.Label, "GAME OVER", 2040, 1350, 405},
        {&game.Label, "STAGE 12 CLEAR", 2040, 2100, 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        game.set_caption(*c.label, c.caption);
        EXPECT_EQ(c.label->Caption, c.caption);
        EXPECT_EQ(c.label->Left, c.left);
        EXPECT_EQ(c.label->Width, c.width);
        EXPECT_EQ(c.label->Height, c.height);
    }
}

// Shot1_hit is called directly on a shot placed 100 inside a top-row enemy's corner. The hit
// scores 30, and the two-character caption gives width 300 and Left 6165 − 300 = 5865.
TEST_F(GameTest, TheScoreLabelGrowsLeftwardsAsPointsComeIn) {
    rig.play();
    // A top-row enemy hit by a shot placed inside it.
    game.Shot1 = {game.Teki1[2].Left + 100, game.Teki1[2].Top + 100, 30, 105, true};
    game.Shot1_fly = 1;
    game.Shot1_hit();
    EXPECT_EQ(game.Lbl_score.Caption, "30");
    EXPECT_EQ(game.Lbl_score.Width, 300);
    EXPECT_EQ(game.Lbl_score.Left, 5865);
    // Stage_go writes the stage number into Label2, which keeps its right edge.
    game.Stage_no = 12;
    // Stage_go writes Stage_no into Label2. "12" gives width 300, so Left becomes 900 and the
    // right edge stays at 1200.
    game.Stage_go();
    EXPECT_EQ(game.Label2.Caption, "12");
    EXPECT_EQ(game.Label2.Left + game.Label2.Width, 1200);
    EXPECT_EQ(game.Label2.Width, 300);
}

}  // namespace
}  // namespace quorvax::test
