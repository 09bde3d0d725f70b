#include "ui/recording.h"

#include <QObject>
#include <QString>

#include "ui/main_window.h"
#include "ui/pump.h"

namespace quorvax {

Recording::Recording(Pump& pump, script::Recorder& recorder, MainWindow& window)
    : pump_(pump), recorder_(recorder), window_(window) {
    pump_.set_input_log([this](std::int64_t t, const Input& input) {
        recorder_.input(t, input);
        check();
    });
    finished_ = QObject::connect(&pump_, &Pump::finished, [this] {
        recorder_.end(pump_.game());
        check();
    });
    check();
}

Recording::~Recording() {
    QObject::disconnect(finished_);
    pump_.set_input_log(nullptr);
}

void Recording::check() {
    if (told_ || recorder_.error().empty()) return;
    told_ = true;
    window_.show_status(QStringLiteral("Recording stopped: %1. The game goes on unrecorded.")
                            .arg(QString::fromStdString(recorder_.error())));
}

}  // namespace quorvax
