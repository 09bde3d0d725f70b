// The runner's random source: seeded runs replay, fixed rolls, queued rolls and what follows.
#include <gtest/gtest.h>

#include <vector>

#include "core/scripted_random.h"

namespace quorvax::script {
namespace {

// Draws n rolls in call order, so two results compare equal only when both generators produced the
// same sequence.
std::vector<double> rolls(ScriptedRandom& rng, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(rng.next());
    return out;
}

// Builds a generator and seeds it with a seed and a virtual time in milliseconds, the two values
// every run below is keyed on.
ScriptedRandom seeded(std::uint64_t n, std::int64_t virtual_ms) {
    ScriptedRandom rng;
    rng.seed(n, virtual_ms);
    return rng;
}

// Fifty rolls from the same seed and time match even though b drew seven rolls first; changing the
// time or the seed by one gives a different run.
TEST(ScriptedRandom, SeedDependsOnTheSeedAndTheVirtualTimeOnly) {
    ScriptedRandom a = seeded(42, 1000);
    ScriptedRandom b;
    rolls(b, 7);  // rolls from the clock before the seed leave no trace
    b.seed(42, 1000);
    const std::vector<double> first = rolls(a, 50);
    EXPECT_EQ(first, rolls(b, 50));

    ScriptedRandom later = seeded(42, 1001);
    ScriptedRandom other = seeded(43, 1000);
    EXPECT_NE(first, rolls(later, 50));
    EXPECT_NE(first, rolls(other, 50));
}

// Twenty thousand rolls must all lie in [0, 1) and reach below 0.01 and above 0.99, so a run stuck
// in a narrow band also fails.
TEST(ScriptedRandom, SeededRollsLieInTheUnitInterval) {
    ScriptedRandom rng = seeded(0, 0);
    double low = 1, high = 0;
    for (double r : rolls(rng, 20000)) {
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        low = std::min(low, r);
        high = std::max(high, r);
    }
    EXPECT_LT(low, 0.01);
    EXPECT_GT(high, 0.99);
}

// After a reseed the run depends only on the seed and the new time: a drew three rolls first and b
// none, yet both give the same twenty.
TEST(ScriptedRandom, ReseedFromTheClockFollowsTheSeedAndTheVirtualTime) {
    ScriptedRandom a = seeded(7, 0);
    rolls(a, 3);
    a.reseed_from_clock(5000);
    const std::vector<double> after = rolls(a, 20);

    ScriptedRandom b = seeded(7, 0);
    b.reseed_from_clock(5000);
    EXPECT_EQ(after, rolls(b, 20));

    a.reseed_from_clock(5000);  // the same time again starts the same run again
    EXPECT_EQ(after, rolls(a, 20));

    a.reseed_from_clock(5001);
    EXPECT_NE(after, rolls(a, 20));

    ScriptedRandom c = seeded(8, 0);
    c.reseed_from_clock(5000);
    EXPECT_NE(after, rolls(c, 20));
}

// The fixed roll hides the queue entirely, since 0.1 and 0.2 never come out, and a reseed does not
// end it.
TEST(ScriptedRandom, FixedRollsHoldAcrossReseedsAndDropTheQueue) {
    ScriptedRandom rng = seeded(1, 0);
    rng.queue({0.1, 0.2});
    rng.fix(0.25);
    EXPECT_EQ(rolls(rng, 3), (std::vector<double>{0.25, 0.25, 0.25}));
    rng.reseed_from_clock(900);
    EXPECT_EQ(rolls(rng, 2), (std::vector<double>{0.25, 0.25}));
}

// Queued rolls draw nothing from the seeded run: after three of them a continues exactly where b
// stands after two.
TEST(ScriptedRandom, QueuedRollsComeFirstThenTheSeededRunGoesOnUntouched) {
    ScriptedRandom a = seeded(9, 0);
    ScriptedRandom b = seeded(9, 0);
    EXPECT_EQ(rolls(a, 2), rolls(b, 2));
    a.queue({0.1, 0.2, 0.3});
    EXPECT_EQ(rolls(a, 3), (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_EQ(rolls(a, 10), rolls(b, 10));
}

// The queued 0 comes out as 0.0 like any other value; only after the queue is empty does the fixed
// 0.5 return.
TEST(ScriptedRandom, QueuedRollsThenTheFixedRollResumes) {
    ScriptedRandom rng;
    rng.fix(0.5);
    rng.queue({0.1, 0});
    EXPECT_EQ(rolls(rng, 4), (std::vector<double>{0.1, 0.0, 0.5, 0.5}));
}

// The second queue discards the unread 0.2 and 0.3, and the fixed roll still follows it.
TEST(ScriptedRandom, ANewQueueReplacesTheOldOne) {
    ScriptedRandom rng;
    rng.fix(0.5);
    rng.queue({0.1, 0.2, 0.3});
    EXPECT_EQ(rng.next(), 0.1);
    rng.queue({0.7});
    EXPECT_EQ(rolls(rng, 3), (std::vector<double>{0.7, 0.5, 0.5}));
}

// Both generators end up matching the reference, so seeding clears the queue and ends fixed rolls
// alike.
TEST(ScriptedRandom, SeedDropsTheQueueAndEndsFixedRolls) {
    ScriptedRandom reference = seeded(3, 40);
    const std::vector<double> expected = rolls(reference, 5);

    ScriptedRandom queued;
    queued.queue({0.1, 0.2});
    queued.seed(3, 40);
    EXPECT_EQ(rolls(queued, 5), expected);

    ScriptedRandom fixed;
    fixed.fix(0.5);
    fixed.seed(3, 40);
    EXPECT_EQ(rolls(fixed, 5), expected);
}

}  // namespace
}  // namespace quorvax::script
