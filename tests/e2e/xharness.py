"""Drive the real QUORVAX window in a private Xvfb: keys and clicks through XTEST
(xdotool), screenshots read back from the X server, pixels compared with the game's own
pictures.

Screenshots come from ImageMagick's `import -window`. A few states of the game last only
60 ms (the two pictures of a bunker blast), about as long as one `import` takes, so
`Game.grab()` also reads the window straight from the server with XGetImage through
libX11; both read the same pixels (one test checks that they agree).
"""

import ctypes
import ctypes.util
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import xpm  # noqa: E402


def read_xpm(path):
    """The picture of an XPM file as a list of rows of (r, g, b)."""
    return [[p[:3] for p in row] for row in xpm.read_xpm(path)]


FIELD_W, FIELD_H = 420, 349          # the play field in logical pixels (6300 x 5235 twips)
PICTURE_TOP = 24                     # Title and Advance stand at Top 360 twips

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
RED = (255, 0, 0)


# ---------------------------------------------------------------------------------------
# Pictures


class Image:
    """An RGB screenshot."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, bytes(rgb)

    def px(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def __eq__(self, other):
        if not isinstance(other, Image):
            return NotImplemented
        return (self.width, self.height, self.rgb) == (other.width, other.height, other.rgb)

    @staticmethod
    def from_ppm(data):
        # P6 header: magic, width, height, maxval, each followed by one blank.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError(f"not an 8-bit PPM: {fields}")
        w, h = int(fields[1]), int(fields[2])
        return Image(w, h, data[pos + 1:pos + 1 + 3 * w * h])


class Field:
    """The play field inside a screenshot of the window: logical pixel (x, y) of the field,
    at the screen scale `scale`, is device pixel (x * scale, top + y * scale)."""

    def __init__(self, image, scale=1):
        self.image, self.scale = image, scale
        self.top = image.height - FIELD_H * scale
        if self.top < 0 or image.width != FIELD_W * scale:
            raise AssertionError(f"window {image.width}x{image.height} cannot hold the "
                                 f"{FIELD_W}x{FIELD_H} field at scale {scale}")

    def px(self, x, y):
        """The colour of logical pixel (x, y), from the top-left device pixel of its block."""
        return self.image.px(x * self.scale, self.top + y * self.scale)

    def pixels(self, x0, y0, x1, y1):
        """Yield (x, y, colour) of every logical pixel in [x0, x1) x [y0, y1)."""
        for y in range(max(0, y0), min(FIELD_H, y1)):
            for x in range(max(0, x0), min(FIELD_W, x1)):
                yield x, y, self.px(x, y)

    def count(self, colour, x0=0, y0=0, x1=FIELD_W, y1=FIELD_H):
        return sum(1 for _, _, c in self.pixels(x0, y0, x1, y1) if c == colour)

    def bbox(self, colour, x0=0, y0=0, x1=FIELD_W, y1=FIELD_H):
        """(left, top, right, bottom) of the pixels of `colour` in the area, or None."""
        xs, ys = [], []
        for x, y, c in self.pixels(x0, y0, x1, y1):
            if c == colour:
                xs.append(x)
                ys.append(y)
        return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None

    def differences(self, picture, left, top):
        """The pixels where the field at (left, top) does not show `picture`."""
        return [(left + x, top + y, self.px(left + x, top + y), want)
                for y, row in enumerate(picture) for x, want in enumerate(row)
                if self.px(left + x, top + y) != want]

    def shows(self, picture, left, top):
        return not self.differences(picture, left, top)

    def logical(self):
        """The field one device pixel a field pixel, or None where a field pixel is not one
        solid block of device pixels."""
        s, rgb = self.scale, self.image.rgb
        row_bytes = 3 * self.image.width
        out = []
        for y in range(FIELD_H):
            first = (self.top + y * s) * row_bytes
            row = rgb[first:first + row_bytes]
            pixels = [row[3 * s * x:3 * s * x + 3] for x in range(FIELD_W)]
            if s > 1 and b"".join(p * s for p in pixels) != row:
                return None
            if any(rgb[first + dy * row_bytes:first + (dy + 1) * row_bytes] != row
                   for dy in range(1, s)):
                return None
            out.extend(pixels)
        return Image(FIELD_W, FIELD_H, b"".join(out))

    def block_faults(self, x0, y0, x1, y1):
        """Device pixels that differ from the top-left pixel of their logical pixel's block."""
        s, faults = self.scale, []
        for y in range(y0, y1):
            for x in range(x0, x1):
                want = self.px(x, y)
                for dy in range(s):
                    for dx in range(s):
                        got = self.image.px(x * s + dx, self.top + y * s + dy)
                        if got != want:
                            faults.append((x, y, dx, dy, got, want))
        return faults


