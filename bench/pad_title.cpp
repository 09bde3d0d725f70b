// The game on its title screen with a gamepad connected, for `make bench`: the game's own
// shell, and before it a virtual controller attached through SDL's virtual joystick API, which
// the game's gamepad reader finds as it finds a real one.
//
//   quorvax-pad-title          no pad: the game as it runs (the baseline)
//   quorvax-pad-title --pad    one virtual pad connected
#include <QApplication>

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "ui/shell.h"
#include "virtual_pad.h"

int main(int argc, char* argv[]) {
    const bool pad = argc > 1 && std::strcmp(argv[1], "--pad") == 0;
    if (pad) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            std::fprintf(stderr, "quorvax-pad-title: %s\n", SDL_GetError());
            return 1;
        }
        if (quorvax::test::attach_virtual_pad("QUORVAX bench pad") < 0) {
            std::fprintf(stderr, "quorvax-pad-title: %s\n", SDL_GetError());
            return 1;
        }
    }
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    quorvax::Shell shell(1);
    shell.start();
    return QApplication::exec();
}
