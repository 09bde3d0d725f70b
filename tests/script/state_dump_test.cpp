// The JSON line of dump: numbers, strings, and where each piece of state lands.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "fakes.h"
#include "game/game.h"
#include "core/scripted_random.h"
#include "script/state_dump.h"

namespace quorvax::script {
namespace {

// Each float must print as the shortest decimal that parses back to the same float. 16777217.0f is
// already 16777216 as a float, since a float's 24-bit significand cannot hold the odd value.
// Infinity and NaN have no JSON number form, so both print as null.
TEST(StateDump, FloatsAreTheShortestTextThatReadsBack) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {201.0f, "201"},     {112.5f, "112.5"}, {0.1f, "0.1"},     {-15.0f, "-15"},
        {3195.0f - 1500.0f, "1695"}, {6185.0f, "6185"}, {16777217.0f, "16777216"},
        {std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_number(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(StateDump, StringsKeepUtf8AndEscapeOnlyQuotesBackslashesAndControls) {
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"", "\"\""},
        {"CREDIT\u3000\u223D", "\"CREDIT\u3000\u223D\""},
        {"STAGE 1 START", "\"STAGE 1 START\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

// rng and measurer are declared before game because members are built in declaration order, and
// game's constructor is handed both. Form_Load runs first so every test starts from the loaded
// form.
class DumpOfGame : public ::testing::Test {
protected:
    DumpOfGame() : game(rng, measurer, 1) { game.Form_Load(); }

    // Each call builds a fresh dump, so it reflects any changes a test made after construction.
    bool has(const std::string& piece) { return dump_json(game).find(piece) != std::string::npos; }

    ScriptedRandom rng;
    test::FakeMeasurer measurer;
    Game game;
};

TEST_F(DumpOfGame, IsOneLineWithFixedOrderAndSpacing) {
    const std::string json = dump_json(game);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // rfind with position 0 can only match at index 0, so this is a prefix test.
    EXPECT_EQ(json.rfind("{\"t\": 0, \"ended\": false, \"vars\": {\"Teki_dead\": [0, 0, 0, 0, 0, ", 0), 0u);
    EXPECT_TRUE(has("\"Shot2_fly\": [0, 0, 0, 0, 0]}, \"timers\": {\"Tmr_bakuha2\": {\"Enabled\": false, \"Interval\": 60}, "));
    EXPECT_TRUE(has("\"Tmr_ziki\": {\"Enabled\": false, \"Interval\": 20}}, \"objects\": {\"Title\": {"));
    EXPECT_TRUE(has("\"Line1\": {\"X1\": 120, \"Y1\": 4920, \"X2\": 6185, \"Y2\": 4920, \"Visible\": true}"));
    const std::string tail = "\"Bakuha0\": {\"Left\": 960, \"Top\": 4800, \"Width\": 480, \"Height\": 315, "
                             "\"Visible\": false, \"Picture\": \"bunker\"}, "
                             "\"Gstart\": {\"Enabled\": true}, \"End\": {\"Enabled\": true}}}";
    // Without this guard, substr would throw out_of_range on a dump shorter than the tail.
    ASSERT_GE(json.size(), tail.size());
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
}

// Each piece of state changed on its own shows up under its own name and only there.
TEST_F(DumpOfGame, EveryPieceOfStateLandsUnderItsOwnName) {
    // After seven steps the dump's "t" reads 7.
    game.advance(7);
    // Teki_dead is flattened five to a row, so [1][3] lands at 1 * 5 + 3 = 8.
    game.Teki_dead[1][3] = 1;  // Teki2(3): the ninth flag
    game.Shot2_roll[4] = 6;
    game.Bakuha_hit[0] = 1;
    game.Bakuha_no = 2;
    game.Clear_wait = 1;
    game.Lives = 2;
    game.Ufo_roll = 199;
    game.Stage_no = 32767;
    game.Teki_dir = 1;
    game.Shot1_fly = 1;
    game.Shot2_fly[2] = 1;
    game.timer(TimerId::Tmr_teki).Interval = 9;
    game.enable(TimerId::Timer4);
    game.Image15[2].Picture = PictureId::blast1;
    game.Image15[2].Visible = false;
    game.Shot2[3].Left = 112.5f;
    game.Ziki.Left = -0.25f;
    game.Gstart.Enabled = false;
    game.Label.Caption = "say \"hi\"";
    game.Label.ForeColor = yellow;

    EXPECT_TRUE(has("{\"t\": 7, \"ended\": false, "));
    EXPECT_TRUE(has("\"Teki_dead\": [0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0]"));
    EXPECT_TRUE(has("\"Shot2_roll\": [1, 1, 1, 1, 6], \"Bakuha_hit\": [1, 0, 0, 0, 0], "
                    "\"Bakuha_no\": 2, \"Clear_wait\": 1, \"Lives\": 2, \"Ufo_roll\": 199, "
                    "\"Game_mode\": 0, \"Stage_no\": 32767, \"Teki_dir\": 1, \"Shot1_fly\": 1, "
                    "\"Shot2_fly\": [0, 0, 1, 0, 0]}"));
    // Enabling Timer4 changes only its flag; its interval stays 1000.
    EXPECT_TRUE(has("\"Timer4\": {\"Enabled\": true, \"Interval\": 1000}"));
    EXPECT_TRUE(has("\"Tmr_teki\": {\"Enabled\": false, \"Interval\": 9}"));
    // An element of a control array is named with its index in parentheses. Image15(1) is checked
    // next so that the change shows up under index 2 only.
    EXPECT_TRUE(has("\"Image15(2)\": {\"Left\": 2955, \"Top\": 3960, \"Width\": 480, \"Height\": 315, "
                    "\"Visible\": false, \"Picture\": \"blast1\"}"));
    EXPECT_TRUE(has("\"Image15(1)\": {\"Left\": 1755, \"Top\": 3960, \"Width\": 480, \"Height\": 315, "
                    "\"Visible\": true, \"Picture\": \"bunker\"}"));
    EXPECT_TRUE(has("\"Shot2(3)\": {\"Left\": 112.5, \"Top\": 1800, \"Width\": 30, \"Height\": 100, "
                    "\"Visible\": false}"));
    EXPECT_TRUE(has("\"Ziki\": {\"Left\": -0.25, "));
    // The caption's quotes come out backslash-escaped, and ForeColor prints as a plain integer.
    EXPECT_TRUE(has("\"Label\": {\"Left\": 2040, \"Top\": 2160, \"Width\": 150, \"Height\": 405, "
                    "\"Visible\": true, \"Caption\": \"say \\\"hi\\\"\", \"ForeColor\": 65535}"));
    EXPECT_TRUE(has("\"Gstart\": {\"Enabled\": false}, \"End\": {\"Enabled\": true}"));
}

TEST_F(DumpOfGame, ShowsTheEnd) {
    // End_Click sets "ended" without moving the step count, so "t" stays 0.
    game.End_Click();
    EXPECT_TRUE(has("{\"t\": 0, \"ended\": true, \"vars\": "));
}

}  // namespace
}  // namespace quorvax::script
