#!/usr/bin/python3
"""Start-up benchmark: measure.py CLIENT FLOOR [ROUNDS] [--rtt MS] [--frames DIR] [--baseline BIN]
[--raw FILE] [--display wayland] [--renderer default].

In one run, alternating, starts five programs and measures the time from process start to the
start-up page's first paint (its monogram on screen in its final place), to the site's load
event (the site receives the page's report) and the PSS of the whole process tree once the
site has loaded:

- the client;
- the floor program (a bare GTK 4 window with one web view) on the start-up page from a file;
- the floor program straight on the site;
- `chromium --app` straight on the site;
- `chromium --app` on the start-up page from a file.

The pages from a file carry the same target as the client's page script, so every start-up
page forwards to the same HTTPS site after its 120 ms.

Everything runs in a network namespace that the benchmark creates and removes: the site is
https://app.zelvara.test:PORT/, a name that a small name server in the namespace answers, so
the site is another site than the start-up page for every program (as the real service is)
and the name lookup is part of the cost. With --rtt MS every packet on the namespace's
loopback is delayed by half the round trip (`tc netem`); where the kernel has no netem, a
relay in front of the site and the name server hold every message for the same time instead.

--baseline BIN adds another build of the client as a sixth program (a change's before and
after in one run). --frames DIR keeps, for every first paint, the frame before the detection and the detected
frame, for checking by eye what the detection saw.

--display wayland runs every program on a headless weston (software compositing; the programs
draw into shared memory and hand the buffers over) instead of Xvfb. Weston can capture its
output only whole and on its next repaint, far too slow to poll, so there the first paint is
taken from the frames themselves: a relay between the programs and weston (wayland_watch.py)
reads the monogram's part of every buffer a program commits, and the time of the first commit
that shows it is the first paint (weston puts it on screen within one refresh).
"""

import argparse
import asyncio
import ctypes
import json
import os
import queue
import secrets
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
import harness  # noqa: E402
import wayland_watch  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../..")
SITE_NAME = "app.zelvara.test"
NAMESPACE_VARIABLE = "ZELVARA_BENCH_DELAY"  # set inside the namespace: none, netem or relay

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


# The start-up card's monogram: a 54 px square of #17191d (with rounded corners and white
# letters) left in the card in the middle of a 1440x900 view. The renderers fill it with
# exactly that colour, which nothing else on the page or the site has.
AREA = (400, 340, 240, 220)  # x, y, width, height on the root window
MONOGRAM_PIXEL = bytes((0x1D, 0x19, 0x17))  # blue, green, red as the X server stores it
MONOGRAM_SIZE = 54


class Screen:
    """Reads rectangles of the root window, which includes every mapped window."""

    def __init__(self, display):
        self.display = _x.XOpenDisplay(display.encode())
        self.root = _x.XDefaultRootWindow(self.display)

    def forget(self):
        pass

    def frames(self):
        """The frame on screen now, as [(time, rows of AREA)]."""
        return [(time.monotonic(), self.grab(*AREA))]

    def wait_until_empty(self, name):
        harness.wait_for(lambda: monogram(self.grab(*AREA)) is None, 30, f"{name}: window gone")

    def grab(self, x, y, w, h):
        """Rows of 4-byte pixels (blue, green, red, unused), top to bottom."""
        image = _x.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)
        if not image:
            return []
        info = _XImage.from_address(image)
        raw = ctypes.string_at(info.data, info.bytes_per_line * h)
        _x.XFree(info.data)
        _x.XFree(image)
        return [raw[row * info.bytes_per_line:row * info.bytes_per_line + 4 * w]
                for row in range(h)]


