// The tests' stand-ins for the world outside the core, one of each kind: a text measurer with
// plain metrics, a random source that returns queued rolls, and a clock that reads what the
// test sets. (Long play's seeded player and its fixed-advance measurer live with it in fuzz/:
// they are part of what it plays, not stand-ins.)
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string_view>

#include "core/random_source.h"
#include "core/text_measurer.h"
#include "game/form1.h"
#include "ui/clock.h"

namespace quorvax::test {

// Every code point is 10 px wide in any font; a line is 12 px high in 9 pt and 27 px in the
// banner's 20.25 pt. A caption of n code points is therefore 150 n twips wide and 180 or 405
// twips high: "STAGE 1 START" is 1950 twips wide and centres at Left 3195 - 975 = 2220.
class FakeMeasurer final : public TextMeasurer {
public:
    TextSize measure(std::string_view utf8, const LabelFont& font) override {
        return {10.0 * code_points(utf8), font.points > 10 ? 27.0 : 12.0};
    }
    static int code_points(std::string_view utf8) {
        int n = 0;
        for (unsigned char ch : utf8)
            if ((ch & 0xC0) != 0x80) ++n;
        return n;
    }
};

// The width in twips that the fake gives a caption.
inline float twips_wide(std::string_view caption) {
    return 150.0f * static_cast<float>(FakeMeasurer::code_points(caption));
}
// Where the banner stands when centred on that caption.
inline float centred_left(std::string_view caption) { return W / 2 - twips_wide(caption) / 2; }

// Rolls come from a queue; once it is empty every roll is the fallback. The fallback 0.5 gives
// a fire roll of 3 and a saucer roll of 100: no enemy fires and no saucer sets out unless a
// test queues it.
class QueuedRandom final : public RandomSource {
public:
    double next() override {
        ++draws;
        if (queue.empty()) return fallback;
        const double r = queue.front();
        queue.pop_front();
        return r;
    }
    void reseed_from_clock(std::int64_t) override { ++reseeds; }
    void push(std::initializer_list<double> values) { queue.insert(queue.end(), values); }

    std::deque<double> queue;
    double fallback = 0.5;
    int draws = 0;
    int reseeds = 0;
};

// A clock that says what the test sets.
class FakeClock final : public Clock {
public:
    std::int64_t now_ms() const override { return t; }
    std::int64_t t = 0;
};

}  // namespace quorvax::test
