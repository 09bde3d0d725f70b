// The gamepad module, quorvax-pads.so: SDL's game-controller part alone, its events turned
// into PadEvents. Pads are opened as they come and closed as they go.
#include <SDL.h>

#include <map>

#include "ui/pad_source.h"

namespace quorvax {
namespace {

PadEvent::Button button_of(Uint8 button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: return PadEvent::Button::fire;
        case SDL_CONTROLLER_BUTTON_START: return PadEvent::Button::start;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadEvent::Button::left;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadEvent::Button::right;
        default: return PadEvent::Button::other;
    }
}

class SdlPads final : public PadSource {
public:
    ~SdlPads() override {
        if (!started_) return;
        for (auto& [id, controller] : open_) SDL_GameControllerClose(controller);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    std::string start() override {
        // Qt keeps its own handling of signals; pads are read whether or not a window of
        // SDL's has the focus (there is none).
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Face buttons by where they sit, not by their labels: on a Nintendo pad, whose "A"
        // is on the right, the bottom button still fires.
        SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return SDL_GetError();
        started_ = true;
        return {};
    }

    void read(std::vector<PadEvent>& events) override {
        if (!started_) return;
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) {
            PadEvent event;
            switch (e.type) {
                case SDL_CONTROLLERDEVICEADDED:
                    if (!open(e.cdevice.which, event.pad)) continue;
                    event.kind = PadEvent::Kind::added;
                    break;
                case SDL_CONTROLLERDEVICEREMOVED:
                    if (!close(e.cdevice.which)) continue;
                    event.kind = PadEvent::Kind::removed;
                    event.pad = e.cdevice.which;
                    break;
                case SDL_CONTROLLERBUTTONDOWN:
                case SDL_CONTROLLERBUTTONUP:
                    event.kind = PadEvent::Kind::button;
                    event.pad = e.cbutton.which;
                    event.button = button_of(e.cbutton.button);
                    event.down = e.type == SDL_CONTROLLERBUTTONDOWN;
                    break;
                case SDL_CONTROLLERAXISMOTION:
                    if (e.caxis.axis != SDL_CONTROLLER_AXIS_LEFTX) continue;
                    event.kind = PadEvent::Kind::stick;
                    event.pad = e.caxis.which;
                    event.value = e.caxis.value;
                    break;
                default:
                    continue;
            }
            events.push_back(event);
        }
    }

private:
    // Opens the controller at device_index; false when it cannot be opened or is open
    // already (a pad there at start is told twice).
    bool open(int device_index, std::int32_t& id) {
        SDL_GameController* controller = SDL_GameControllerOpen(device_index);
        if (controller == nullptr) return false;
        id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
        if (open_.count(id) != 0) {
            SDL_GameControllerClose(controller);
            return false;
        }
        open_[id] = controller;
        return true;
    }

    bool close(std::int32_t id) {
        const auto found = open_.find(id);
        if (found == open_.end()) return false;
        SDL_GameControllerClose(found->second);
        open_.erase(found);
        return true;
    }

    bool started_ = false;
    std::map<std::int32_t, SDL_GameController*> open_;  // by SDL's instance id
};

}  // namespace
}  // namespace quorvax

extern "C" __attribute__((visibility("default"))) quorvax::PadSource* quorvax_pad_source() {
    return new quorvax::SdlPads;
}