# ---------------------------------------------------------------------------------------
# Talking to the X server directly (for what the command-line tools cannot do)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XLib:
    """A connection to one X display through libX11."""

    _lib = None

    def __init__(self, display):
        if XLib._lib is None:
            lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
            lib.XOpenDisplay.restype = ctypes.c_void_p
            lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            lib.XDefaultRootWindow.restype = ctypes.c_ulong
            lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            lib.XGetImage.restype = ctypes.POINTER(_XImage)
            lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                      ctypes.c_ulong, ctypes.c_int]
            lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
            lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                 ctypes.POINTER(_XWindowAttributes)]
            lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                       ctypes.POINTER(ctypes.c_uint)]
            lib.XInternAtom.restype = ctypes.c_ulong
            lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_long, ctypes.POINTER(_XEvent)]
            lib.XGetWindowProperty.argtypes = [
                ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                ctypes.c_long, ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
            lib.XFree.argtypes = [ctypes.c_void_p]
            lib.XFlush.argtypes = [ctypes.c_void_p]
            lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
            lib.XSetErrorHandler.restype = ctypes.c_void_p
            XLib._lib = lib
            # A window that vanishes between two requests must not end the test process.
            XLib._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p,
                                              ctypes.c_void_p)(lambda d, e: 0)
            lib.XSetErrorHandler(XLib._on_error)
        self.x = XLib._lib
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

    def grab(self, window):
        """The window's pixels, read in one request; None if the window is gone."""
        attrs = self.attributes(window)
        if attrs is None:
            return None
        img = self.x.XGetImage(self.dpy, window, 0, 0, attrs.width, attrs.height,
                               0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not img:
            return None
        try:
            im = img.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                raise RuntimeError("expected a 32-bit little-endian TrueColor screen")
            w, h, stride = im.width, im.height, im.bytes_per_line
            raw = ctypes.string_at(im.data, stride * h)
        finally:
            self.x.XDestroyImage(img)
        if stride != 4 * w:
            raw = b"".join(raw[y * stride:y * stride + 4 * w] for y in range(h))
        rgb = bytearray(3 * w * h)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
        return Image(w, h, rgb)

    def attributes(self, window):
        attrs = _XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs)):
            return None
        return attrs

    def popups(self):
        """Mapped override-redirect children of the root: open menus."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.x.XSync(self.dpy, 0)
        if not self.x.XQueryTree(self.dpy, self.x.XDefaultRootWindow(self.dpy),
                                 ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(n)):
            return []
        found = []
        try:
            for i in range(n.value):
                a = self.attributes(children[i])
                if a is not None and a.map_state == 2 and a.override_redirect:
                    found.append((children[i], a.x, a.y, a.width, a.height))
        finally:
            if children:
                self.x.XFree(children)
        return found

    def close_window(self, window):
        """Ask the window to close the way a window manager's close button does."""
        protocols = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        delete = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = protocols
        ev.xclient.format = 32
        ev.xclient.l[0] = delete
        ev.xclient.l[1] = 0  # CurrentTime
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.dpy)

    def cardinals(self, window, name):
        """A 32-bit property of the window as a list of integers."""
        atom = self.x.XInternAtom(self.dpy, name.encode(), 0)
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        ok = self.x.XGetWindowProperty(self.dpy, window, atom, 0, 1 << 24, 0, 0,
                                       ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n),
                                       ctypes.byref(after), ctypes.byref(data))
        if ok != 0 or not data.value:
            return []
        try:
            if fmt.value != 32:
                return []
            # Xlib hands format-32 items back as C longs.
            return list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:n.value])
        finally:
            self.x.XFree(data)


# ---------------------------------------------------------------------------------------
# The X server and the game


def _die_with_parent():
    """In a child: be killed when the test process ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def run(args, env, timeout=20):
    return subprocess.run([str(a) for a in args], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, check=True).stdout.decode()


class XServer:
    """A private Xvfb on a free display, with a quick keyboard auto-repeat."""

    def __init__(self, width=1280, height=1024, repeat_delay=250, repeat_interval=30):
        self.width, self.height = width, height
        self.log = tempfile.TemporaryFile()
        rfd, wfd = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(wfd), "-screen", "0", f"{width}x{height}x24",
                 "-nolisten", "tcp", "-noreset",
                 "-ardelay", str(repeat_delay), "-arinterval", str(repeat_interval)],
                pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                preexec_fn=_die_with_parent)
        finally:
            os.close(wfd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([rfd], [], [], left)[0]:
                self.stop()
                raise RuntimeError("Xvfb did not report its display")
            chunk = os.read(rfd, 16)
            if not chunk:
                self.stop()
                raise RuntimeError("Xvfb ended: " + self.output())
            number += chunk
        os.close(rfd)
        self.display = ":" + number.decode().strip()
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "XAUTHORITY")}
        self.env["DISPLAY"] = self.display
        self.xlib = XLib(self.display)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        if getattr(self, "xlib", None):
            self.xlib.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def xdotool(self, *args):
        return run(["xdotool", *args], self.env)


def wait_until(what, probe, timeout=10.0, interval=0.0):
    """Call probe() until it returns something true; return that. Fails after `timeout`."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        if interval:
            time.sleep(interval)


