// The table keeper's commands: list every entry, remove one, rename one, release a name or
// give it a new key. Each opens the database as a server does (creating or upgrading its
// tables), does one thing and exits.
#pragma once

#include <ostream>

#include "scores/options.h"

namespace quorvax::scores {

// Runs options.action (List, Remove, Rename, Release or NewKey); returns the exit status: 0 done, 1 when the
// database cannot be used or there is no such entry, 2 for a name that cannot be a name.
int run_keeper(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace quorvax::scores
