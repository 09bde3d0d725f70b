// The game's window: caption "QUORVAX", the menu bar, and the 420 x 349 view beneath it,
// each field pixel drawn scale x scale (the menu bar keeps its own size);
// a status bar under the view only once there is something to tell.
//
// It only builds widgets and wires them to the pump: keys and menu commands go in, and after
// every event the view is repainted if needed and "ゲームスタート" follows Gstart.Enabled.
#pragma once

#include <QMainWindow>

#include <functional>

class QLabel;

namespace quorvax {

class WindowPump;
class View;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(WindowPump& pump, int scale = 1, QWidget* parent = nullptr);

    View* view() const { return view_; }
    QMenu* game_menu() const { return game_menu_; }
    QAction* help_action() const { return help_; }
    QAction* start_action() const { return start_; }
    QAction* end_action() const { return end_; }

    // Shows the window centred on its screen, the keys going to the field. A scale too large
    // for the screen's available room, with the window's frame and menu bar, is first lowered
    // to the largest that fits.
    void show_centred();

    // After show_centred(): the one line that says the scale asked for was lowered, and to
    // what, or nothing when the window holds it.
    QString scale_note() const;

    // The window icon, set from the resource ":/icons/quorvax.png" where it exists.
    void apply_window_icon();

    // A message that stays in a status bar under the field, the window growing to hold it.
    void show_status(const QString& text);
    // A place in the status bar that each call fills anew: news that changes (a live game's).
    // The window grows to hold it once (three lines) and keeps that size.
    void show_news(const QString& text);

    // What happens when the game has ended: by default the program ends at once; a shell
    // with something still to finish (a live game's last lines) hands in its own ending.
    void set_ending(std::function<void()> ending) { ending_ = std::move(ending); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void sync();
    void centre_on_screen();
    // The view at the largest scale up to the one asked for that the screen holds.
    void fit_to_screen();

    WindowPump& pump_;
    const int wanted_scale_;
    QSize fitted_screen_;  // the screen the scale was lowered for, if it was
    View* view_;
    QMenu* game_menu_;
    QAction* start_;
    QAction* end_;
    QAction* help_;
    QLabel* news_ = nullptr;
    std::function<void()> ending_;
};

}  // namespace quorvax
