// Gamepads, through SDL's game-controller part alone: the d-pad or the left stick left and
// right type "4" and "6" (repeating while held, as PadKeys does), the bottom face button
// types space and Start types Return. What a pad types goes out as key characters, the very
// way the keyboard's do, so recordings hold nothing new.
//
// SDL tells of pads only when asked, so the pads are read by a timer: every 16 ms (the
// pump's floor) while a pad is connected, sooner when a repeat falls due first. While none
// is, the game does not wake for them at all: the system's folder of input devices is
// watched (inotify, through QFileSystemWatcher), and only when something in it changes is
// SDL asked, every 100 ms for the next 5 seconds, the time a new device takes to be set up.
// Where that folder cannot be watched (nor the folder it would appear in), SDL is asked
// once a second. Pads come and go at any time.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <string>

#include "ui/clock.h"
#include "ui/pad_keys.h"

struct _SDL_GameController;

namespace quorvax {

class Gamepad final : public QObject {
    Q_OBJECT
public:
    static constexpr int pad_poll_ms = 16;      // a pad: reading it
    static constexpr int settle_poll_ms = 100;  // the devices changed: looking for a pad
    static constexpr int settle_ms = 5000;      // for so long after each change
    static constexpr int blind_poll_ms = 1000;  // no device folder to watch: looking for one

    // device_folder: where the system's input devices appear. One Gamepad at a time: they
    // would share SDL's one queue of events.
    explicit Gamepad(Clock& clock, const QString& device_folder = QStringLiteral("/dev/input"),
                     QObject* parent = nullptr);
    ~Gamepad() override;
    Gamepad(const Gamepad&) = delete;
    Gamepad& operator=(const Gamepad&) = delete;

    const std::string& error() const { return error_; }
    // The pads open now.
    int pads() const { return static_cast<int>(pads_.size()); }
    // Milliseconds until the armed read, or -1 when none is armed.
    int poll_in_ms() const;

    // Starts SDL's game-controller part and reads the pads there, then as the timer says.
    // Without that part (error() says why) there are no pads and no timer.
    void start();

public slots:
    // Reads every pad event SDL has, types what it makes, and arms the next read. Public so
    // that a test can stand in for the timer.
    void poll();

signals:
    // One key character, as a typed key's.
    void characterTyped(char16_t unit);

private:
    struct Pad {
        _SDL_GameController* controller = nullptr;
        bool stick_left = false;
        bool stick_right = false;
    };

    void open(int device_index);
    void close(std::int32_t id);
    void stick(std::int32_t id, int value, std::int64_t now, std::u16string& typed);
    void arm(std::int64_t now);
    // Watches the device folder, or where it would appear; false when neither can be.
    bool watch();
    void devices_changed();

    Clock& clock_;
    QString device_folder_;
    QFileSystemWatcher watcher_;
    bool watching_ = false;
    std::int64_t settle_until_ = -1;
    bool started_ = false;  // SDL's part is up
    std::string error_;
    std::map<std::int32_t, Pad> pads_;  // by SDL's instance id
    PadKeys keys_;
    QTimer timer_;
};

}  // namespace quorvax
