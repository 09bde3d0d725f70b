// Counts every allocation of the program it is linked into, so that a test can show that a
// piece of code allocates nothing: read allocations() before and after.
#pragma once

namespace quorvax::test {

long allocations();

}  // namespace quorvax::test
