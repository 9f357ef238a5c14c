#!/usr/bin/python3
"""Start-up benchmark: measure.py CLIENT FLOOR [ROUNDS].

In one run, alternating, starts the client, the floor program (a bare GTK 4 window with one
web view) and `chromium --app`, each showing the start-up page that then forwards to a local
HTTPS site, and measures the time from process start to the start-up page's first paint
(its dark monogram appears on screen), to the site's load event (reported by the site), and
the PSS of the whole process tree once the site has loaded. Prints medians and ratios.
"""

import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
import harness  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../..")

_x = ctypes.CDLL("libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XGetImage.restype = ctypes.c_void_p
_x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                         ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x.XFree.argtypes = [ctypes.c_void_p]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads a small rectangle of the root window, which includes every mapped window."""

    def __init__(self, display):
        self.display = _x.XOpenDisplay(display.encode())
        self.root = _x.XDefaultRootWindow(self.display)

    def dark_pixels(self, x, y, w, h):
        image = _x.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)
        if not image:
            return 0
        info = _XImage.from_address(image)
        raw = ctypes.string_at(info.data, info.bytes_per_line * h)
        _x.XFree(info.data)
        _x.XFree(image)
        count = 0
        for row in range(h):
            line = raw[row * info.bytes_per_line:row * info.bytes_per_line + 4 * w]
            count += sum(1 for i in range(0, len(line), 4) if max(line[i:i + 3]) < 0x40)
        return count


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_mib(root):
    total = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def measure(desktop, screen, site, name, command, env):
    site.drain()
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        # The start-up card's monogram sits in the middle of a 1440x900 view.
        while screen.dark_pixels(440, 360, 160, 180) <= 800:
            if time.monotonic() - start > 60:
                raise harness.Failure(f"{name}: no first paint within 60 s")
            time.sleep(0.005)
        paint = time.monotonic() - start
        site.next_report(lambda r: r.get("page") == "bench", 60, f"{name}: site load")
        loaded = time.monotonic() - start
        time.sleep(1.0)
        pss = pss_mib(process.pid)
    finally:
        os.killpg(process.pid, 9)
        process.wait()
    harness.wait_for(lambda: screen.dark_pixels(440, 360, 160, 180) == 0, 30,
                     f"{name}: window gone")
    return paint, loaded, pss


def main():
    client, floor = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with harness.Desktop(client) as desktop:
        site = desktop.start_site({"/": lambda h, q: (200, {"Content-Type": "text/html"}, (
            "<!doctype html><title>site</title><script>addEventListener('load', () => "
            "fetch('/report', {method: 'POST', body: JSON.stringify({page: 'bench'})}));"
            "</script><h1>site</h1>"))})
        target = site.app + "/"
        # The same start-up page as a file for the floor and Chromium, with the target that
        # the client's page script would define.
        page_dir = os.path.join(desktop.dir, "page")
        shutil.copytree(os.path.join(ROOT, "frontend"), page_dir)
        with open(os.path.join(page_dir, "target.js"), "w") as f:
            f.write(f"window.__ZELVARA_TARGET_URL__ = {target!r};\n")
        index = os.path.join(page_dir, "index.html")
        with open(index) as f:
            html = f.read()
        with open(index, "w") as f:
            f.write(html.replace("<link", '<script src="target.js"></script><link', 1))
        page = "file://" + index

        trust = ["unshare", "-m", "sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"',
                 "sh", site.bundle, harness.SYSTEM_BUNDLE]
        # Under Xvfb the GL renderer holds WebKit's first frame back until the remote page
        # arrives, for the floor as for the client; both run with the software renderer.
        env = dict(desktop.env)
        webkit_env = dict(env, **harness.TEST_RENDERING)
        contestants = {
            "client": (trust + [client], dict(webkit_env, ZELVARA_URL=target)),
            "floor": (trust + [floor, page], webkit_env),
            "chromium --app": (["chromium", "--no-sandbox", "--no-first-run",
                                "--ignore-certificate-errors", "--window-position=0,0",
                                "--window-size=1440,900", "--disable-gpu",
                                f"--user-data-dir={desktop.dir}/chromium", f"--app={page}"], env),
        }
        screen = Screen(desktop.display)
        results = {name: [] for name in contestants}
        names = list(contestants)
        for round_number in range(rounds):
            # The order rotates so that no program always follows the same one.
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                command, cenv = contestants[name]
                results[name].append(measure(desktop, screen, site, name, command, cenv))
                time.sleep(1.5)  # let the previous process tree finish dying

    median = {name: [statistics.median(r[i] for r in runs) for i in range(3)]
              for name, runs in results.items()}
    print(f"Start-up, median of {rounds} alternating runs (Xvfb, {os.cpu_count()} cores)")
    print(f"{'program':<16}{'first paint s':>15}{'site load s':>13}{'PSS MiB':>10}")
    for name, (paint, loaded, pss) in median.items():
        print(f"{name:<16}{paint:>15.3f}{loaded:>13.3f}{pss:>10.1f}")
    c, f = median["client"], median["floor"]
    print(f"client / floor: first paint {c[0] / f[0]:.2f}x, site load {c[1] / f[1]:.2f}x "
          f"(target <= 1.10x); PSS {c[2] - f[2]:+.1f} MiB (target <= +10 MiB)")
    stripped = os.path.join(desktop.dir + "-size")
    subprocess.run(["strip", "-o", stripped, client], check=True)
    size = os.path.getsize(stripped)
    os.remove(stripped)
    print(f"client binary stripped: {size / 1024:.0f} KiB (target <= 1024 KiB)")


if __name__ == "__main__":
    main()
