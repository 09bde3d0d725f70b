// The virtual clock's rules, seen through the game's own timers, and the one hit test.
#include "support.h"

namespace quorvax::test {
namespace {

using enum TimerId;

// --- The scheduler on its own: due order, ties, the floor ---

TEST(Scheduler, DeliversByDueTimeThenInTableOrder) {
    Scheduler clock;
    Timers timers{};
    for (auto& t : timers) t = {false, 1000};
    auto arm_at = [&](TimerId id, std::int32_t interval) {
        timers[static_cast<int>(id)] = {true, interval};
        clock.arm(id, timers[static_cast<int>(id)]);
    };
    arm_at(Tmr_ziki, 20);  // due 20
    arm_at(Timer3, 20);    // due 20, earlier in the table
    arm_at(Timer1, 30);    // due 30
    arm_at(Timer4, 10);    // due 10

    std::vector<TimerId> order;
    TimerId id{};
    while (clock.next_due(timers, 30, id)) {
        order.push_back(id);
        clock.begin_tick(id);
        timers[static_cast<int>(id)].Enabled = false;  // one tick each
        clock.end_tick(id, timers[static_cast<int>(id)]);
    }
    EXPECT_EQ(order, (std::vector<TimerId>{Timer4, Timer3, Tmr_ziki, Timer1}));
    EXPECT_EQ(clock.now(), 30);
}

TEST(Scheduler, TiesFollowTheTimerTable) {
    // Every timer due at the same moment: they come in the table's order.
    Scheduler clock;
    Timers timers{};
    for (int i = timer_count - 1; i >= 0; --i) {
        timers[i] = {true, 50};
        clock.arm(TimerId(i), timers[i]);
    }
    for (int i = 0; i < timer_count; ++i) {
        TimerId id{};
        ASSERT_TRUE(clock.next_due(timers, 50, id));
        EXPECT_EQ(id, TimerId(i)) << timer_name(id);
        clock.begin_tick(id);
        timers[i].Enabled = false;
        clock.end_tick(id, timers[i]);
    }
}

TEST(Scheduler, PeriodIsTheIntervalButNeverBelowTheFloor) {
    struct Case { std::int32_t floor, interval; std::int64_t period; };
    const Case cases[] = {{1, 1, 1}, {1, 9, 9}, {16, 1, 16}, {16, 9, 16},
                          {16, 16, 16}, {16, 20, 20}, {0, 1, 1}, {-5, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "floor " << c.floor << ", interval " << c.interval);
        const Scheduler clock(c.floor);
        EXPECT_EQ(clock.period(Timer{true, c.interval}), c.period);
    }
}

TEST(Scheduler, AnIntervalChangedInATickGovernsTheNextPeriod) {
    Scheduler clock;
    Timers timers{};
    timers[static_cast<int>(Tmr_teki)] = {true, 801};
    clock.arm(Tmr_teki, timers[static_cast<int>(Tmr_teki)]);
    TimerId id{};
    ASSERT_TRUE(clock.next_due(timers, 801, id));
    clock.begin_tick(id);
    timers[static_cast<int>(Tmr_teki)].Interval = 799;
    clock.end_tick(id, timers[static_cast<int>(Tmr_teki)]);
    EXPECT_EQ(clock.due(Tmr_teki), 801 + 799);
}

// --- The same rules in the running game ---

TEST_F(GameTest, AnArmedTimerTicksOnePeriodAfterItWasEnabled) {
    at(300);
    rig.start_stage1();  // enables Timer4 at 300
    at(1299);
    EXPECT_FALSE(on(Timer3));
    at(1300);
    EXPECT_TRUE(on(Timer3));
    EXPECT_EQ(game.now(), 1300);
}

TEST_F(GameTest, EnablingARunningTimerKeepsItsPeriod) {
    // Stage_go enables Tmr_ziki and Tmr_teki at every scroll tick (1020 ... 1280); they still
    // tick one period after their first enabling: Tmr_ziki at 1040, Tmr_teki at 1821.
    rig.play();
    at(1030);
    key(32);  // fire from the centre
    at(1039);
    EXPECT_EQ(game.Shot1.Top, 4440);
    at(1040);
    EXPECT_EQ(game.Shot1.Top, 4290);
    at(1820);
    EXPECT_EQ(game.Teki1[0].Left, 201);
    at(1821);
    EXPECT_EQ(game.Teki1[0].Left, 401);
}

TEST_F(GameTest, AnIntervalShortenedInItsOwnTickSetsTheNextPeriod) {
    rig.play();
    // Tmr_teki: 801 ms to its first tick, then 799, then 797.
    const std::int64_t ticks[] = {1821, 2620, 3417, 4212};
    float left = 201;
    for (std::int64_t t : ticks) {
        SCOPED_TRACE(t);
        at(t - 1);
        EXPECT_EQ(game.Teki1[0].Left, left);
        at(t);
        left += 200;
        EXPECT_EQ(game.Teki1[0].Left, left);
    }
    EXPECT_EQ(game.timer(Tmr_teki).Interval, 801 - 2 * 4);
}

TEST_F(GameTest, TimersDueTogetherTickInTableOrder) {
    // At 2620 Tmr_teki (its second tick) and Tmr_ziki are both due; Tmr_teki comes first, so
    // its saucer roll takes the first queued number and the columns' fire rolls the rest.
    rig.play();
    at(2619);
    rng.queue.clear();
    rng.push({act, idle, idle, idle, idle, idle});
    at(2620);
    EXPECT_TRUE(game.Img_ufo.Visible);
    EXPECT_EQ(game.Img_ufo.Left, 6705);
    EXPECT_NE(game.Shot2_roll[0], 0);
    EXPECT_FALSE(game.Shot2[0].Visible);
}

TEST_F(GameTest, UfoMovTicksBeforeTmrTekiInTheSameMillisecond) {
    // A saucer spawned at 1821 has not yet moved in that millisecond: Ufo_mov came first.
    rig.play();
    at(1820);
    rng.push({act});
    at(1821);
    EXPECT_TRUE(game.Img_ufo.Visible);
    EXPECT_EQ(game.Img_ufo.Left, 6705);
}

TEST(GameClock, TheFloorSlowsTheFastTimersButKeepsTheirIntervals) {
    for (const std::int32_t floor : {1, 16}) {
        SCOPED_TRACE(floor);
        Rig rig(true, floor);
        rig.game.Img_ufo.Visible = true;
        rig.game.Img_ufo.Left = 6705;
        rig.at(160);
        // One step of 100 twips per Ufo_mov tick: 160 ticks at floor 1, 10 at floor 16.
        if (floor == 1) {
            EXPECT_FALSE(rig.game.Img_ufo.Visible);  // 72 ticks end a crossing
        } else {
            EXPECT_TRUE(rig.game.Img_ufo.Visible);
            EXPECT_EQ(rig.game.Img_ufo.Left, 6705 - 100 * 10);
        }
        EXPECT_EQ(rig.game.timer(Ufo_mov).Interval, 1);
    }
}

TEST(GameClock, NextDueIsTheEarliestRunningTimer) {
    Rig rig;
    EXPECT_EQ(rig.game.next_due(), 1);  // Ufo_mov, armed when the window was created
    rig.at(10);
    EXPECT_EQ(rig.game.next_due(), 11);
    Rig slow(true, 16);
    EXPECT_EQ(slow.game.next_due(), 16);
    slow.game.set_floor(1);
    EXPECT_EQ(slow.game.floor(), 1);
    slow.at(16);
    EXPECT_EQ(slow.game.next_due(), 17);  // the next period is taken at the new floor
}

TEST(GameClock, KeysAreHandledAfterEveryTickDueByTheirTime) {
    Rig rig;
    rig.play();
    rig.at(1040);  // Tmr_ziki's tick at 1040 is already past
    rig.key(32);
    rig.at(1059);
    EXPECT_EQ(rig.game.Shot1.Top, 4440);
    rig.at(1060);
    EXPECT_EQ(rig.game.Shot1.Top, 4290);
}

TEST(GameClock, NothingTicksAfterTheProgramHasEnded) {
    Rig rig;
    rig.play();
    rig.game.End_Click();
    EXPECT_TRUE(rig.game.ended());
    const Form1 before = rig.state();
    rig.at(5000);
    rig.key(54);
    rig.key(32);
    rig.game.apply(Input::menu(MenuCommand::start));
    EXPECT_TRUE(rig.state() == before);
    EXPECT_EQ(rig.game.next_due(), Scheduler::never);
}

// --- The hit test ---

struct HitCase {
    const char* what;
    float shot_left, shot_top;
    bool hits;
};

// Against an enemy-sized target at (1000, 2000), 255 x 240, with a 30-wide shot.
const HitCase enemy_cases[] = {
    {"well inside", 1100, 2100, true},
    {"left edges equal", 1000, 2100, false},
    {"just right of the left edge", 1000.5f, 2100, true},
    {"right edges equal", 1225, 2100, false},
    {"just left of the right edge", 1224.5f, 2100, true},
    {"top on the target's top", 1100, 2000, false},
    {"top just below the target's top", 1100, 2000.5f, true},
    {"top on the target's bottom", 1100, 2240, false},
    {"top just above the target's bottom", 1100, 2239.5f, true},
    {"shot's bottom inside, top above", 1100, 1950, false},
    {"left of the target", 900, 2100, false},
};

TEST(HitTest, StrictBoundsOnAllFourSides) {
    const ImageCtl target{1000, 2000, 255, 240, true, PictureId::teki1};
    for (const HitCase& c : enemy_cases) {
        SCOPED_TRACE(c.what);
        const ShapeCtl shot{c.shot_left, c.shot_top, 30, 105, true};
        EXPECT_EQ(hit(shot, target), c.hits);
    }
}

TEST(HitTest, VisibilityPlaysNoPart) {
    for (const HitCase& c : enemy_cases) {
        SCOPED_TRACE(c.what);
        const ImageCtl target{1000, 2000, 255, 240, false, PictureId::teki1};
        const ShapeCtl shot{c.shot_left, c.shot_top, 30, 100, false};
        EXPECT_EQ(hit(shot, target), c.hits);
    }
}

TEST(HitTest, EnemyShotAgainstTheCentredShip) {
    // The ship at 3030, 4440, 330 x 210: the shot's Left strictly between 3030 and 3330, its
    // Top strictly between 4440 and 4650.
    const ImageCtl ship{3030, 4440, 330, 210, true, PictureId::ziki};
    const HitCase cases[] = {
        {"left on the ship's left", 3030, 4500, false},
        {"half a twip inside on the left", 3030.5f, 4500, true},
        {"right edge on the ship's right", 3330, 4500, false},
        {"half a twip inside on the right", 3329.5f, 4500, true},
        {"top on the ship's top", 3100, 4440, false},
        {"top just inside the top", 3100, 4440.5f, true},
        {"top on the ship's bottom", 3100, 4650, false},
        {"top just inside the bottom", 3100, 4649.5f, true},
    };
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hit(ShapeCtl{c.shot_left, c.shot_top, 30, 100, true}, ship), c.hits);
    }
}

}  // namespace
}  // namespace quorvax::test