class WaylandScreen:
    """The frames that the Wayland clients hand to weston, through a WaylandWatch."""

    # The same part of the view as AREA, with room for the window's shadow and title bar,
    # which the buffers of the GTK programs include and Chromium's lack.
    AREA = (360, 300, 360, 320)

    def __init__(self, runtime, compositor):
        self.watch = wayland_watch.WaylandWatch(runtime, "zelvara-bench", compositor, self.AREA)
        self.display = "zelvara-bench"

    def close(self):
        self.watch.close()

    def forget(self):
        self.frames()

    def frames(self):
        """Every frame committed since the last call, as [(time of the commit, rows)]."""
        committed = []
        while True:
            try:
                committed.append(self.watch.events.get_nowait())
            except queue.Empty:
                return committed

    def wait_until_empty(self, name):
        pass  # each program has its own connection, which ended with it


def monogram(rows):
    """The monogram's box (x, y, width, height within the rows) when the whole square is
    there, else None."""
    top = bottom = left = right = None
    count = 0
    for y, row in enumerate(rows):
        first = row.find(MONOGRAM_PIXEL)
        while first >= 0 and first % 4:
            first = row.find(MONOGRAM_PIXEL, first + 1)
        if first < 0:
            continue
        last = row.rfind(MONOGRAM_PIXEL)
        while last > first and last % 4:
            last = row.rfind(MONOGRAM_PIXEL, 0, last + 2)
        count += row.count(MONOGRAM_PIXEL)
        top = y if top is None else top
        bottom = y
        left = first // 4 if left is None else min(left, first // 4)
        right = last // 4 if right is None else max(right, last // 4)
    if top is None:
        return None
    box = (left, top, right - left + 1, bottom - top + 1)
    # A square of the full size, filled but for its corners and letters; a square that is
    # still being drawn, or cut by the window's edge, does not count.
    if abs(box[2] - MONOGRAM_SIZE) > 1 or abs(box[3] - MONOGRAM_SIZE) > 1:
        return None
    if count < 0.75 * MONOGRAM_SIZE * MONOGRAM_SIZE:
        return None
    return box


def write_png(path, rows):
    """Writes 4-byte BGRX rows as a PNG (through ImageMagick)."""
    height, width = len(rows), len(rows[0]) // 4
    rgb = bytearray()
    for row in rows:
        for i in range(0, len(row), 4):
            rgb += bytes((row[i + 2], row[i + 1], row[i]))
    subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-", path],
                   input=bytes(rgb), check=True)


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


class NameServer:
    """Answers DNS queries on 127.0.0.1:53 inside the namespace: the site's name has the
    address 127.0.0.1 (and no IPv6 address), every other name does not exist. `delay` holds
    each answer back (the relay's stand-in for the round trip)."""

    def __init__(self, name, delay):
        self.name = name
        self.delay = delay
        self.queries_at = []  # arrival times of the queries for the site's name
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 53))
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            query, peer = self.socket.recvfrom(4096)
            answer = self._answer(query)
            if answer is None:
                continue
            if self.delay:
                threading.Timer(self.delay, self.socket.sendto, (answer, peer)).start()
            else:
                self.socket.sendto(answer, peer)

    def _answer(self, query):
        if len(query) < 17 or struct.unpack("!H", query[4:6])[0] != 1:
            return None
        labels, i = [], 12
        while i < len(query) and query[i]:
            labels.append(query[i + 1:i + 1 + query[i]])
            i += 1 + query[i]
        if i + 5 > len(query):
            return None
        qtype = struct.unpack("!H", query[i + 1:i + 3])[0]
        question = query[12:i + 5]
        name = b".".join(labels).decode(errors="replace").lower()
        if name == self.name:
            self.queries_at.append(time.monotonic())
        records, rcode = b"", 0
        if name != self.name:
            rcode = 3  # no such name
        elif qtype == 1:
            records = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + bytes((127, 0, 0, 1))
        flags = 0x8000 | 0x0400 | 0x0080 | (struct.unpack("!H", query[2:4])[0] & 0x0100) | rcode
        header = struct.pack("!HHHHHH", struct.unpack("!H", query[:2])[0], flags, 1,
                             1 if records else 0, 0, 0)
        return header + question + records


