// Recordings as the window and the page write them, of a player that presses keys at random
// moments: the window's through its Recorder, the page's through its pump's script. The maker
// watches the game at every moment the player acts and keeps the best score it saw, an oracle
// apart from the server's own replay.
#pragma once

#include <cstdint>
#include <string>

namespace quorvax::test {

enum class Origin { window, page };

struct Plan {
    Origin origin = Origin::window;
    std::uint64_t seed = 1;          // the game's `rng seed`
    std::uint32_t player = 1;        // the player's own choices
    std::int64_t minutes = 5;        // virtual play time before "終了"
    int games = 1000;                // games started at most
    // The first game stops playing once it has scored, so that its points, its end and the
    // return to the title fall in one wait; later games never play.
    bool one_hit_then_idle = false;
    // The first game lasts the whole play time and no other begins: besides its random keys
    // the player clears the field ("g") whenever an enemy shot is about to reach its ship or
    // the enemies come low, looking at every 20 ms tick (a live game of an hour, for the bench).
    bool one_long_game = false;
    std::int64_t ms = 0;             // the play time in ms, instead of minutes when not 0
};

struct MadeRecording {
    std::string text;
    std::uint64_t best_score = 0;  // the best score any game reached, seen by the player
    int best_stage = 1;            // the stage of that game
    int games = 0;                 // games that began
    std::int64_t length_ms = 0;
};

MadeRecording make_recording(const Plan& plan);

// What the page saves ("記録を保存") after playing someone's recording (#watch=): its own
// set-up under page_seed, then the played recording's lines at their times. It is saved as
// soon as the played recording has run out, or once its `menu end` has ended the game.
std::string watched_recording(const std::string& played, std::uint64_t page_seed);

}  // namespace quorvax::test
