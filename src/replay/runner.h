// The runner's one entrance: a command line, a script and the streams, to an exit status.
// The program quorvax-replay is this and nothing else; the tests call it in-process.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace quorvax::script {

// args are the arguments after the program's name; the script comes from the file they
// name, or from `in` when they name none or "-". Dumps go to out, messages to err.
//   0  the script ran to its end
//   1  it stopped at a shot that could not be written, at a final state that differs, or at
//      a line that ran out of memory
//   2  a bad option, an unreadable file, a script that does not parse or that does not fit in
//      memory: nothing ran
int run_replay(const std::vector<std::string>& args, std::FILE* in, std::ostream& out,
               std::ostream& err);

// Parses the whole text first; a bad line goes to err as "line N: ..." and nothing runs (2).
// Otherwise runs every command on a fresh game at floor 1, as the program does.
int run_text(const std::string& text, std::ostream& out, std::ostream& err);

}  // namespace quorvax::script