class Game:
    """The built quorvax running in an X server."""

    def __init__(self, x, program, scale=None, env=None, cwd=None, args=(), scale_vars=None,
                 scale_option=None):
        """`scale`: the whole number of device pixels a field pixel must take; it is the
        game's QT_SCALE_FACTOR unless `scale_vars` sets Qt's scale variables otherwise.
        `scale_option`: the game's own --scale N instead, which leaves the menu bar as it is."""
        self.x = x
        if scale_option is not None:
            args = ["--scale", str(scale_option), *args]
            scale = scale_option
        genv = dict(env if env is not None else x.env)
        genv["DISPLAY"] = x.display
        genv["QT_QPA_PLATFORM"] = "xcb"
        for k in ("QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                  "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI", "QT_STYLE_OVERRIDE",
                  "WAYLAND_DISPLAY"):
            genv.pop(k, None)
        if scale_vars is not None:
            genv.update(scale_vars)
        elif scale is not None and scale_option is None:
            genv["QT_SCALE_FACTOR"] = str(scale)
        self.scale = scale or 1
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([program, *args], env=genv, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log,
                                     preexec_fn=_die_with_parent)
        self.window = int(wait_until(
            "the QUORVAX window", lambda: self._find_window(), timeout=30, interval=0.1))
        self.focus()

    def _find_window(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"quorvax ended with status {self.proc.returncode} before "
                                 f"its window showed:\n{self.output()}")
        try:
            out = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", self.proc.pid,
                       "--name", "^QUORVAX$"], self.x.env)
        except subprocess.CalledProcessError:
            return None
        ids = out.split()
        return ids[0] if ids else None

    def output(self):
        if self.log.closed:
            return ""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.log.closed:
            self.log.close()

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"quorvax still running {timeout} s later") from None

    # --- where things are

    def geometry(self):
        out = run(["xdotool", "getwindowgeometry", "--shell", self.window], self.x.env)
        g = dict(line.split("=", 1) for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def menu_bar_height(self):
        return self.geometry()[3] - FIELD_H * self.scale

    # --- input

    def focus(self):
        self.x.xdotool("windowfocus", "--sync", self.window)

    def key(self, *keys):
        """Type keys on the focused window, each a press and a release."""
        self.x.xdotool("key", "--delay", 30, *keys)

    def keydown(self, k):
        self.x.xdotool("keydown", k)

    def keyup(self, k):
        self.x.xdotool("keyup", k)

    def click(self, x, y):
        """Click the left button at (x, y) in the window's own pixels."""
        wx, wy, _, _ = self.geometry()
        self.x.xdotool("mousemove", "--sync", wx + x, wy + y)
        self.x.xdotool("click", 1)

    # --- screenshots

    def shot(self):
        """A screenshot of the window by ImageMagick's import."""
        data = subprocess.run(["import", "-silent", "-window", str(self.window),
                               "-depth", "8", "ppm:-"],
                              env=self.x.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=30, check=True).stdout
        return Image.from_ppm(data)

    def grab(self):
        """The window read straight from the X server: fast enough for 60 ms states."""
        return self.x.xlib.grab(self.window)

    def field(self, image=None):
        return Field(image or self.shot(), self.scale)

    def wait_for(self, what, test, timeout=10.0, fast=False):
        """Take screenshots until test(field) holds; return that field. On a time-out the
        last screenshot is kept beside the test, as a PPM file named in the message."""
        last = []

        def probe():
            if self.proc.poll() is not None:
                raise AssertionError(f"quorvax ended (status {self.proc.returncode}) while "
                                     f"waiting for {what}:\n{self.output()}")
            f = self.field(self.grab() if fast else self.shot())
            last[:] = [f.image]
            return f if test(f) else None
        try:
            return wait_until(what, probe, timeout)
        except AssertionError as e:
            if not last:
                raise
            path = os.path.abspath(f"quorvax-e2e-{os.getpid()}-{time.monotonic_ns()}.ppm")
            with open(path, "wb") as f:
                f.write(b"P6\n%d %d\n255\n" % (last[0].width, last[0].height) + last[0].rgb)
            raise AssertionError(f"{e}; last screenshot: {path}") from None
