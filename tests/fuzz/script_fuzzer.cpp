// libFuzzer target: any bytes as a runner script. A finding is a crash, a hang, a sanitizer
// report, or a fault that script_faults names (printed, then abort).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "script_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault =
        quorvax::robust::script_faults(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!fault.empty()) {
        std::fprintf(stderr, "script fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
