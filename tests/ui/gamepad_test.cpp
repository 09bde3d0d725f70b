// Gamepads: the repeat of a held direction at its exact milliseconds, then a virtual
// controller attached through SDL's own virtual joystick API and read by the game's SDL
// layer, typing into the window's pump on a fake clock: it starts a game, moves the ship,
// fires, comes and goes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <QAction>
#include <QDir>
#include <QFile>

#include <string>
#include <vector>

#include "ui/gamepad.h"
#include "ui/pad_keys.h"
#include "scratch_files.h"
#include "ui_harness.h"
#include "virtual_pad.h"

namespace quorvax::test {
namespace {

using Move = PadKeys::Move;

// Each step at its millisecond: sources going down or up, then what is due by then.
struct Step {
    std::int64_t at;
    enum { press, release, release_all, none } what;
    Move move;
    int source;
    std::u16string typed;  // what this step typed, repeats due by `at` included
};

void run_steps(const std::vector<Step>& steps, const char* name) {
    SCOPED_TRACE(name);
    PadKeys keys;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        std::u16string typed;
        keys.due(s.at, typed);  // a wake at `at` comes first
        if (s.what == Step::press) keys.press(s.move, s.source, s.at, typed);
        if (s.what == Step::release) keys.release(s.move, s.source);
        if (s.what == Step::release_all) keys.release_source(s.source);
        EXPECT_EQ(std::string(typed.begin(), typed.end()),
                  std::string(s.typed.begin(), s.typed.end()));
    }
}

TEST(PadKeys, AHeldDirectionRepeatsAfter500MsEvery33Ms) {
    const Move L = Move::left, R = Move::right;
    run_steps({{0, Step::press, R, 1, u"6"},
               {499, Step::none, R, 0, u""},
               {500, Step::none, R, 0, u"6"},
               {532, Step::none, R, 0, u""},
               {533, Step::none, R, 0, u"6"},
               {566, Step::none, R, 0, u"6"},
               {580, Step::release, R, 1, u""},
               {599, Step::none, R, 0, u""},
               {2000, Step::none, R, 0, u""}},
              "one press, held, let go between two beats");
    run_steps({{0, Step::press, L, 1, u"4"},
               {100, Step::press, L, 2, u"4"},  // a second source types and starts afresh
               {500, Step::none, L, 0, u""},
               {600, Step::release, L, 1, u"4"},  // one still holds it: the repeat goes on
               {633, Step::none, L, 0, u"4"},
               {640, Step::release, L, 2, u""},
               {666, Step::none, L, 0, u""}},
              "two sources on one direction");
    run_steps({{0, Step::press, L, 1, u"4"},
               {10, Step::press, L, 1, u""},  // the same source again: nothing new
               {500, Step::none, L, 0, u"4"},
               {510, Step::release, R, 1, u""},  // not down that way: nothing
               {533, Step::none, L, 0, u"4"}},
              "a source told twice");
    run_steps({{0, Step::press, L, 1, u"4"},
               {250, Step::press, R, 2, u"6"},
               {500, Step::none, L, 0, u"4"},
               {533, Step::none, L, 0, u"4"},
               {750, Step::none, L, 0, u"46"},  // left's 730 and right's 750
               {760, Step::release_all, L, 1, u""},
               {783, Step::none, L, 0, u"6"},
               {800, Step::release_all, L, 2, u""},
               {900, Step::none, L, 0, u""}},
              "both directions, each its own beat; a removed source lets go of both");
    // A wake held up for a second types once, then keeps the 33 ms beat.
    run_steps({{0, Step::press, R, 1, u"6"},
               {1500, Step::none, R, 0, u"6"},
               {1510, Step::none, R, 0, u""},
               {1523, Step::none, R, 0, u"6"}},
              "a late wake");
}

TEST(PadKeys, NextDueIsTheEarliestRepeat) {
    PadKeys keys;
    std::u16string typed;
    EXPECT_EQ(keys.next_due(), PadKeys::never);
    keys.press(Move::left, 1, 100, typed);
    EXPECT_EQ(keys.next_due(), 600);
    keys.press(Move::right, 2, 50, typed);
    EXPECT_EQ(keys.next_due(), 550);
    keys.due(550, typed);
    EXPECT_EQ(keys.next_due(), 583);
    keys.release(Move::right, 2);
    EXPECT_EQ(keys.next_due(), 600);
    keys.release(Move::left, 1);
    EXPECT_EQ(keys.next_due(), PadKeys::never);
    EXPECT_EQ(std::string(typed.begin(), typed.end()), "466");
}

// A virtual controller, its buttons and its left stick set as a player would.
class VirtualPad {
public:
    VirtualPad() {
        const int index = attach_virtual_pad("QUORVAX test pad");
        EXPECT_GE(index, 0) << SDL_GetError();
        joystick_ = SDL_JoystickOpen(index);
        EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    }
    ~VirtualPad() { detach(); }

