// Between the game and its gamepad module: SDL's game-controller events, in the game's terms.
//
// SDL and the many libraries it brings cost a player with no gamepad a few milliseconds at
// every start and some megabytes, so SDL lives in a module of its own (quorvax-pads.so),
// loaded only once a gamepad may be there. The module makes one PadSource through the C
// function named pad_source_symbol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvax {

struct PadEvent {
    enum class Kind : std::uint8_t { added, removed, button, stick };
    // The buttons the game takes: the bottom face button, Start, and the d-pad's left and
    // right; every other button is other.
    enum class Button : std::uint8_t { fire, start, left, right, other };

    Kind kind = Kind::added;
    std::int32_t pad = 0;  // the pad's own id, unique while the program runs
    Button button = Button::other;
    bool down = false;     // button: pressed or let go
    int value = 0;         // stick: the left stick's x, -32768 (left) to 32767 (right)
};

class PadSource {
public:
    virtual ~PadSource() = default;
    // Starts SDL's game-controller part; empty when it did, else why not. The pads there
    // already come as added at the next read.
    virtual std::string start() = 0;
    // Every event since the last read, in order, appended to events.
    virtual void read(std::vector<PadEvent>& events) = 0;
};

// The module's one function: PadSource* quorvax_pad_source(), a new source the caller owns.
inline constexpr const char* pad_source_symbol = "quorvax_pad_source";
using MakePadSource = PadSource* (*)();

}  // namespace quorvax
