#include "ui/recording.h"

#include <QObject>
#include <QString>

#include "ui/main_window.h"
#include "ui/window_pump.h"

namespace quorvax {

Recording::Recording(WindowPump& pump, script::Recorder& recorder, MainWindow& window)
    : recorder_(recorder), window_(window) {
    pump.pump().record(recorder_);
    // Every event the pump handles may have written a line, the game's end included.
    stepped_ = QObject::connect(&pump, &WindowPump::stepped, [this] { check(); });
    check();
}

Recording::~Recording() { QObject::disconnect(stepped_); }

void Recording::check() {
    if (told_ || recorder_.error().empty()) return;
    told_ = true;
    window_.show_status(QStringLiteral("Recording stopped: %1. The game goes on unrecorded.")
                            .arg(QString::fromStdString(recorder_.error())));
}

}  // namespace quorvax
