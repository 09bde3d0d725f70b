// The game's real clock: Qt's monotonic elapsed timer, started when the clock is made.
#pragma once

#include <QElapsedTimer>

#include "ui/clock.h"

namespace quorvax {

class ElapsedClock final : public Clock {
public:
    ElapsedClock();
    std::int64_t now_ms() const override;

private:
    QElapsedTimer timer_;
};

}  // namespace quorvax
