// The real clock that the pump turns into virtual time; tests hand in a fake one.
#pragma once

#include <cstdint>

namespace quorvax {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds from an arbitrary origin; expected to move forward, but a fake may not.
    virtual std::int64_t now_ms() const = 0;
};

}  // namespace quorvax
