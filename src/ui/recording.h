// A game being recorded: the pump writes every key and menu command to the recorder at its
// virtual time, and the state the game ends in. The first line that cannot be written is told
// at once in the window's status bar; the game goes on unrecorded.
#pragma once

#include <QMetaObject>

#include "script/recorder.h"

namespace quorvax {

class MainWindow;
class WindowPump;

class Recording final {
public:
    // The recorder has written its first lines; the pump, not started yet, records to it.
    Recording(WindowPump& pump, script::Recorder& recorder, MainWindow& window);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    // Tells the window, once, when the recorder has stopped.
    void check();

    script::Recorder& recorder_;
    MainWindow& window_;
    bool told_ = false;
    QMetaObject::Connection stepped_;
};

}  // namespace quorvax
