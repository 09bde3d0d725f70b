// The keys a gamepad's left and right type: "4" and "6", once when a source goes down and
// again while it is held, after 500 ms and then every 33 ms, as a keyboard repeats. A source
// is anything that holds a direction down (one pad's d-pad, another's stick): each one that
// goes down types at once and starts the repeat afresh, and the repeat stops when the last
// source holding that direction lets go. Plain C++ on the caller's milliseconds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvax {

class PadKeys {
public:
    static constexpr std::int64_t repeat_delay_ms = 500;
    static constexpr std::int64_t repeat_every_ms = 33;
    static constexpr std::int64_t never = -1;

    enum class Move : std::uint8_t { left, right };

    // The key character a direction types: "4" or "6".
    static char16_t unit(Move move) { return move == Move::left ? u'4' : u'6'; }

    // A source goes down at now: its key is appended to typed. A source already down changes
    // nothing.
    void press(Move move, int source, std::int64_t now, std::u16string& typed);
    // A source lets go; a source that was not down changes nothing.
    void release(Move move, int source);
    // Every source, of both directions, lets go (a pad removed; source ids are its own).
    void release_source(int source);

    // The repeats due by now, appended to typed: at most one a direction however late now
    // is, the next one then on the 33 ms beat after now.
    void due(std::int64_t now, std::u16string& typed);
    // When the next repeat is due, or never.
    std::int64_t next_due() const;

    bool held(Move move) const { return !held_[index(move)].sources.empty(); }

private:
    struct Held {
        std::vector<int> sources;
        std::int64_t next = never;
    };
    static std::size_t index(Move move) { return move == Move::left ? 0 : 1; }

    std::array<Held, 2> held_;
};

}  // namespace quorvax
