// Gamepads: the repeat of a held direction at its exact milliseconds, then a virtual
// controller attached through SDL's own virtual joystick API and read by the game's SDL
// layer, typing into the window's pump on a fake clock: it starts a game, moves the ship,
// fires, comes and goes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <QAction>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ui/gamepad.h"
#include "ui/pad_keys.h"
#include "ui/shell.h"
#include "script/recorder.h"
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

// The places of a test: the built module, and folders of its own for the devices.
PadPlaces test_places(const QString& devices, const QString& classes) {
    PadPlaces places;
    places.module = QStringLiteral(QUORVAX_PADS_MODULE_PATH);
    places.devices = devices;
    places.classes = classes;
    return places;
}

// The harness and a Gamepad on its fake clock, SDL loaded at start, typing into its pump as
// the game wires it.
struct PadHarness {
    Harness h;
    QString folder = device_folder("devices");
    Gamepad pad{h.clock, test_places(folder, folder), Gamepad::Load::at_start};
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

// A device under a folder like /sys/class/input, with its key bitmap as sysfs writes it.
void add_device(const QString& classes, const QString& name, const QByteArray& keys) {
    const QString folder = classes + u'/' + name + QStringLiteral("/device/capabilities");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/key"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(keys + '\n');
}

// A joystick is a device with a joystick or gamepad button (0x120 to 0x13e); keyboards and
// mice are not, though a mouse's buttons (0x110 on) lie just below.
TEST(Gamepad, AJoystickIsTheDeviceWithJoystickButtons) {
    const struct {
        const char* name;
        QByteArray keys;
        bool joystick;
    } cases[] = {
        {"keyboard",
         "120013 0 0 0 0 1000000000007 ff9f207ac14057ff febeffdfffefffff fffffffffffffffe", false},
        {"mouse", "1f0000 0 0 0 0", false},
        {"no keys", "0", false},
        {"gamepad (BTN_SOUTH and on)", "7fdb000000000000 0 0 0 0", true},
        {"joystick (BTN_TRIGGER only)", "100000000 0 0 0 0", true},
        {"BTN_THUMBR alone", "4000000000000000 0 0 0 0", true},
        {"with keys above too", "ffff 0 0 0 0 0 0 4000000000000000 0 0 0 0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString classes = device_folder("classes");
        add_device(classes, QStringLiteral("event3"), c.keys);
        EXPECT_EQ(joystick_present(classes), c.joystick);
        // Only event devices count: the same under another name is not looked at.
        const QString other = device_folder("classes");
        add_device(other, QStringLiteral("input3"), c.keys);
        EXPECT_FALSE(joystick_present(other));
        QDir(classes).removeRecursively();
        QDir(other).removeRecursively();
    }
    const QString empty = device_folder("classes");
    EXPECT_FALSE(joystick_present(empty));
    QDir(empty).removeRecursively();
    // A folder that cannot be read cannot rule a pad out.
    EXPECT_TRUE(joystick_present(QStringLiteral("/nonexistent-quorvax-folder")));
}

// With no joystick the game neither loads SDL nor wakes: only a change among the devices has
// them looked at. A joystick plugged in loads SDL, which is then asked every 100 ms for 5 s.
// A device folder that is not there yet is waited for in its parent; with neither to watch,
// the devices are looked at once a second.
TEST(Gamepad, WithoutAJoystickSdlIsNotLoadedAndNothingWakes) {
    FakeClock clock;
    const QString root = device_folder("root");
    const QString input = root + QStringLiteral("/input");
    const QString classes = device_folder("classes");
    add_device(classes, QStringLiteral("event0"), "120013 0 0 0 0 1000000000007");
    {
        Gamepad pad(clock, test_places(input, classes));
        pad.start();
        EXPECT_FALSE(pad.loaded());
        EXPECT_EQ(pad.poll_in_ms(), -1);

        ASSERT_TRUE(QDir().mkpath(input));  // the folder comes, no joystick in it
        QCoreApplication::processEvents();
        EXPECT_FALSE(pad.loaded());
        EXPECT_EQ(pad.poll_in_ms(), -1);

        add_device(classes, QStringLiteral("event7"), "7fdb000000000000 0 0 0 0");
        QFile device(input + QStringLiteral("/event7"));  // a gamepad is plugged in
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        device.close();
        clock.t = 20'000;
        QCoreApplication::processEvents();
        EXPECT_TRUE(pad.loaded());
        EXPECT_EQ(pad.error(), "");
        EXPECT_EQ(pad.poll_in_ms(), Gamepad::settle_poll_ms);
        clock.t = 20'000 + Gamepad::settle_ms - 1;
        pad.poll();
        EXPECT_EQ(pad.poll_in_ms(), Gamepad::settle_poll_ms);
        clock.t = 20'000 + Gamepad::settle_ms;
        pad.poll();
        if (pad.pads() == 0) {
            EXPECT_EQ(pad.poll_in_ms(), -1);
        }
    }
    QDir(root).removeRecursively();

    const QString no_joystick = device_folder("classes");
    Gamepad blind(clock, test_places(QStringLiteral("/nonexistent-quorvax-folder/input"),
                                     no_joystick));
    blind.start();
    EXPECT_FALSE(blind.loaded());
    EXPECT_EQ(blind.poll_in_ms(), Gamepad::blind_poll_ms);
    add_device(no_joystick, QStringLiteral("event1"), "7fdb000000000000 0 0 0 0");
    blind.poll();
    EXPECT_TRUE(blind.loaded());
    QDir(no_joystick).removeRecursively();
    QDir(classes).removeRecursively();
}

// A module that cannot be loaded: one message, no pads, no timer, and the keyboard plays on.
TEST(Gamepad, WithoutItsModuleTheGameSaysSoOnce) {
    Harness h;
    const QString folder = device_folder("devices");
    PadPlaces places = test_places(folder, folder);
    places.module = folder + QStringLiteral("/missing-quorvax-pads.so");
    Gamepad pad(h.clock, places, Gamepad::Load::at_start);
    int told = 0;
    QObject::connect(&pad, &Gamepad::unavailable, [&] { ++told; });
    h.start();
    pad.start();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(pad.error().rfind("gamepads are off: ", 0), 0u) << pad.error();
    EXPECT_NE(pad.error().find("missing-quorvax-pads.so"), std::string::npos) << pad.error();
    EXPECT_FALSE(pad.loaded());
    EXPECT_EQ(pad.poll_in_ms(), -1);
    pad.poll();
    EXPECT_EQ(told, 1);
    h.type(Qt::Key_Return);
    EXPECT_EQ(h.game().Game_mode, 2);
    QDir(folder).removeRecursively();
}

// In the game itself, what a pad types reaches the game through the window's pump, as a
// typed key does, and a recording holds it as that key.
TEST(Gamepad, TheGameTakesAPadsKeysAsTypedKeysAndRecordsThem) {
    const std::string path = scratch_path("pad.txt");
    {
        std::string error;
        auto recorder = script::Recorder::create(path, false, error);
        ASSERT_TRUE(recorder) << error;
        recorder->begin("quorvax test", Pump::floor_ms, 5);
        Shell shell(5, std::move(recorder));
        shell.start();
        emit shell.gamepad().characterTyped(u'\r');
        EXPECT_EQ(shell.game().Game_mode, 2);
        emit shell.gamepad().characterTyped(u'\r');
        EXPECT_EQ(shell.game().Label.Caption, "STAGE 1 START");
    }
    std::vector<std::string> keys;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("key ", 0) == 0) keys.push_back(line);
    std::remove(path.c_str());
    EXPECT_EQ(keys, (std::vector<std::string>{"key 13", "key 13"}));
}

}  // namespace
}  // namespace quorvax::test
