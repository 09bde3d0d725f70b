// The game on its title screen with a gamepad connected, for `make bench`: the game's own
// window, pump and gamepad reader, and before them a virtual controller attached through
// SDL's virtual joystick API, which the reader (told to load SDL at once: a virtual pad is
// not among the system's devices) finds as it finds a real one.
//
//   quorvax-pad-title          no pad: the reader as the game runs it (the baseline)
//   quorvax-pad-title --pad    one virtual pad connected
#include <QApplication>

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "core/scripted_random.h"
#include "render/label_text.h"
#include "ui/elapsed_clock.h"
#include "ui/gamepad.h"
#include "ui/main_window.h"
#include "ui/shell.h"
#include "ui/window_pump.h"
#include "virtual_pad.h"

int main(int argc, char* argv[]) {
    const bool pad = argc > 1 && std::strcmp(argv[1], "--pad") == 0;
    if (pad) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0 ||
            quorvax::test::attach_virtual_pad("QUORVAX bench pad") < 0) {
            std::fprintf(stderr, "quorvax-pad-title: %s\n", SDL_GetError());
            return 1;
        }
    }
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    quorvax::Shell::prepare_application();
    quorvax::ElapsedClock clock;
    quorvax::ScriptedRandom rng;
    rng.seed(1, 0);
    quorvax::GlyphMeasurer measurer;
    quorvax::WindowPump pump(clock, rng, measurer);
    quorvax::MainWindow window(pump);
    quorvax::PadPlaces places;
    places.module = QStringLiteral(QUORVAX_PADS_MODULE_PATH);
    quorvax::Gamepad gamepad(clock, places,
                             pad ? quorvax::Gamepad::Load::at_start
                                 : quorvax::Gamepad::Load::when_a_joystick_is_there);
    QObject::connect(&gamepad, &quorvax::Gamepad::characterTyped, &pump, &quorvax::WindowPump::key);
    pump.start();
    window.show_centred();
    gamepad.start();
    if (pad && gamepad.pads() != 1) {
        std::fprintf(stderr, "quorvax-pad-title: the pad was not found: %s\n",
                     gamepad.error().c_str());
        return 1;
    }
    return QApplication::exec();
}