    void button(SDL_GameControllerButton b, bool down) {
        EXPECT_EQ(SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0), 0) << SDL_GetError();
    }
    void left_x(int value) {
        EXPECT_EQ(SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTX,
                                             static_cast<Sint16>(value)),
                  0)
            << SDL_GetError();
    }
    void detach() {
        if (joystick_ == nullptr) return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }

private:
    SDL_Joystick* joystick_ = nullptr;
};

// A folder of its own for a test to stand for the system's input devices.
QString device_folder(const char* name) {
    const QString folder = QString::fromStdString(scratch_path(name));
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
}

// The harness and a Gamepad on its fake clock, typing into its pump as the game wires it.
struct PadHarness {
    Harness h;
    QString folder = device_folder("devices");
    Gamepad pad{h.clock, folder};
    ~PadHarness() { QDir(folder).removeRecursively(); }
    PadHarness() {
        QObject::connect(&pad, &Gamepad::characterTyped, &h.pump, &WindowPump::key);
        h.start();
        pad.start();
    }
    // Real time runs on to t, the pump waking where it is armed, then the pads are read.
    void read_at(std::int64_t t) {
        h.run_until(t);
        pad.poll();
    }
    float ship() const { return h.game().Ziki.Left; }
};

TEST(Gamepad, AVirtualControllerStartsAGameMovesAndFires) {
    PadHarness p;
    ASSERT_EQ(p.pad.error(), "");
    const int before = p.pad.pads();
    // No pad, and the devices as they were: nothing to read, no wake.
    if (before == 0) {
        EXPECT_EQ(p.pad.poll_in_ms(), -1);
    }

    VirtualPad vpad;
    p.read_at(10);
    EXPECT_EQ(p.pad.pads(), before + 1);
    EXPECT_EQ(p.pad.poll_in_ms(), Gamepad::pad_poll_ms);

    // Start is Return: the score table, then the STAGE 1 banner.
    vpad.button(SDL_CONTROLLER_BUTTON_START, true);
    p.read_at(20);
    EXPECT_EQ(p.h.game().Game_mode, 2);
    vpad.button(SDL_CONTROLLER_BUTTON_START, false);
    p.read_at(40);
    vpad.button(SDL_CONTROLLER_BUTTON_START, true);
    p.read_at(60);
    vpad.button(SDL_CONTROLLER_BUTTON_START, false);
    p.read_at(80);
    ASSERT_EQ(p.h.game().Label.Caption, "STAGE 1 START");
    p.read_at(1100);  // the banner's first scroll starts play
    ASSERT_TRUE(p.h.game().timer(Game::Tmr_teki).Enabled);

    // The d-pad right: one step at once, none more until 500 ms, then one each 33 ms.
    const float start = p.ship();
    vpad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    p.read_at(1200);
    const float step = p.ship() - start;
    ASSERT_GT(step, 0.0f);
    EXPECT_EQ(p.pad.poll_in_ms(), Gamepad::pad_poll_ms);
    p.read_at(1699);
    EXPECT_EQ(p.ship(), start + step);
    EXPECT_EQ(p.pad.poll_in_ms(), 1);  // the repeat falls due before the next read
    p.read_at(1700);
    EXPECT_EQ(p.ship(), start + 2 * step);
    p.read_at(1733);
    EXPECT_EQ(p.ship(), start + 3 * step);
    vpad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    p.read_at(1740);
    p.read_at(2500);
    EXPECT_EQ(p.ship(), start + 3 * step);

    // The left stick: pushed past half way it is left, let back it stops.
    vpad.left_x(-30000);
    p.read_at(2510);
    EXPECT_EQ(p.ship(), start + 2 * step);
    vpad.left_x(-15000);  // still held: over 40 %
    p.read_at(3010);
    EXPECT_EQ(p.ship(), start + step);
    vpad.left_x(-2000);
    p.read_at(3020);
    p.read_at(4000);
    EXPECT_EQ(p.ship(), start + step);
    vpad.left_x(20000);  // and right
    p.read_at(4010);
    EXPECT_EQ(p.ship(), start + 2 * step);
    vpad.left_x(0);
    p.read_at(4020);

    // The bottom face button fires; other buttons type nothing.
    EXPECT_FALSE(p.h.game().Shot1.Visible);
    vpad.button(SDL_CONTROLLER_BUTTON_B, true);
    vpad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    p.read_at(4030);
    EXPECT_FALSE(p.h.game().Shot1.Visible);
    vpad.button(SDL_CONTROLLER_BUTTON_A, true);
    p.read_at(4040);
    EXPECT_TRUE(p.h.game().Shot1.Visible);
    EXPECT_EQ(p.ship(), start + 2 * step);
}