class DelayRelay:
    """Stands in for `tc netem` where the kernel has none: a TCP relay in front of the site
    that holds every chunk for half the round trip in each direction, and holds the client's
    first bytes until the handshake's round trip would have passed (the client's connect()
    returns at once here, where over the delayed link it takes one round trip)."""

    def __init__(self, upstream_port, rtt):
        self.upstream_port = upstream_port
        self.rtt = rtt
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        threading.Thread(target=self._run, args=(ready,), daemon=True).start()
        ready.wait()

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(
            asyncio.start_server(self._connection, "127.0.0.1", 0))
        self.port = server.sockets[0].getsockname()[1]
        ready.set()
        self.loop.run_forever()

    async def _connection(self, client_reader, client_writer):
        accepted = self.loop.time()
        try:
            server_reader, server_writer = await asyncio.open_connection(
                "127.0.0.1", self.upstream_port)
        except OSError:
            client_writer.close()
            return
        half = self.rtt / 2
        await asyncio.gather(
            self._pump(client_reader, server_writer,
                       lambda t: max(t, accepted + self.rtt) + half),
            self._pump(server_reader, client_writer, lambda t: t + half),
            return_exceptions=True)

    async def _pump(self, reader, writer, due):
        pending = asyncio.Queue()

        async def deliver():
            while True:
                when, data = await pending.get()
                wait = when - self.loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    else:
                        writer.close()
                    return
                writer.write(data)
                await writer.drain()

        delivery = asyncio.ensure_future(deliver())
        try:
            while True:
                data = await reader.read(65536)
                pending.put_nowait((due(self.loop.time()), data))
                if not data:
                    break
            await delivery
        finally:
            delivery.cancel()


class BenchSite(harness.Site):
    subject_alt_names = f"DNS:{SITE_NAME},DNS:localhost,IP:127.0.0.1"


def start_site(desktop, delay, rtt):
    """The site (behind the relay when it stands in for netem) and the name server; returns
    the site and the target URL. The site's `loads` queue gets the time of each load report,
    `requests_at` the time of each request for the page."""
    loads = queue.Queue()
    requests_at = []
    page = ("<!doctype html><title>site</title><script>addEventListener('load', () => "
            "fetch('/loaded'));</script><h1>site</h1>")
    # The load is timed where the site receives the page's report.
    routes = {"/": lambda h, q: (requests_at.append(time.monotonic()) or 200,
                                 {"Content-Type": "text/html"}, page),
              "/loaded": lambda h, q: (loads.put(time.monotonic()) or 204, {}, b"")}
    site = desktop.site = BenchSite(desktop.dir, routes)
    site.loads, site.requests_at = loads, requests_at
    port = site.port
    if delay == "relay":
        port = DelayRelay(site.port, rtt).port
    site.name_server = NameServer(SITE_NAME, rtt if delay == "relay" else 0)
    return site, f"https://{SITE_NAME}:{port}/"


def page_as_file(desktop, target):
    """The start-up page as a file for the floor and Chromium, with the target that the
    client's page script would define; returns its URL."""
    page_dir = os.path.join(desktop.dir, "page")
    if not os.path.exists(page_dir):
        shutil.copytree(os.path.join(ROOT, "frontend"), page_dir)
        with open(os.path.join(page_dir, "target.js"), "w") as f:
            f.write(f"window.__ZELVARA_TARGET_URL__ = {target!r};\n")
        index = os.path.join(page_dir, "index.html")
        with open(index) as f:
            html = f.read()
        with open(index, "w") as f:
            f.write(html.replace("<link", '<script src="target.js"></script><link', 1))
    return "file://" + os.path.join(page_dir, "index.html")


def trusting(site, mounts=""):
    """The prefix that runs a WebKit program in a private mount namespace where the site's
    test CA is part of the system bundle (and where `mounts`, shell commands, run first)."""
    return ["unshare", "-m", "sh", "-c",
            f'{mounts}mount --bind "$1" "$2" && shift 2 && exec "$@"',
            "sh", site.bundle, harness.SYSTEM_BUNDLE]


