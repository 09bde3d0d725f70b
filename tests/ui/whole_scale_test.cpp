// Qt's scale factors from the environment, made whole before the application exists, so that
// every field pixel is the same whole number of device pixels.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QSize>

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

// --scale N on a screen too small for it: the largest whole scale at which the field, with the
// menu bar and the frame around it, fits the screen's available room.
TEST(WholeScale, AScaleTheScreenCannotHoldIsLoweredToTheLargestThatFits) {
    const QSize field(420, 349);
    const struct {
        const char* name;
        int wanted;
        QSize chrome, room;
        int fitting;
    } cases[] = {
        {"8 on 1280x1024, menu bar 18", 8, {0, 18}, {1280, 1024}, 2},
        {"8 on 1920x1080 less a 32-pixel panel", 8, {0, 18}, {1920, 1048}, 2},
        {"8 on 3840x2160", 8, {0, 18}, {3840, 2160}, 6},
        {"3 exactly wide and high enough", 3, {0, 18}, {1260, 1065}, 3},
        {"3 one pixel too low", 3, {0, 18}, {1260, 1064}, 2},
        {"3 one pixel too narrow", 3, {0, 18}, {1259, 1065}, 2},
        {"the frame counts", 2, {10, 48}, {850, 746}, 2},
        {"the frame counts, one pixel short", 2, {10, 48}, {849, 746}, 1},
        {"a scale that fits is kept", 2, {0, 18}, {1280, 1024}, 2},
        {"1 stays 1 on a screen smaller than the field", 1, {0, 18}, {320, 240}, 1},
        {"nothing fits: 1", 8, {0, 18}, {320, 240}, 1},
        {"an empty screen: 1", 4, {0, 18}, {0, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitting_scale(c.wanted, field, c.chrome, c.room), c.fitting);
    }
}

}  // namespace
}  // namespace quorvax
