#include "ui/gamepad.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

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

// The joystick and gamepad buttons, BTN_JOYSTICK (0x120) up to the last gamepad button,
// BTN_THUMBR (0x13e): the keys that make an input device a joystick.
constexpr int first_joystick_key = 0x120;
constexpr int last_joystick_key = 0x13e;

// A device's key bitmap as sysfs writes it ("capabilities/key"): words of 64 bits in hex,
// the highest first, leading zero words left out.
bool has_joystick_keys(const QByteArray& bitmap) {
    const QList<QByteArray> words = bitmap.trimmed().split(' ');
    for (int key = first_joystick_key; key <= last_joystick_key; ++key) {
        const qsizetype word = words.size() - 1 - key / 64;
        if (word < 0) continue;
        bool ok = false;
        const quint64 bits = words[word].toULongLong(&ok, 16);
        if (ok && (bits >> (key % 64) & 1) != 0) return true;
    }
    return false;
}

}  // namespace

bool joystick_present(const QString& sys_class_input) {
    const QDir folder(sys_class_input);
    if (!folder.exists() || !folder.isReadable()) return true;
    const QStringList devices =
        folder.entryList({QStringLiteral("event*")},
                         QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& device : devices) {
        QFile keys(folder.filePath(device + QStringLiteral("/device/capabilities/key")));
        if (keys.open(QIODevice::ReadOnly) && has_joystick_keys(keys.readAll())) return true;
    }
    return false;
}

QString pad_module_path() {
    const QString name = QStringLiteral(QUORVAX_PADS_MODULE);
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + u'/' + name;
    if (QFile::exists(beside)) return beside;
    return QDir::cleanPath(dir + QStringLiteral("/" QUORVAX_PADS_DIR "/") + name);
}

Gamepad::Gamepad(Clock& clock, PadPlaces places, Load load, QObject* parent)
    : QObject(parent), clock_(clock), places_(std::move(places)), load_(load) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Gamepad::poll);
}

Gamepad::~Gamepad() = default;  // the source, SDL's part with it, before the module

void Gamepad::start() {
    watching_ = watch();
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &Gamepad::devices_changed);
    if (load_ == Load::at_start || joystick_present(places_.classes)) load();
    poll();
}

bool Gamepad::load() {
    if (source_) return true;
    if (!error_.empty()) return false;
    module_.setFileName(places_.module);
    const auto make = reinterpret_cast<MakePadSource>(module_.resolve(pad_source_symbol));
    if (make == nullptr) {
        error_ = "gamepads are off: " + module_.errorString().toStdString();
    } else {
        std::unique_ptr<PadSource> source(make());
        const std::string why = source->start();
        if (why.empty())
            source_ = std::move(source);
        else
            error_ = "gamepads are off: " + why;
    }
    if (!source_) emit unavailable();
    return source_ != nullptr;
}

bool Gamepad::watch() {
    if (watcher_.directories().contains(places_.devices)) return true;
    if (watcher_.addPath(places_.devices)) return true;
    // Not there yet: its parent tells when it comes.
    const QString parent = places_.devices.section(u'/', 0, -2);
    return !parent.isEmpty() &&
           (watcher_.directories().contains(parent) || watcher_.addPath(parent));
}

void Gamepad::devices_changed() {
    watching_ = watch();
    if (!source_ && joystick_present(places_.classes)) load();
    settle_until_ = clock_.now_ms() + settle_ms;
    poll();
}

int Gamepad::poll_in_ms() const { return timer_.isActive() ? timer_.interval() : -1; }

void Gamepad::poll() {
    const std::int64_t now = clock_.now_ms();
    if (!source_ && !watching_ && joystick_present(places_.classes)) load();
    std::u16string typed;
    if (source_) {
        events_.clear();
        source_->read(events_);
        for (const PadEvent& event : events_) handle(event, now, typed);
    }
    keys_.due(now, typed);
    arm(now);
    // Last: a key may end the game, and with it the program.
    for (const char16_t unit : typed) emit characterTyped(unit);
}

void Gamepad::handle(const PadEvent& event, std::int64_t now, std::u16string& typed) {
    const std::int32_t id = event.pad;
    if (event.kind == PadEvent::Kind::added) {
        pads_.try_emplace(id);
        return;
    }
    const auto found = pads_.find(id);
    if (found == pads_.end()) return;
    switch (event.kind) {
        case PadEvent::Kind::added:
            break;
        case PadEvent::Kind::removed:
            pads_.erase(found);
            // What it held is let go (SDL lets go of its buttons before it tells of the
            // removal, but not of every state a pad can leave): a pad pulled out mid-move
            // never goes on moving the ship.
            keys_.release_source(dpad_source(id));
            keys_.release_source(stick_source(id));
            break;
        case PadEvent::Kind::button:
            switch (event.button) {
                case PadEvent::Button::fire:
                    if (event.down) typed += u' ';
                    break;
                case PadEvent::Button::start:
                    if (event.down) typed += u'\r';
                    break;
                case PadEvent::Button::left:
                case PadEvent::Button::right: {
                    const PadKeys::Move move = event.button == PadEvent::Button::left
                                                   ? PadKeys::Move::left
                                                   : PadKeys::Move::right;
                    if (event.down)
                        keys_.press(move, dpad_source(id), now, typed);
                    else
                        keys_.release(move, dpad_source(id));
                    break;
                }
                case PadEvent::Button::other:
                    break;
            }
            break;
        case PadEvent::Kind::stick:
            stick(id, found->second, event.value, now, typed);
            break;
    }
}

void Gamepad::stick(std::int32_t id, Pad& pad, int value, std::int64_t now,
                    std::u16string& typed) {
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
        } else if (source_ && now < settle_until_) {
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
