#include "ui/shell.h"

#include <QApplication>

#include "ui/no_alt_style.h"
#include "ui/view.h"

namespace quorvax {

void Shell::prepare_application() {
    QApplication::setStyle(new NoAltStyle);  // the application owns it
}

Shell::Shell() : pump_(clock_, rng_, measurer_), window_(pump_) {}

void Shell::start() {
    pump_.start();
    window_.show_centred();
}

}  // namespace quorvax
