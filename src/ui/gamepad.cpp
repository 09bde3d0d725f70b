#include "ui/gamepad.h"

#include <SDL.h>

#include <algorithm>

namespace quorvax {

namespace {

// The stick counts as pushed past half way, and as let go again below 40 %: a stick resting
// near the mark does not chatter.
constexpr int stick_press = 16384;
constexpr int stick_release = 13107;

// Each pad holds a direction by two sources: its d-pad and its stick.
int dpad_source(std::int32_t id) { return id * 2; }
int stick_source(std::int32_t id) { return id * 2 + 1; }

}  // namespace

Gamepad::Gamepad(Clock& clock, const QString& device_folder, QObject* parent)
    : QObject(parent), clock_(clock), device_folder_(device_folder) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Gamepad::poll);
}

Gamepad::~Gamepad() {
    if (!started_) return;
    for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad.controller);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void Gamepad::start() {
    if (started_ || !error_.empty()) return;
    // Qt keeps its own handling of signals; pads are read whether or not a window of SDL's
    // has the focus (there is none).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Face buttons by where they sit, not by their labels: on a Nintendo pad, whose "A" is on
    // the right, the bottom button still fires.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        error_ = std::string("gamepads are off: ") + SDL_GetError();
        return;
    }
    started_ = true;
    watching_ = watch();
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &Gamepad::devices_changed);
    poll();
}

bool Gamepad::watch() {
    if (watcher_.directories().contains(device_folder_)) return true;
    if (watcher_.addPath(device_folder_)) return true;
    // Not there yet: its parent tells when it comes.
    const QString parent = device_folder_.section(u'/', 0, -2);
    return !parent.isEmpty() &&
           (watcher_.directories().contains(parent) || watcher_.addPath(parent));
}

void Gamepad::devices_changed() {
    watching_ = watch();
    settle_until_ = clock_.now_ms() + settle_ms;
    poll();
}

int Gamepad::poll_in_ms() const { return timer_.isActive() ? timer_.interval() : -1; }

void Gamepad::poll() {
    if (!started_) return;
    const std::int64_t now = clock_.now_ms();
    std::u16string typed;
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        switch (e.type) {
            case SDL_CONTROLLERDEVICEADDED:
                open(e.cdevice.which);
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                close(e.cdevice.which);
                break;
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP: {
                const std::int32_t id = e.cbutton.which;
                if (pads_.count(id) == 0) break;
                const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
                switch (e.cbutton.button) {
                    case SDL_CONTROLLER_BUTTON_A:
                        if (down) typed += u' ';
                        break;
                    case SDL_CONTROLLER_BUTTON_START:
                        if (down) typed += u'\r';
                        break;
                    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
                    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: {
                        const PadKeys::Move move = e.cbutton.button == SDL_CONTROLLER_BUTTON_DPAD_LEFT
                                                       ? PadKeys::Move::left
                                                       : PadKeys::Move::right;
                        if (down)
                            keys_.press(move, dpad_source(id), now, typed);
                        else
                            keys_.release(move, dpad_source(id));
                        break;
                    }
                    default:
                        break;
                }
                break;
            }
            case SDL_CONTROLLERAXISMOTION:
                if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX)
                    stick(e.caxis.which, e.caxis.value, now, typed);
                break;
            default:
                break;
        }
    }
    keys_.due(now, typed);
    arm(now);
    // Last: a key may end the game, and with it the program.
    for (const char16_t unit : typed) emit characterTyped(unit);
}

void Gamepad::open(int device_index) {
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (controller == nullptr) return;
    const std::int32_t id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    if (pads_.count(id) != 0) {
        // Told twice (a pad there at start): keep the one handle.
        SDL_GameControllerClose(controller);
        return;
    }
    pads_[id].controller = controller;
}

void Gamepad::close(std::int32_t id) {
    const auto found = pads_.find(id);
    if (found == pads_.end()) return;
    SDL_GameControllerClose(found->second.controller);
    pads_.erase(found);
    // What it held is let go (SDL lets go of its buttons before it tells of the removal, but
    // not of every state a pad can leave): a pad pulled out mid-move never goes on moving.
    keys_.release_source(dpad_source(id));
    keys_.release_source(stick_source(id));
}

void Gamepad::stick(std::int32_t id, int value, std::int64_t now, std::u16string& typed) {
    const auto found = pads_.find(id);
    if (found == pads_.end()) return;
    Pad& pad = found->second;
    const struct {
        PadKeys::Move move;
        bool& held;
        int toward;  // the value pushed that way, made positive
    } sides[] = {{PadKeys::Move::left, pad.stick_left, -value},
                 {PadKeys::Move::right, pad.stick_right, value}};
    for (const auto& side : sides) {
        if (!side.held && side.toward >= stick_press) {
            side.held = true;
            keys_.press(side.move, stick_source(id), now, typed);
        } else if (side.held && side.toward < stick_release) {
            side.held = false;
            keys_.release(side.move, stick_source(id));
        }
    }
}

void Gamepad::arm(std::int64_t now) {
    if (pads_.empty()) {
        if (!watching_) {
            timer_.setTimerType(Qt::CoarseTimer);
            timer_.start(blind_poll_ms);
        } else if (now < settle_until_) {
            timer_.setTimerType(Qt::CoarseTimer);
            timer_.start(settle_poll_ms);
        } else {
            timer_.stop();
        }
        return;
    }
    std::int64_t wait = pad_poll_ms;
    const std::int64_t next = keys_.next_due();
    if (next != PadKeys::never) wait = std::clamp<std::int64_t>(next - now, 1, wait);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(static_cast<int>(wait));
}

}  // namespace quorvax
