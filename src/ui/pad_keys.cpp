/*
 * Tracks, for each direction, which sources hold it and when it next repeats; press and due append
 * key units to the caller's string, and next_due says when due is next needed.
 */
#include "ui/pad_keys.h"

#include <algorithm>

namespace quorvax {

void PadKeys::press(Move move, int source, std::int64_t now, std::u16string& typed) {
    Held& h = held_[index(move)];
    if (std::find(h.sources.begin(), h.sources.end(), source) != h.sources.end()) return;
    h.sources.push_back(source);
    typed += unit(move);
    h.next = now + repeat_delay_ms;
}

void PadKeys::release(Move move, int source) {
    Held& h = held_[index(move)];
    const auto found = std::find(h.sources.begin(), h.sources.end(), source);
    if (found == h.sources.end()) return;
    h.sources.erase(found);
    // Only the last source letting go stops the repeat; others still holding keep the current
    // beat.
    if (h.sources.empty()) h.next = never;
}

void PadKeys::release_source(int source) {
    release(Move::left, source);
    release(Move::right, source);
}

void PadKeys::due(std::int64_t now, std::u16string& typed) {
    for (const Move move : {Move::left, Move::right}) {
        Held& h = held_[index(move)];
        if (h.next == never || h.next > now) continue;
        // One key however late: with next at 1000 and now at 1100, the beat moves to 1000 + (100 /
        // 33 + 1) × 33 = 1132, the first beat after now.
        typed += unit(move);
        // A wake held up past several beats types once: a stalled program does not send the
        // ship across the field in one burst.
        h.next += ((now - h.next) / repeat_every_ms + 1) * repeat_every_ms;
    }
}

std::int64_t PadKeys::next_due() const {
    std::int64_t next = never;
    for (const Held& h : held_)
        if (h.next != never && (next == never || h.next < next)) next = h.next;
    return next;
}

}  // namespace quorvax
