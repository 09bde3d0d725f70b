// Watches the X display for the first top-level window to be mapped, for `make bench`.
//
//   quorvax-map-probe    prints "ready" once it listens, then, when a window is mapped on
//                        the root, its CLOCK_MONOTONIC time in ms; exits 1 after 30 s without.
//
// The bench starts the program after "ready", so the difference of the two monotonic times is
// the program's time to a mapped window.
#include <X11/Xlib.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "quorvax-map-probe: cannot open the display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const int fd = ConnectionNumber(display);
    while (std::chrono::steady_clock::now() < give_up) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::printf("%.3f\n", std::chrono::duration<double, std::milli>(now).count());
                return 0;
            }
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval tick{0, 100'000};
        select(fd + 1, &fds, nullptr, nullptr, &tick);
    }
    return 1;
}
