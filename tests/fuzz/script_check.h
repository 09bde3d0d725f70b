// One script text run the way the runner runs it, with everything checked that must hold for
// any text at all: the fuzzer's body, shared with the tests that replay its corpus.
#pragma once

#include <string>
#include <string_view>

namespace quorvax::robust {

// Waits are cut short once a script has waited this long in all, so that one input stays a
// few milliseconds of work; the long stretches are the long-play test's.
inline constexpr long long script_wait_budget_ms = 30'000;

// What went wrong, or an empty string. The text read in pieces of several sizes must read as
// it does whole. A text that does not parse must be refused with one
// "line N: ..." message naming a line it has, print nothing and change nothing. A text that
// parses runs command by command on the core, and after each the state keeps every invariant
// and each dump is one line of valid JSON at the game's time.
std::string script_faults(std::string_view text);

}  // namespace quorvax::robust
