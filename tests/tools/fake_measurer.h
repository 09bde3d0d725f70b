// A text measurer for in-process runs: 7 px a byte, 12 px high, so sizes are easy to predict.
#pragma once

#include "platform/text_measurer.h"

namespace quorvax::testing {

class FakeMeasurer final : public TextMeasurer {
public:
    TextSize measure(std::string_view utf8, const LabelFont&) override {
        return {7.0 * static_cast<double>(utf8.size()), 12.0};
    }
};

}  // namespace quorvax::testing
