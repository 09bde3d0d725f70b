// The whole state of a game as one JSON line: time, the form variables, the ten timers and
// every object under the game's own name for it.
#pragma once

#include <string>
#include <string_view>

#include "game/game.h"

namespace quorvax::script {

// {"t": ..., "ended": ..., "vars": {...}, "timers": {...}, "objects": {...}} with no newline.
// Objects come in stacking order, then the menu items Gstart and End; timers in table order.
// The floor and the due times are not in it: `expect clock` carries those.
std::string dump_json(const Snapshot& state);
std::string dump_json(const Game& game);

// The shortest decimal that reads back as the same float ("201", "112.5"); null if not finite.
void append_json_number(std::string& out, float value);

// A JSON string: UTF-8 kept as it is; only '"', '\\' and control characters escaped.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quorvax::script
