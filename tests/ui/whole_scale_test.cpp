// Qt's scale factors from the environment, made whole before the application exists, so that
// every field pixel is the same whole number of device pixels.
#include <gtest/gtest.h>

#include <QByteArray>

#include "ui/whole_scale.h"

namespace quorvax {
namespace {

TEST(WholeScale, EachFactorGoesToTheNearestWholeNumberAtLeastOne) {
    const struct {
        const char* value;
        const char* whole;
    } cases[] = {
        {"1", "1"},     {"2", "2"},     {"1.5", "2"},   {"1.25", "1"}, {"1.75", "2"},
        {"2.5", "3"},   {"2.49", "2"},  {"0.5", "1"},   {"0.25", "1"}, {"3.0", "3"},
        {" 1.5 ", "2"}, {"1e0", "1"},
        // Not a positive number: Qt ignores it, and so is it left.
        {"", ""},       {"abc", "abc"}, {"0", "0"},     {"-2", "-2"},  {"1.5x", "1.5x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.value + "\"");
        EXPECT_EQ(whole_scale_factor(c.value), QByteArray(c.whole));
    }
}

TEST(WholeScale, ScreenFactorsKeepTheirNames) {
    const struct {
        const char* value;
        const char* whole;
    } cases[] = {
        {"1.5", "2"},
        {"1.5;1.25", "2;1"},
        {"HDMI-1=1.5;DP-2=2", "HDMI-1=2;DP-2=2"},
        {"eDP-1=1.75", "eDP-1=2"},
        {"DP-1=", "DP-1="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(whole_screen_scale_factors(c.value), QByteArray(c.whole));
    }
}

}  // namespace
}  // namespace quorvax
