/*
 * Reports milliseconds since construction, read from a monotonic timer.
 */
#include "ui/elapsed_clock.h"

namespace quorvax {

ElapsedClock::ElapsedClock() {
    timer_.start();
}

std::int64_t ElapsedClock::now_ms() const {
    return timer_.elapsed();
}

}  // namespace quorvax