// Pads come and go at any time: one pulled out while its d-pad is held stops moving the
// ship, and the game stops reading; one plugged in later plays.
TEST(Gamepad, PadsComeAndGo) {
    PadHarness p;
    ASSERT_EQ(p.pad.error(), "");
    const int before = p.pad.pads();
    p.h.type(Qt::Key_Return);
    p.h.type(Qt::Key_Return);
    p.read_at(1100);
    ASSERT_TRUE(p.h.game().timer(Game::Tmr_teki).Enabled);
    const float start = p.ship();
    {
        VirtualPad vpad;
        p.read_at(1110);
        ASSERT_EQ(p.pad.pads(), before + 1);
        vpad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
        p.read_at(1120);
        EXPECT_LT(p.ship(), start);
    }
    const float left = p.ship();
    p.read_at(1130);
    EXPECT_EQ(p.pad.pads(), before);
    if (before == 0) {
        EXPECT_EQ(p.pad.poll_in_ms(), -1);
    }
    p.read_at(3000);
    EXPECT_EQ(p.ship(), left) << "a pad gone kept moving the ship";

    VirtualPad again;
    p.read_at(3010);
    EXPECT_EQ(p.pad.pads(), before + 1);
    again.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    p.read_at(3020);
    EXPECT_EQ(p.ship(), start);
}

// With no pad the game wakes for none: only a change among the devices has SDL asked, every
// 100 ms for 5 s. A device folder that is not there yet is waited for in its parent; with
// neither to watch, SDL is asked once a second.
TEST(Gamepad, WithoutAPadOnlyAChangeOfDevicesWakesIt) {
    FakeClock clock;
    const QString root = device_folder("root");
    const QString input = root + QStringLiteral("/input");
    {
        Gamepad pad(clock, input);
        pad.start();
        ASSERT_EQ(pad.error(), "");
        if (pad.pads() != 0) GTEST_SKIP() << "a pad is plugged in here";
        EXPECT_EQ(pad.poll_in_ms(), -1);

        ASSERT_TRUE(QDir().mkpath(input));  // the folder comes
        QCoreApplication::processEvents();
        EXPECT_EQ(pad.poll_in_ms(), Gamepad::settle_poll_ms);
        clock.t = Gamepad::settle_ms - 1;
        pad.poll();
        EXPECT_EQ(pad.poll_in_ms(), Gamepad::settle_poll_ms);
        clock.t = Gamepad::settle_ms;
        pad.poll();
        EXPECT_EQ(pad.poll_in_ms(), -1);

        QFile device(input + QStringLiteral("/event7"));  // a device in it
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        device.close();
        clock.t = 20'000;
        QCoreApplication::processEvents();
        EXPECT_EQ(pad.poll_in_ms(), Gamepad::settle_poll_ms);
        clock.t = 20'000 + Gamepad::settle_ms;
        pad.poll();
        EXPECT_EQ(pad.poll_in_ms(), -1);
    }
    QDir(root).removeRecursively();

    Gamepad blind(clock, QStringLiteral("/nonexistent-quorvax-folder/input"));
    blind.start();
    EXPECT_EQ(blind.poll_in_ms(), Gamepad::blind_poll_ms);
}

}  // namespace
}  // namespace quorvax::test
