// A game being recorded: every key and menu command the pump handles goes to the recorder at
// its virtual time, and the state the game ends in after the last one. The first line that
// cannot be written is told at once in the window's status bar; the game goes on unrecorded.
#pragma once

#include <QMetaObject>

#include "script/recorder.h"

namespace quorvax {

class MainWindow;
class Pump;

class Recording final {
public:
    // The recorder has written its first lines; the pump has not started.
    Recording(Pump& pump, script::Recorder& recorder, MainWindow& window);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    // Tells the window, once, when the recorder has stopped.
    void check();

    Pump& pump_;
    script::Recorder& recorder_;
    MainWindow& window_;
    bool told_ = false;
    QMetaObject::Connection finished_;
};

}  // namespace quorvax