def measure(screen, loads, name, command, env, page_first, frames, log):
    """One start: (first paint or None, site load, PSS, whether the monogram stayed where it
    was first seen). `screen` is a Screen or WaylandScreen. The program's output goes to
    `log`."""
    screen.forget()
    while True:
        try:
            loads.get_nowait()
        except queue.Empty:
            break
    start = time.monotonic()
    with open(log, "wb") as output:
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, start_new_session=True)
    paint = box = before = None
    steady = True
    try:
        while True:
            try:
                loaded = loads.get_nowait() - start
                break
            except queue.Empty:
                pass
            if time.monotonic() - start > 60:
                with open(log, errors="replace") as f:
                    output = f.read()[-2000:]
                raise harness.Failure(f"{name}: the site did not load within 60 s; its output "
                                      f"ends:\n{output}")
            for seen_at, rows in screen.frames() if page_first else ():
                seen = monogram(rows) if rows else None
                if seen is not None and paint is None:
                    paint = seen_at - start
                    box = seen
                    if frames:
                        write_png(f"{frames}-before.png", before or rows)
                        write_png(f"{frames}-paint.png", rows)
                elif seen is not None and seen != box:
                    # Every later frame that still shows the page must show the monogram
                    # where the detection saw it: otherwise an earlier frame was taken.
                    steady = False
                if paint is None and rows and rows[0]:  # not a surface outside the area
                    before = rows
            time.sleep(0.004)
        time.sleep(1.0)
        pss = pss_mib(process.pid)
    finally:
        os.killpg(process.pid, 9)
        process.wait()
    screen.wait_until_empty(name)
    return paint, loaded, pss, steady


