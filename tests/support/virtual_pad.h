// A controller attached through SDL's virtual joystick API, with every button and axis of a
// standard pad, each at its own SDL_GameController index: what the game's gamepad reader
// finds as it finds a real pad. For the tests and the bench.
#pragma once

#include <SDL.h>

namespace quorvax::test {

// Its device index, or a negative number (SDL_GetError() says why). The joystick part of
// SDL must be started.
inline int attach_virtual_pad(const char* name) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
}

}  // namespace quorvax::test
