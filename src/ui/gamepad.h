// Gamepads, through SDL's game-controller part alone: the d-pad or the left stick left and
// right type "4" and "6" (repeating while held, as PadKeys does), the bottom face button
// types space and Start types Return. What a pad types goes out as key characters, the very
// way the keyboard's do, so recordings hold nothing new.
//
// SDL comes in a module of its own (pad_source.h), loaded once the system has a joystick
// among its input devices: at start, or when one is plugged in. Until then the game neither
// loads SDL nor wakes for pads: the folder of input devices is watched (inotify, through
// QFileSystemWatcher), and only a change there has the devices looked at.
//
// SDL tells of pads only when asked, so once it is loaded the pads are read by a timer: every
// 16 ms (the pump's floor) while a pad is connected, sooner when a repeat falls due first;
// with none, not at all, but for 5 seconds after each change among the devices (every
// 100 ms), the time a new device takes to be set up. Where the folder of input devices
// cannot be watched (nor the folder it would appear in), the devices are looked at once a
// second. Pads come and go at any time.
#pragma once

#include <QFileSystemWatcher>
#include <QLibrary>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/clock.h"
#include "ui/pad_keys.h"
#include "ui/pad_source.h"

namespace quorvax {

// Whether the system has a joystick or gamepad: an input device under sys_class_input
// (/sys/class/input) whose keys include the joystick and gamepad buttons, as udev and SDL
// tell one. A folder that cannot be read says yes: better SDL loaded than a pad missed.
bool joystick_present(const QString& sys_class_input);

// Where the running game finds its gamepad module: beside the program (the build tree),
// else in its installed folder.
QString pad_module_path();

// Where the gamepad reader looks: its module, the folder where input devices appear, and
// the folder that says what each device is.
struct PadPlaces {
    QString module = pad_module_path();
    QString devices = QStringLiteral("/dev/input");
    QString classes = QStringLiteral("/sys/class/input");
};

class Gamepad final : public QObject {
    Q_OBJECT
public:
    static constexpr int pad_poll_ms = 16;      // a pad: reading it
    static constexpr int settle_poll_ms = 100;  // the devices changed: looking for a pad
    static constexpr int settle_ms = 5000;      // for so long after each change
    static constexpr int blind_poll_ms = 1000;  // no device folder to watch: looking anyway

    enum class Load : std::uint8_t {
        when_a_joystick_is_there,
        at_start,  // whatever the devices say (a virtual pad is not among them)
    };

    // One Gamepad at a time: they would share SDL's one queue of events.
    explicit Gamepad(Clock& clock, PadPlaces places = {},
                     Load load = Load::when_a_joystick_is_there, QObject* parent = nullptr);
    ~Gamepad() override;
    Gamepad(const Gamepad&) = delete;
    Gamepad& operator=(const Gamepad&) = delete;

    // Empty until the module could not be loaded or SDL not started: then why, and there are
    // no pads (the keyboard plays on).
    const std::string& error() const { return error_; }
    bool loaded() const { return source_ != nullptr; }
    // The pads open now.
    int pads() const { return static_cast<int>(pads_.size()); }
    // Milliseconds until the armed read, or -1 when none is armed.
    int poll_in_ms() const;

    // Starts watching the devices, loads SDL if there is a joystick (or as asked), and reads
    // the pads there.
    void start();

public slots:
    // Reads every pad event SDL has, types what it makes, and arms the next read. Public so
    // that a test can stand in for the timer.
    void poll();

signals:
    // One key character, as a typed key's.
    void characterTyped(char16_t unit);
    // The module could not be loaded or SDL not started; sent once, with error().
    void unavailable();

private:
    struct Pad {
        bool stick_left = false;
        bool stick_right = false;
    };

    // Loads the module and starts SDL, once; false when that failed.
    bool load();
    void handle(const PadEvent& event, std::int64_t now, std::u16string& typed);
    void stick(std::int32_t id, Pad& pad, int value, std::int64_t now, std::u16string& typed);
    void arm(std::int64_t now);
    // Watches the device folder, or where it would appear; false when neither can be.
    bool watch();
    void devices_changed();

    Clock& clock_;
    const PadPlaces places_;
    const Load load_;
    QFileSystemWatcher watcher_;
    bool watching_ = false;
    std::int64_t settle_until_ = -1;
    QLibrary module_;
    std::unique_ptr<PadSource> source_;
    std::string error_;
    std::map<std::int32_t, Pad> pads_;  // by the pads' own ids
    std::vector<PadEvent> events_;
    PadKeys keys_;
    QTimer timer_;
};

}  // namespace quorvax
