// The state's invariants. Every place below follows from the handlers: the ship moves in
// 100-twip steps from its centre, the formation's anchor in 200-twip steps from 201 and down
// 240 at a turn, shots start from the ship or an enemy and move 150 or 120 twips a tick.
#include "invariants.h"

#include <cmath>
#include <sstream>

#include "fixed_measurer.h"

namespace quorvax::robust {
namespace {

// Built once, before any check runs; every "as created" rule and every "keeps its size" rule below
// compares against this value, so those rules follow whatever Form1's members start with.
const Form1 created{};  // every object as the window creates it

// Any other value fails, e.g. 2 or -1.
bool flag(std::int16_t v) { return v == 0 || v == 1; }

// "0" is the only number allowed to start with 0, so "05", "-5", "+5" and "" all fail; the loop
// then checks every character, including the first.
bool plain_decimal(const std::string& s) {
    if (s == "0") return true;
    if (s.empty() || s[0] < '1' || s[0] > '9') return false;
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// v == first + step·k for a whole k in [lo, hi].
bool on_track(float v, double first, double step, int lo, int hi) {
    // k is computed in double and must be exact: v = 601 with first 201 and step 200 gives k = 2,
    // which passes; v = 4201 gives k = 20 > 19, which fails. A negative step walks downwards:
    // Shot1.Top 4290 from 4440 by -150 gives k = 1.
    const double k = (static_cast<double>(v) - first) / step;
    return k == std::floor(k) && k >= lo && k <= hi;
}

// Rounds the fixed measurer's pixel size up, then converts it to twips. At 9 pt, "10" measures
// 11.0 × 11.2 px, which gives 11 × 12 px; one digit gives 6 × 12 px.
bool sized_to_caption(const LabelCtl& l) {
    const TextSize s = FixedMeasurer::size_of(l.Caption, l.Font);
    return l.Width == static_cast<float>(std::ceil(s.width_px)) * twips_per_pixel &&
           l.Height == static_cast<float>(std::ceil(s.height_px)) * twips_per_pixel;
}

// Only the size is compared, never the place or the picture.
bool same_size(const ImageCtl& a, const ImageCtl& b) { return a.Width == b.Width && a.Height == b.Height; }
bool same_size(const ShapeCtl& a, const ShapeCtl& b) { return a.Width == b.Width && a.Height == b.Height; }

// A label's fixed properties: everything but Caption, Left, Width, Height (and the banner's colour).
bool same_style(const LabelCtl& a, const LabelCtl& b) {
    // Caption, Left, Width, Height and ForeColor are left to the rules that check them separately.
    return a.Top == b.Top && a.Visible == b.Visible && a.Font == b.Font && a.Alignment == b.Alignment;
}

// "STAGE n START" or "STAGE n CLEAR" with n plain decimal; gives n's text.
bool banner_stage(const std::string& caption, const char* word, std::string& n) {
    // Requires a non-empty number between head and tail. For "STAGE 12 CLEAR" (14 chars), n =
    // substr(6, 14 - 6 - 6 = 2) = "12". Leading zeros and "0" are refused.
    const std::string head = "STAGE ";
    const std::string tail = std::string(" ") + word;
    if (caption.size() <= head.size() + tail.size()) return false;
    if (caption.compare(0, head.size(), head) != 0) return false;
    if (caption.compare(caption.size() - tail.size(), tail.size(), tail) != 0) return false;
    n = caption.substr(head.size(), caption.size() - head.size() - tail.size());
    return plain_decimal(n) && n != "0";
}

// Holds the texts of failed rules in the order they were checked; a rule checked once per column
// can appear up to five times.
class Breaches {
public:
    void need(bool ok, const char* rule) {
        if (!ok) list.emplace_back(rule);
    }
    std::vector<std::string> list;
};

}  // namespace

// Each need() is one rule; the result lists the text of every rule that failed, in order. Outside
// play (Game_mode 0 or 2) the extra block below pins the state to a fresh game.
std::vector<std::string> state_breaches(const Game& g, std::int32_t floor_bound) {
    Breaches b;
    // Lets every rule read as need(condition, text).
    auto need = [&b](bool ok, const char* rule) { b.need(ok, rule); };
    const bool play = g.Game_mode == 1;

    // Objects that nothing changes, and the sizes and fixed places of the others.
    need(g.Label5 == created.Label5 && g.Label3 == created.Label3 && g.Label1 == created.Label1,
         "the fixed labels are as created");
    need(g.Line1 == created.Line1, "Line1 is as created");
    need(g.Bakuha0 == created.Bakuha0 && g.Bakuha1 == created.Bakuha1 && g.Bakuha2 == created.Bakuha2,
         "the blast picture holders are as created");
    need(g.End == created.End, "the menu item End stays enabled");
    // Title and Advance share the place (0, 360); screen rules further down decide which one
    // shows.
    need(g.Title.Left == 0 && g.Title.Top == 360 && same_size(g.Title, created.Title) &&
             g.Title.Picture == PictureId::title,
         "Title keeps its place and picture");
    need(g.Advance.Left == 0 && g.Advance.Top == 360 && same_size(g.Advance, created.Advance) &&
             g.Advance.Picture == PictureId::advance,
         "Advance keeps its place and picture");
    for (int i = 0; i < 2; ++i) {
        const ImageCtl& icon = g.Image1[i];
        const ImageCtl& was = created.Image1[i];
        need(icon.Left == was.Left && icon.Top == was.Top && same_size(icon, was) &&
                 icon.Picture == was.Picture,
             "the spare-ship icons keep their places");
    }
    for (int c = 0; c < 5; ++c) {
        need(g.Image15[c].Left == created.Image15[c].Left && g.Image15[c].Top == created.Image15[c].Top &&
                 same_size(g.Image15[c], created.Image15[c]),
             "the bunkers keep their places");
        need(same_size(g.Teki1[c], created.Teki1[c]) && same_size(g.Teki2[c], created.Teki2[c]) &&
                 same_size(g.Teki3[c], created.Teki3[c]),
             "the enemies keep their sizes");
        need(g.Teki1[c].Picture == PictureId::teki1 && g.Teki2[c].Picture == PictureId::teki2 &&
                 g.Teki3[c].Picture == PictureId::teki3,
             "the enemies keep their pictures");
        need(same_size(g.Shot2[c], created.Shot2[c]), "the enemy shots keep their sizes");
    }
    // The ship never leaves its row or hides; only its Left changes.
    need(same_size(g.Ziki, created.Ziki) && g.Ziki.Top == 4440 && g.Ziki.Visible &&
             g.Ziki.Picture == PictureId::ziki,
         "the ship stays shown at Top 4440");
    need(same_size(g.Img_ufo, created.Img_ufo) && g.Img_ufo.Top == 360 &&
             g.Img_ufo.Picture == PictureId::ufo,
         "the saucer flies at Top 360");
    need(same_size(g.Shot1, created.Shot1), "the player's shot keeps its size");
    need(same_style(g.Label4, created.Label4) && g.Label4.ForeColor == white && g.Label4.Left == 240,
         "Label4 keeps its style and its left edge");
    need(same_style(g.Lbl_score, created.Lbl_score) && g.Lbl_score.ForeColor == white,
         "Lbl_score keeps its style");
    need(same_style(g.Label2, created.Label2) && g.Label2.ForeColor == white, "Label2 keeps its style");
    // For the banner, only Top, Visible, Font and Alignment are fixed; its caption, width and
    // colour are checked near the end.
    need(same_style(g.Label, created.Label), "the banner keeps its Top, font and visibility");

    // The form variables: flags only 0 or 1, rolls and counters in range.
    bool flags = flag(g.Clear_wait) && flag(g.Teki_dir) && flag(g.Shot1_fly);
    for (const auto& row : g.Teki_dead)
        for (std::int16_t v : row) flags = flags && flag(v);
    for (int c = 0; c < 5; ++c) flags = flags && flag(g.Bakuha_hit[c]) && flag(g.Shot2_fly[c]);
    need(flags, "every flag holds 0 or 1");
    // One check per column, so up to five copies of this text.
    for (std::int16_t roll : g.Shot2_roll) need(roll >= 0 && roll <= 6, "Shot2_roll is in 0..6");
    need(g.Ufo_roll >= 0 && g.Ufo_roll <= 199, "Ufo_roll is in 0..199");
    need(g.Bakuha_no >= 0 && g.Bakuha_no <= 4, "Bakuha_no is in 0..4");
    need(g.Game_mode == 0 || g.Game_mode == 1 || g.Game_mode == 2, "Game_mode is 0, 1 or 2");
    need(g.Stage_no >= 1, "Stage_no is at least 1");
    need(g.Lives >= 1 && g.Lives <= 3, "Lives is 1, 2 or 3");

    // The lives display follows Lives exactly.
    need(g.Label4.Caption == std::to_string(g.Lives), "Label4 shows Lives");
    // Lives 3 shows both icons, 2 shows only Image1[0], and 1 shows none.
    need(g.Image1[0].Visible == (g.Lives >= 2) && g.Image1[1].Visible == (g.Lives == 3),
         "the spare-ship icons show Lives - 1");

    // The screens.
    need(g.Gstart.Enabled == (g.Game_mode == 0), "Gstart is enabled exactly on the title screen");
    need(g.Title.Visible == (g.Game_mode == 0), "Title shows exactly on the title screen");
    need(g.Advance.Visible == !play, "Advance shows exactly outside play");

    // Timers: Ufo_mov always runs; only Tmr_teki's Interval changes, odd and within its
    // stage's start pace; the play timers run together.
    need(g.timer(TimerId::Ufo_mov).Enabled, "Ufo_mov always runs");
    // Every timer except Tmr_teki must keep the Interval it was created with.
    for (int i = 0; i < timer_count; ++i)
        if (TimerId(i) != TimerId::Tmr_teki)
            need(g.timers[i].Interval == created.timers[i].Interval, "only Tmr_teki's Interval changes");
    const std::int32_t pace = g.timer(TimerId::Tmr_teki).Interval;
    // Stages past 4 are held to stage 4's start pace.
    const int paced_stage = g.Stage_no < 4 ? g.Stage_no : 4;
    need(pace >= 1 && pace % 2 == 1, "Tmr_teki's Interval is positive and odd");
    need(pace <= stage_start_pace(paced_stage), "Tmr_teki is never slower than its stage's start");
    need(g.timer(TimerId::Tmr_teki).Enabled == g.timer(TimerId::Tmr_ziki).Enabled,
         "Tmr_teki and Tmr_ziki run together");
    // Only these two rules depend on Lives; the state of the other timers is checked elsewhere.
    if (g.timer(TimerId::Tmr_dead).Enabled) need(g.Lives >= 2, "Tmr_dead runs only with a life to spare");
    if (g.timer(TimerId::Timer1).Enabled) need(g.Lives == 1, "Timer1 runs only after the last life");
    // Falls back to index 0 when Bakuha_no is out of range, so the indexing stays within the
    // arrays even when the range rule above has already failed.
    const int blasting = g.Bakuha_no >= 0 && g.Bakuha_no <= 4 ? g.Bakuha_no : 0;
    if (g.timer(TimerId::Tmr_bakuha).Enabled)
        need(g.Bakuha_hit[blasting] == 1 && g.Image15[blasting].Picture == PictureId::blast1,
             "Tmr_bakuha runs for a hit bunker showing the first blast");
    if (g.timer(TimerId::Tmr_bakuha2).Enabled)
        need(g.Bakuha_hit[blasting] == 1, "Tmr_bakuha2 runs for a hit bunker");

    // The clock: no due tick in the past (a spin) or lost in the future.
    if (!g.ended()) {
        // With floor_bound 16 and now 1000, the next due tick must lie in 1001..1016; a tick due
        // at or before now would repeat without the clock moving.
        const std::int64_t next = g.next_due();
        need(next > g.now() && next <= g.now() + floor_bound,
             "the next tick is due within one Ufo_mov period");
    }

    // The title and score-table screens hold the state of a new game.
    if (!play) {
        // Ufo_mov is excluded because the rule above already requires it to run.
        bool only_ufo = true;
        for (int i = 0; i < timer_count; ++i)
            if (TimerId(i) != TimerId::Ufo_mov && g.timers[i].Enabled) only_ufo = false;
        need(only_ufo, "outside play only Ufo_mov runs");
        // These are the values a new game starts with, shown on both the title and the score
        // table.
        need(g.Lives == 3 && g.Stage_no == 1 && g.Lbl_score.Caption == "0" && g.Label2.Caption == "1",
             "outside play: three lives, stage 1, score 0");
        need(pace == 801, "outside play Tmr_teki's Interval is 801");
        need(g.Teki_dir == 0 && g.Shot1_fly == 0 && g.Clear_wait == 0, "outside play the flags are reset");
        need(g.Ziki.Left == 3030, "outside play the ship is centred");
        // Only the anchor is checked here; the other fourteen positions follow from the layout
        // rule below.
        bool laid_out = g.Teki1[0].Left == 201 && g.Teki1[0].Top == 720;
        for (int c = 0; c < 5; ++c)
            laid_out = laid_out && g.Shot2_roll[c] == 1 && g.Shot2_fly[c] == 0 && g.Bakuha_hit[c] == 0;
        for (const auto& row : g.Teki_dead)
            for (std::int16_t dead : row) laid_out = laid_out && dead == 0;
        need(laid_out, "outside play the stage is freshly laid out");
        bool hidden = !g.Shot1.Visible;
        for (int c = 0; c < 5; ++c)
            hidden = hidden && !g.Teki1[c].Visible && !g.Teki2[c].Visible && !g.Teki3[c].Visible &&
                     !g.Shot2[c].Visible;
        need(hidden, "outside play the enemies and shots are hidden");
    }

    // The formation: the anchor on its track, Teki_dir given by the number of turns, every
    // other enemy placed by the layout rule.
    const float L = g.Teki1[0].Left;
    const float T = g.Teki1[0].Top;
    // 201 + 200 · 19 = 4001, the rightmost place the anchor may take.
    need(on_track(L, 201, 200, 0, 19), "the anchor's Left is 201 + 200k within 201..4001");
    // 720 + 240 · 17 = 4800 is the lowest anchor row the rule accepts.
    need(on_track(T, 720, 240, 0, 17), "the anchor's Top is 720 + 240n");
    // Truncates; for T = 1200, (1200 - 720) / 240 = 2 turns, so Teki_dir must be 0. An off-track T
    // has already failed the rule above.
    const int turns = static_cast<int>((T - 720) / 240);
    need(g.Teki_dir == turns % 2, "Teki_dir is the parity of the formation's turns");
    bool lined = true;
    for (int c = 0; c < 5; ++c) {
        // With L = 201, column 4 sits at 201 + 1820 = 2021, and Teki3 lies 720 below Teki1.
        const float x = L + 455.0f * c;
        lined = lined && g.Teki1[c].Left == x && g.Teki2[c].Left == x && g.Teki3[c].Left == x;
        lined = lined && g.Teki1[c].Top == T && g.Teki2[c].Top == T + 360 && g.Teki3[c].Top == T + 720;
    }
    need(lined, "the formation follows the layout rule");
    const std::array<const std::array<ImageCtl, 5>*, 3> rows{&g.Teki1, &g.Teki2, &g.Teki3};
    bool all_dead = true;
    for (const auto& row : g.Teki_dead)
        for (std::int16_t dead : row) all_dead = all_dead && dead == 1;
    // Passes when no dead enemy shows, or, when all fifteen are dead, whatever shows; a visible
    // dead enemy breaks the rule only while another still lives.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            if (g.Teki_dead[r][c] == 1 && (*rows[r])[c].Visible)
                need(all_dead, "a destroyed enemy shows only after the \"g\" key");

    // The ship and the shots.
    need(on_track(g.Ziki.Left, 3030, 100, -30, 29), "the ship's Left is 3030 + 100k within 30..5930");
    // 480 is the resting place; 3180 is 150 right of the ship's centred Left 3030, and it moves
    // with the ship in steps of 100.
    need(g.Shot1.Left == 480 || on_track(g.Shot1.Left, 3180, 100, -30, 29),
         "the player's shot starts from the ship's centre");
    // 4560 and -105 are the two resting tops; 4440 - 150 · 31 = -210 is the lowest point of the
    // climb; a flying shot stops one step earlier, at -60.
    need(g.Shot1.Top == 4560 || g.Shot1.Top == -105 || on_track(g.Shot1.Top, 4440, -150, 0, 31),
         "the player's shot climbs 150 twips a tick from the ship");
    if (g.Shot1_fly == 1)
        need(g.Shot1.Visible && on_track(g.Shot1.Top, 4440, -150, 0, 30), "a flying shot is shown on the field");
    for (int c = 0; c < 5; ++c) {
        const ShapeCtl& s = g.Shot2[c];
        // 120 + 120c is the resting Left; otherwise the shot sits 112.5 right of its column's
        // Left, e.g. 313.5 + 455 · 2 = 1223.5 for column 2, shifted by 200k with the formation.
        need(s.Left == 120 + 120 * c || on_track(s.Left, 313.5 + 455 * c, 200, 0, 19),
             "an enemy shot starts under its column's centre");
        // Checks in double, so Top 240 passes and 250 fails.
        need(s.Top >= 0 && std::fmod(static_cast<double>(s.Top), 120.0) == 0,
             "an enemy shot falls 120 twips a tick from an enemy's bottom");
        // Only a roll of 0 leaves a shot falling; 5995 bounds how far down a shown shot may be.
        if (g.Shot2_fly[c] == 1)
            need(g.Shot2_roll[c] == 0 && s.Visible && s.Top <= 5995, "a falling enemy shot is shown and fired");
    }

    // The saucer sets out at W + its width and moves 100 twips a tick.
    need(g.Img_ufo.Left == 6240 || on_track(g.Img_ufo.Left, 6705, -100, 0, 71), "the saucer is on its track");
    if (g.Img_ufo.Visible) need(g.Img_ufo.Left != 6240, "a shown saucer has set out");

    // The bunkers: intact and shown until hit, then a blast picture.
    for (int c = 0; c < 5; ++c) {
        if (g.Bakuha_hit[c] == 0)
            need(g.Image15[c].Visible && g.Image15[c].Picture == PictureId::bunker, "an intact bunker shows whole");
        else
            need(g.Image15[c].Picture == PictureId::blast1 || g.Image15[c].Picture == PictureId::blast2,
                 "a hit bunker shows a blast");
    }

    // Labels: plain decimal numbers, sizes from their captions, right edges kept.
    need(plain_decimal(g.Lbl_score.Caption) && g.Lbl_score.Caption.back() == '0',
         "the score is plain decimal and a multiple of 10");
    // The score grows to the left: Left + Width stays 6165 whatever the caption's length.
    need(g.Lbl_score.Left + g.Lbl_score.Width == 6165, "the score keeps its right edge");
    need(g.Label2.Left + g.Label2.Width == 1200, "Label2 keeps its right edge");
    // Each label's size must match what the fixed measurer gives for its caption.
    need(sized_to_caption(g.Label4) && sized_to_caption(g.Lbl_score) && sized_to_caption(g.Label2),
         "the number labels are sized to their captions");
    // Label2 may still show the previous stage, e.g. "3" while Stage_no is already 4.
    need(plain_decimal(g.Label2.Caption) && (g.Label2.Caption == std::to_string(g.Stage_no) ||
                                             g.Label2.Caption == std::to_string(g.Stage_no - 1)),
         "Label2 shows the stage being played or the one just cleared");
    const std::string& banner = g.Label.Caption;
    std::string n;
    if (banner.empty()) {
        // The created banner has no caption, so it keeps its created size rather than a measured
        // one.
        need(g.Label.ForeColor == red && g.Label.Width == 150 && g.Label.Height == 405,
             "the empty banner is as created");
    } else {
        need(sized_to_caption(g.Label), "the banner is sized to its caption");
        // n is filled only by the call that matches; the START test runs first.
        if (banner_stage(banner, "START", n)) {
            need(g.Label.ForeColor == red, "a START banner is red");
            if (play) need(n == std::to_string(g.Stage_no), "in play the START banner names the stage");
        } else if (banner_stage(banner, "CLEAR", n)) {
            need(g.Label.ForeColor == yellow, "a CLEAR banner is yellow");
            // A CLEAR banner naming 32767 also passes while Stage_no stays at INT16_MAX.
            if (play)
                need(n == std::to_string(g.Stage_no - 1) || (g.Stage_no == INT16_MAX && n == "32767"),
                     "in play the CLEAR banner names the stage just cleared");
        } else {
            // Any caption that is neither banner form nor "GAME OVER" fails here.
            need(banner == "GAME OVER", "the banner says START, CLEAR or GAME OVER");
            need(g.Label.ForeColor == yellow, "GAME OVER is yellow");
            if (play) need(g.Lives == 1, "in play GAME OVER shows on the last life");
        }
    }
    return std::move(b.list);
}

// Plain decimal has no leading zeros, so a shorter score is smaller: "99" < "100". Equal lengths
// compare by text; equal scores give false.
bool score_less(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// Runs the state rules first, then the rules of a change against the previous check; the first
// call has no previous state, so it checks only the state.
std::vector<std::string> Watcher::check(const Game& g, std::int32_t floor_bound) {
    std::vector<std::string> list = state_breaches(g, floor_bound);
    auto need = [&list](bool ok, const char* rule) {
        if (!ok) list.emplace_back(rule);
    };
    // Once an ended state is stored, every later state must match it exactly as a Form1, and the
    // game must still report ended.
    if (at_end_) {
        need(g.ended(), "an ended program stays ended");
        need(static_cast<const Form1&>(g) == *at_end_, "an ended program changes nothing");
    } else if (g.ended()) {
        // Stores the first ended state seen; later calls compare against it.
        at_end_ = static_cast<const Form1&>(g);
    }
    if (last_) {
        const Seen& was = *last_;
        need(g.now() >= was.t, "the clock never goes back");
        const int from = was.Game_mode;
        const int to = g.Game_mode;
        // The pump may return to the title and take Return there in one step: 1 -> 0 -> 2.
        const bool via_title = steps_ == Steps::catch_up && from == 1 && to == 2;
        need(from == to || (from == 0 && to == 2) || (from == 2 && to == 1) || (from == 1 && to == 0) || via_title,
             "the screens go round 0 -> 2 -> 1 -> 0");
        // Lands on the title (0) or the score table (2); both count as leaving play for the rules
        // below.
        const bool left_play = to != 1;
        if (score_less(g.Lbl_score.Caption, was.score))
            need(left_play, "the score falls only on the return to the title");
        if (g.Stage_no < was.Stage_no) need(left_play, "the stage falls only on the return to the title");
        if (g.Lives > was.Lives) need(left_play, "lives come back only on the return to the title");
        // A wait may run several Tmr_dead cycles, so the one-at-a-time rule holds only for tick
        // steps.
        if (steps_ == Steps::tick && g.Lives < was.Lives)
            need(g.Lives == was.Lives - 1, "a life is lost one at a time");
    }
    // Recorded even when rules broke, so the next call compares against this state.
    last_ = Seen{g.now(), g.Game_mode, g.Stage_no, g.Lives, g.Lbl_score.Caption};
    return list;
}

// Used in failure messages; prints the values the rules above check most often.
std::string summary(const Game& g) {
    std::ostringstream out;
    out << "t=" << g.now() << (g.ended() ? " ended" : "") << " Game_mode=" << g.Game_mode
        << " Stage_no=" << g.Stage_no << " Lives=" << g.Lives << " score=" << g.Lbl_score.Caption
        << " Tmr_teki=" << g.timer(TimerId::Tmr_teki).Interval << " anchor=(" << g.Teki1[0].Left
        << "," << g.Teki1[0].Top << ") Teki_dir=" << g.Teki_dir << " Ziki=" << g.Ziki.Left
        << " Shot1=(" << g.Shot1.Left << "," << g.Shot1.Top << " fly " << g.Shot1_fly << ")"
        << " banner=\"" << g.Label.Caption << "\" timers:";
    // Lists only the enabled timers, by name, in TimerId order.
    for (int i = 0; i < timer_count; ++i)
        if (g.timers[i].Enabled) out << ' ' << timer_name(TimerId(i));
    return out.str();
}

}  // namespace quorvax::robust