def create_namespace_and_rerun(script, arguments, rtt):
    """Runs `script` again inside a new network namespace with its own name server settings
    and, with `rtt`, a delayed loopback; removes the namespace afterwards."""
    # Not the process id alone: runs in PID namespaces of their own (bench/debian13.sh) share
    # their small ids and the root's /etc/netns and /run/netns.
    name = f"zelvara-bench-{os.getpid()}-{secrets.token_hex(4)}"
    etc = f"/etc/netns/{name}"
    os.makedirs(etc)
    try:
        # `ip netns exec` mounts these over /etc/resolv.conf and /etc/nsswitch.conf.
        with open(os.path.join(etc, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions attempts:1\n")
        with open(os.path.join(etc, "nsswitch.conf"), "w") as f:
            f.write("hosts: files dns\n")
        subprocess.run(["ip", "netns", "add", name], check=True)
        try:
            subprocess.run(["ip", "-n", name, "link", "set", "lo", "up"], check=True)
            # getaddrinfo() with AI_ADDRCONFIG (as GLib and Chromium call it) asks no name
            # server while the only IPv4 address is on the loopback: a veth pair inside the
            # namespace carries one from the documentation range, and nothing goes over it.
            for command in (["link", "add", "zv0", "type", "veth", "peer", "name", "zv1"],
                            ["addr", "add", "192.0.2.1/32", "dev", "zv0"],
                            ["link", "set", "zv0", "up"], ["link", "set", "zv1", "up"]):
                subprocess.run(["ip", "-n", name, *command], check=True)
            delay = "none"
            if rtt:
                netem = subprocess.run(["ip", "netns", "exec", name, "tc", "qdisc", "add", "dev",
                                        "lo", "root", "netem", "delay", f"{rtt / 2:g}ms"],
                                       capture_output=True, text=True)
                delay = "netem" if netem.returncode == 0 else "relay"
                if delay == "relay":
                    print(f"tc netem failed ({netem.stderr.strip()}); a relay in front of the "
                          "site and the name server delays their traffic instead", flush=True)
            # The X server's socket directory is the namespace's own: another X server on the
            # machine (outside the namespace, where the abstract sockets differ) could take the
            # same display number and remove the socket file that the sandboxed web process
            # reaches the display through.
            os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
            return subprocess.run(["ip", "netns", "exec", name, "sh", "-c",
                                   'mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec "$@"',
                                   "sh", sys.executable, os.path.abspath(script), *arguments],
                                  env=dict(os.environ, **{NAMESPACE_VARIABLE: delay})).returncode
        finally:
            subprocess.run(["ip", "netns", "del", name], check=False)
    finally:
        shutil.rmtree(etc, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("client")
    parser.add_argument("floor")
    parser.add_argument("rounds", nargs="?", type=int, default=5)
    parser.add_argument("--rtt", type=float, default=0, help="round trip to the site, ms")
    parser.add_argument("--frames", help="directory for the first-paint frames")
    parser.add_argument("--baseline", help="another build of the client, measured alongside")
    parser.add_argument("--raw", help="file for every start's figures (JSON)")
    parser.add_argument("--display", choices=("x11", "wayland"), default="x11",
                        help="Xvfb, or a headless weston with a relay that reads the frames")
    parser.add_argument("--renderer", choices=("software", "default"), default="software",
                        help="the WebKit programs' renderers: the tests' software settings, or "
                        "what GTK and WebKit choose without them")
    args = parser.parse_args()
    delay = os.environ.get(NAMESPACE_VARIABLE)
    if delay is None:
        sys.exit(create_namespace_and_rerun(__file__, sys.argv[1:], args.rtt))
    rtt = args.rtt / 1000
    if args.frames:
        os.makedirs(args.frames, exist_ok=True)
    load_before = os.getloadavg()

    with harness.Desktop(args.client, display=args.display, protocol_log=False) as desktop:
        site, target = start_site(desktop, delay, rtt)
        loads = site.loads

        page_file = page_as_file(desktop, target)

        trust = trusting(site)
        # Under Xvfb the GL renderer holds WebKit's first frame back until the remote page
        # arrives, for the floor as for the client; both run with the software renderer
        # unless --renderer default asks for what GTK and WebKit choose themselves.
        env = dict(desktop.env)
        webkit_env = dict(env, **(harness.TEST_RENDERING if args.renderer == "software" else {}))

        def chromium(url):
            return ["chromium", "--no-sandbox", "--no-first-run", "--ignore-certificate-errors",
                    "--window-position=0,0", "--window-size=1440,900", "--disable-gpu",
                    f"--user-data-dir={desktop.dir}/chromium", f"--app={url}"] + (
                    ["--ozone-platform=wayland"] if args.display == "wayland" else [])

        # name: (command, environment, whether a start-up page comes first)
        contestants = {
            "client": (trust + [args.client], dict(webkit_env, ZELVARA_URL=target), True),
            "bare window, page from a file": (trust + [args.floor, page_file], webkit_env, True),
            "bare window, straight to site": (trust + [args.floor, target], webkit_env, False),
            "chromium --app, straight to site": (chromium(target), env, False),
            "chromium --app, page from a file": (chromium(page_file), env, True),
        }
        if args.baseline:
            contestants["client, baseline"] = (trust + [os.path.abspath(args.baseline)],
                                               dict(webkit_env, ZELVARA_URL=target), True)
        if args.display == "x11":
            screen = Screen(desktop.display)
        else:
            screen = WaylandScreen(desktop.env["XDG_RUNTIME_DIR"], desktop.display)
            for name, (command, cenv, page_first) in contestants.items():
                contestants[name] = (command, dict(cenv, WAYLAND_DISPLAY=screen.display),
                                     page_first)
        results = {name: [] for name in contestants}
        names = list(contestants)
        for round_number in range(args.rounds):
            # The order rotates so that no program always follows the same one.
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                command, cenv, page_first = contestants[name]
                frames = None
                if args.frames and page_first:
                    slug = "".join(c if c.isalnum() else "-" for c in name)
                    frames = os.path.join(args.frames, f"{round_number}-{slug}")
                log = os.path.join(desktop.dir, "output.txt")
                results[name].append(
                    measure(screen, loads, name, command, cenv, page_first, frames, log))
                time.sleep(1.5)  # let the previous process tree finish dying
        if isinstance(screen, WaylandScreen):
            screen.close()
    load_after = os.getloadavg()
    if args.raw:
        with open(args.raw, "w") as f:
            json.dump({name: [dict(zip(("paint", "load", "pss", "steady"), r)) for r in runs]
                       for name, runs in results.items()}, f, indent=1)

    def med(name, i):
        values = [r[i] for r in results[name] if r[i] is not None]
        return statistics.median(values) if values else None

    network = "loopback, no delay"
    if delay != "none":
        network = f"{args.rtt:g} ms round trip ({'tc netem' if delay == 'netem' else 'relay'})"
    with open("/proc/cpuinfo") as f:
        cpu = next((line.split(":", 1)[1].strip() for line in f
                    if line.startswith("model name")), "unknown CPU")
    print(f"Start-up, median of {args.rounds} alternating rounds; {time.strftime('%Y-%m-%d %H:%M')}"
          f"; {'Xvfb' if args.display == 'x11' else 'headless weston'}, {os.cpu_count()} cores"
          f" ({cpu}); network: {network}; renderers: {args.renderer}")
    print("load average before: {:.2f} {:.2f} {:.2f}, after: {:.2f} {:.2f} {:.2f}".format(
        *load_before, *load_after))
    print(f"{'program':<34}{'first paint s':>15}{'site load s':>13}{'PSS MiB':>10}")
    for name in names:
        paint = med(name, 0)
        paint_text = f"{paint:.3f}" if paint is not None else "-"
        print(f"{name:<34}{paint_text:>15}{med(name, 1):>13.3f}{med(name, 2):>10.1f}")

    client, floor, straight = "client", "bare window, page from a file", "bare window, straight to site"
    paired = statistics.median(c[1] - s[1] for c, s in zip(results[client], results[straight]))
    print(f"client site load - bare window straight to site: "
          f"{(med(client, 1) - med(straight, 1)) * 1000:+.0f} ms "
          f"(median of the per-round differences {paired * 1000:+.0f} ms; goal <= +200 ms)")
    report_first_paints(med, results, contestants, args.rounds)
    if args.baseline:
        base = "client, baseline"
        paired = statistics.median(c[1] - b[1] for c, b in zip(results[client], results[base]))
        print(f"client - baseline: first paint {(med(client, 0) - med(base, 0)) * 1000:+.0f} ms, "
              f"site load {(med(client, 1) - med(base, 1)) * 1000:+.0f} ms (median of the "
              f"per-round differences {paired * 1000:+.0f} ms)")
    stripped = os.path.join(desktop.dir + "-size")
    subprocess.run(["strip", "-o", stripped, args.client], check=True)
    size = os.path.getsize(stripped)
    os.remove(stripped)
    print(f"client binary stripped: {size / 1024:.0f} KiB")


def report_first_paints(med, results, contestants, rounds):
    """The first-paint goal, the client against the bare window, and what the detection saw."""
    names = list(contestants)
    client, floor, straight = "client", "bare window, page from a file", "bare window, straight to site"
    paired = statistics.median(c[0] - s[1] for c, s in zip(results[client], results[straight])
                               if c[0] is not None)
    print(f"client first paint - bare window straight to site, site load: "
          f"{(med(client, 0) - med(straight, 1)) * 1000:+.0f} ms "
          f"(median of the per-round differences {paired * 1000:+.0f} ms; goal <= 0 ms)")
    print(f"client / bare window with the page: first paint {med(client, 0) / med(floor, 0):.2f}x, "
          f"site load {med(client, 1) / med(floor, 1):.2f}x; "
          f"PSS {med(client, 2) - med(floor, 2):+.1f} MiB")
    for name in names:
        unseen = sum(1 for r in results[name] if r[0] is None)
        if contestants[name][2] and unseen:
            print(f"{name}: the start-up page was never seen in {unseen} of {rounds} starts "
                  "(the site replaced it before a whole monogram reached the screen)")
    moved = [(name, i) for name in names for i, r in enumerate(results[name]) if not r[3]]
    detections = sum(1 for name in names for r in results[name] if r[0] is not None)
    if moved:
        print(f"first paint: the monogram moved after the detection in {len(moved)} of "
              f"{detections} starts: {moved}")
    else:
        print(f"first paint: the monogram stayed where it was detected in all {detections} starts")


if __name__ == "__main__":
    main()
