"""A hermetic desktop for real-window tests of the shipped binary.

Each session gets its own display server (Xvfb, or a headless weston for Wayland), private
session and system buses without activatable services, a NetworkManager stand-in on the system
bus that the test switches between online and offline, private HOME and XDG folders, a recorder
registered as the default handler for web, mail and telephone addresses, and a local HTTPS site
whose certificate is trusted only inside a private mount namespace around the client; in that
namespace host names resolve from /etc/hosts alone. Nothing here touches the internet or the
host's settings.
"""

import contextlib
import http.server
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

FLATPAK_INFO = "/.flatpak-info"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
NSSWITCH = "/etc/nsswitch.conf"
HERE = os.path.dirname(os.path.abspath(__file__))
# Screenshots and other files worth keeping from a run; CTest names the folder.
ARTIFACTS = os.environ.get("ZELVARA_E2E_ARTIFACTS")

# Lighter rendering for tests only; the product never sets these.
TEST_RENDERING = {"GSK_RENDERER": "cairo", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(0.05)


def client_dropped(handler, timeout):
    """Waits until the client closes the connection of the request `handler` answers, as it
    does when it stops or refuses a load before reading the response: True once it has, False
    when the connection is still open after `timeout` seconds."""
    connection = handler.connection
    deadline = time.monotonic() + timeout
    while (remaining := deadline - time.monotonic()) > 0:
        readable, _, _ = select.select([connection], [], [], remaining)
        if not readable:
            break
        try:
            if connection.recv(1) == b"":
                return True
        except OSError:
            return True
    return False


def language_locale(language):
    """An installed UTF-8 locale of the language ("ru": ru_RU.UTF-8), or None. LANGUAGE picks
    the translation only under a locale other than C, and newer C libraries (Debian 13's) count
    C.UTF-8 as C there; Debian 12's reads it under C.UTF-8 too."""
    installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    for name in sorted(installed):
        base, _, charset = name.partition(".")
        if base.split("_")[0] == language and charset.lower() in ("utf8", "utf-8"):
            return f"{base}.UTF-8"
    return None


def free_port():
    """A loopback port that nothing listens on (bound, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_no_flatpak_info():
    # WebKit creates this file when it starts its sandbox without a reachable bus as root; from
    # then on every WebKit process on the machine runs unsandboxed. It must never appear.
    check(not os.path.exists(FLATPAK_INFO),
          f"{FLATPAK_INFO} exists: the test environment let WebKit believe it runs in Flatpak")


class Site:
    """An HTTPS server on 127.0.0.1 with an ephemeral port. The client reaches it as
    https://localhost:PORT (the app host), as https://127.0.0.1:PORT (another host) and as
    https://zelvara.localhost:PORT (a local service under another name); pages POST what they
    see to /report."""

    # The names the site's certificate is valid for.
    subject_alt_names = "DNS:localhost,DNS:zelvara.localhost,IP:127.0.0.1"

    def __init__(self, workdir, routes, port=0):
        self.routes = routes  # path -> callable(handler, query) -> (status, headers, body)
        self.reports = queue.Queue()
        self.requests = []  # GET requests: (Host, path, Cookie)
        self.posts = []  # POST requests other than reports: (path, body)
        self.connections = 0  # TCP connections accepted, whether or not TLS then succeeded
        self._make_certificates(workdir)
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self, status, headers, body):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                parts = urllib.parse.urlsplit(self.path)
                site.requests.append((self.headers.get("Host"), self.path,
                                      self.headers.get("Cookie")))
                route = site.routes.get(parts.path)
                if route is None:
                    self._answer(404, {"Content-Type": "text/plain"}, "not found")
                    return
                answer = route(self, urllib.parse.parse_qs(parts.query))
                # A route that wrote its own response (a stream cut short) returns None.
                if answer is not None:
                    self._answer(*answer)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if self.path == "/report":
                    with contextlib.suppress(ValueError):
                        site.reports.put(json.loads(body))
                    self._answer(204, {}, b"")
                    return
                # A form sent to a route is recorded and answered by the route.
                site.posts.append((self.path, body))
                route = site.routes.get(urllib.parse.urlsplit(self.path).path)
                if route is None:
                    self._answer(204, {}, b"")
                    return
                self._answer(*route(self, {}))

            def do_OPTIONS(self):
                self._answer(204, {}, b"")

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True

            def get_request(self):
                site.connections += 1
                return super().get_request()

        self.server = Server(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.leaf_cert, self.leaf_key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.app = f"https://localhost:{self.port}"
        self.other = f"https://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()
        self._seen = []

    def _make_certificates(self, workdir):
        d = os.path.join(workdir, "tls")
        if os.path.exists(os.path.join(d, "bundle.crt")):
            # A site started again in the same session keeps its certificates.
            self.ca_cert = os.path.join(d, "ca.pem")
            self.leaf_cert = os.path.join(d, "leaf.pem")
            self.leaf_key = os.path.join(d, "leaf.key")
            self.bundle = os.path.join(d, "bundle.crt")
            return
        os.makedirs(d)
        self.ca_cert = os.path.join(d, "ca.pem")
        self.leaf_cert = os.path.join(d, "leaf.pem")
        self.leaf_key = os.path.join(d, "leaf.key")
        ca_key = os.path.join(d, "ca.key")
        csr = os.path.join(d, "leaf.csr")
        ext = os.path.join(d, "leaf.ext")
        with open(ext, "w") as f:
            f.write(f"subjectAltName={self.subject_alt_names}\n"
                    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out",
            self.ca_cert, "-days", "2", "-subj", "/CN=Zelvara e2e test CA")
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.leaf_key, "-out", csr,
            "-subj", "/CN=localhost")
        run("x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", ca_key,
            "-CAcreateserial", "-out", self.leaf_cert, "-days", "2", "-extfile", ext)
        # The system bundle plus the test CA, bind-mounted over the system bundle only inside
        # the client's private mount namespace.
        self.bundle = os.path.join(d, "bundle.crt")
        with open(self.bundle, "wb") as out:
            with open(SYSTEM_BUNDLE, "rb") as f:
                out.write(f.read())
            with open(self.ca_cert, "rb") as f:
                out.write(b"\n" + f.read())

    def next_report(self, predicate, timeout, what):
        """The first report (seen before or arriving within `timeout`) that matches."""
        for r in self._seen:
            if predicate(r):
                self._seen.remove(r)
                return r
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise Failure(f"timed out after {timeout:g} s waiting for a report: {what}; "
                              f"unmatched reports: {self._seen[-8:]}")
            try:
                r = self.reports.get(timeout=remaining)
            except queue.Empty:
                continue
            if predicate(r):
                return r
            self._seen.append(r)

    def drain(self):
        while True:
            try:
                self._seen.append(self.reports.get_nowait())
            except queue.Empty:
                return list(self._seen)

    def discard(self):
        """Returns every report not yet matched and forgets them."""
        reports = self.drain()
        self._seen.clear()
        return reports

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class PlainServer:
    """A plain-HTTP server on 127.0.0.1 with an ephemeral port that records every request
    (method, Host header, path, Cookie header, body) and answers each with a small page."""

    def __init__(self):
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self, method):
                length = int(self.headers.get("Content-Length", "0") or "0")
                body = self.rfile.read(length) if length else b""
                server.requests.append((method, self.headers.get("Host"), self.path,
                                        self.headers.get("Cookie"), body))
                data = b"<!doctype html><p>plain http</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self._record("GET")

            def do_POST(self):
                self._record("POST")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Client:
    """One running copy of the shipped binary."""

    def __init__(self, process, stderr_path):
        self.process = process
        self.stderr_path = stderr_path

    def wait(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the client did not exit within {timeout:g} s")

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def web_processes(self):
        """PIDs of the WebKit web processes below this client in the process tree."""
        parents = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            # The command name is in parentheses and may itself hold spaces.
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            parents[int(entry)] = (int(stat[stat.rindex(")") + 2:].split()[1]), name)
        found = []
        for pid, (_, name) in parents.items():
            ancestor = pid
            while ancestor in parents and ancestor != self.process.pid:
                ancestor = parents[ancestor][0]
            if ancestor == self.process.pid and name.startswith("WebKitWebProces"):
                found.append(pid)
        return found

    def kill(self):
        if self.process.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def start_xvfb(processes, *options, wrap=list):
    """Starts Xvfb on a display number of its own choosing and returns the display's name;
    the process joins `processes`. `wrap` turns the command into the one to run (a chroot)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        wrap(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten",
              "tcp", "-noreset", *options]),
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(xvfb)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    check(number.isdigit(), "Xvfb did not report a display number")
    return ":" + number


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:dir={dir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# The headless compositor's desktop: no panel, no background image, a mid-grey background, so
# that the only dark pixels on the output are the client's.
WESTON_INI = """[core]
idle-time=0
[shell]
panel-position=none
background-image=
background-color=0xff808080
locking=false
animation=none
startup-animation=none
"""


def _crop_to_light_area(shot):
    """The part of a screenshot that holds its light pixels (every channel above 0xc0)."""
    width, height, data = shot
    light = bytes(1 if value > 0xc0 else 0 for value in range(256))
    flags = data.translate(light)
    channels = [int.from_bytes(flags[i::3], "big") for i in range(3)]
    mask = (channels[0] & channels[1] & channels[2]).to_bytes(width * height, "big")
    rows = [y for y in range(height) if 1 in mask[y * width:(y + 1) * width]]
    check(rows, "no window on the screen")
    columns = [min(mask.find(1, y * width, (y + 1) * width) - y * width for y in rows),
               max(mask.rfind(1, y * width, (y + 1) * width) - y * width for y in rows)]
    x0, x1, y0, y1 = columns[0], columns[1] + 1, rows[0], rows[-1] + 1
    cropped = b"".join(data[(y * width + x0) * 3:(y * width + x1) * 3] for y in range(y0, y1))
    return x1 - x0, y1 - y0, cropped


def _read_ppm(ppm):
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    check(m is not None and m.group(3) == b"255", "unexpected screenshot format")
    return int(m.group(1)), int(m.group(2)), ppm[m.end():]


def x11_screenshot(env, window=None):
    """An X11 window (the whole screen if None) as (width, height, RGB bytes); `env` names the
    display."""
    target = str(window) if window is not None else "root"
    # import has been seen to hang on a window that was still being set up; a second try
    # finds it ready.
    for attempt in range(3):
        try:
            ppm = subprocess.run(["import", "-window", target, "-depth", "8", "ppm:-"],
                                 env=env, capture_output=True, timeout=10, check=True).stdout
            break
        except subprocess.TimeoutExpired:
            if attempt == 2:
                raise Failure(f"no screenshot of window {target} in three tries")
    return _read_ppm(ppm)


def x11_page_text(env, window):
    """The text of the page in an X11 window as a user would copy it (select all, copy), read
    from the clipboard. The page keeps the selection."""
    for keys in (["windowfocus", "--sync", str(window)],
                 ["key", "--clearmodifiers", "ctrl+a", "ctrl+c"]):
        result = subprocess.run(["xdotool", *keys], env=env, capture_output=True, text=True,
                                timeout=30)
        if result.returncode != 0:
            raise Failure(f"xdotool failed: {result.stderr.strip()}")
    try:
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env,
                                capture_output=True, text=True, timeout=10)
        text = result.stdout if result.returncode == 0 else ""
    except subprocess.TimeoutExpired:
        # A busy client (a sanitizer build, a page being replaced) may not answer in time; the
        # caller reads again.
        text = ""
    return text


class WaylandLog:
    """The compositor's record of the protocol (weston's "proto" log scope): the toplevel
    windows that clients create and what they ask for them."""

    LINE = re.compile(r"\[proto\] client (\w+) rq (\w+)@(\d+)\.(\w+)\((.*)\)$")

    def __init__(self, path):
        self.path = path
        self._offset = 0
        self._partial = ""
        self._surfaces = {}  # (client, xdg_surface id) -> toplevel key
        self._toplevels = {}  # (client, xdg_toplevel id) -> properties
        self.order = []  # toplevel keys, oldest first

    def _read(self):
        if not os.path.exists(self.path):
            return
        with open(self.path, encoding="utf-8", errors="replace") as f:
            f.seek(self._offset)
            text = f.read()
            self._offset = f.tell()
        lines = (self._partial + text).split("\n")
        self._partial = lines.pop()
        for line in lines:
            m = self.LINE.search(line)
            if m:
                self._request(m.group(1), m.group(2), int(m.group(3)), m.group(4), m.group(5))

    def _request(self, client, interface, number, request, args):
        if interface == "xdg_surface" and request == "get_toplevel":
            key = (client, int(re.search(r"xdg_toplevel@(\d+)", args).group(1)), len(self.order))
            self._surfaces[(client, number)] = key
            self._toplevels[key[:2]] = {"key": key, "title": None, "app_id": None,
                                        "min_size": None, "geometry": None, "alive": True}
            self.order.append(key)
        elif interface == "xdg_surface" and request == "set_window_geometry":
            key = self._surfaces.get((client, number))
            if key and key[:2] in self._toplevels:
                self._toplevels[key[:2]]["geometry"] = tuple(int(v) for v in args.split(", "))
        elif interface == "xdg_toplevel" and (client, number) in self._toplevels:
            window = self._toplevels[(client, number)]
            if request == "set_title":
                window["title"] = json.loads(args)
            elif request == "set_app_id":
                window["app_id"] = json.loads(args)
            elif request == "set_min_size":
                window["min_size"] = tuple(int(v) for v in args.split(", "))
            elif request == "destroy":
                window["alive"] = False
                del self._toplevels[(client, number)]

    def windows(self):
        """The toplevels that are alive and have their size: each a dict of what the client
        last asked for (title, app_id, min_size, geometry as x, y, width, height)."""
        self._read()
        return [w for w in self._toplevels.values() if w["alive"] and w["geometry"]]

    def toplevels_made(self):
        """How many toplevels any client has created so far."""
        self._read()
        return len(self.order)


class Desktop:
    """A display server, private buses, private folders and the recorder; a context manager.
    `display` is "x11" (Xvfb) or "wayland" (headless weston). Without `protocol_log` weston
    records no client requests: cheaper, but no Wayland window can then be found by title."""

    def __init__(self, binary, display="x11", protocol_log=True):
        check(display in ("x11", "wayland"), f"unknown display {display!r}")
        self.binary = os.path.abspath(binary)
        self.kind = display
        self.protocol_log = protocol_log
        self._processes = []
        self._clients = []
        self._owners = {}  # Wayland toplevel -> Client
        self.site = None

    def __enter__(self):
        check_no_flatpak_info()
        self.dir = tempfile.mkdtemp(prefix="zelvara-e2e-")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start_bus(self, kind):
        os.makedirs(os.path.join(self.dir, f"{kind}-bus"))
        config = os.path.join(self.dir, f"{kind}-bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(kind=kind, dir=os.path.join(self.dir, f"{kind}-bus")))
        bus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + config,
                                "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self._processes.append(bus)
        address = bus.stdout.readline().strip()
        check(address.startswith("unix:"), f"the private {kind} bus did not report its address")
        return address

    def _start_x11(self):
        self.display = start_xvfb(self._processes, "-wr")
        return {"DISPLAY": self.display}

    def _start_wayland(self, runtime):
        config = os.path.join(self.dir, "weston.ini")
        with open(config, "w") as f:
            f.write(WESTON_INI)
        self.wayland_log = WaylandLog(os.path.join(self.dir, "weston.log"))
        self.display = "zelvara-e2e"
        # --debug admits the screenshooter; the proto scope records every client's requests.
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--width=1920",
             "--height=1200", "--socket=" + self.display, "--config=" + config, "--debug",
             "--logger-scopes=" + ("log,proto" if self.protocol_log else "log"),
             "--log=" + self.wayland_log.path],
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime,
                 "HOME": os.path.join(self.dir, "home")},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(weston)
        socket_path = os.path.join(runtime, self.display)

        def listening():
            check(weston.poll() is None, f"weston ended with {weston.returncode}")
            if not os.path.exists(socket_path):
                return False
            with socket.socket(socket.AF_UNIX) as s:
                try:
                    s.connect(socket_path)
                except OSError:
                    return False
            return True

        wait_for(listening, 30, "weston's socket")
        return {"WAYLAND_DISPLAY": self.display}

    def _start(self):
        for sub in ("home", "data/applications", "cache", "config", "runtime"):
            os.makedirs(os.path.join(self.dir, sub))
        runtime = os.path.join(self.dir, "runtime")
        os.chmod(runtime, 0o700)

        display_env = self._start_x11() if self.kind == "x11" else self._start_wayland(runtime)
        session_bus = self._start_bus("session")
        system_bus = self._start_bus("system")

        # GIO's network monitor asks NetworkManager when it runs; the stand-in makes the
        # network's state the test's to choose.
        self._network = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "network_manager.py"), system_bus, "online"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._processes.append(self._network)
        check(self._network.stdout.readline().strip() == "ready",
              "the NetworkManager stand-in did not start")

        # Host names resolve from /etc/hosts alone inside the client's namespace, so no name
        # that a test uses can reach a real resolver.
        self.nsswitch = os.path.join(self.dir, "nsswitch.conf")
        with open(NSSWITCH) as f:
            system = f.read()
        with open(self.nsswitch, "w") as f:
            f.write(re.sub(r"(?m)^hosts:.*$", "hosts: files", system))

        self.recorded_path = os.path.join(self.dir, "recorded.txt")
        recorder = os.path.join(self.dir, "record")
        with open(recorder, "w") as f:
            # The address, and the GTK_THEME the handler was started with.
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"${{GTK_THEME-unset}}\" >> '{self.recorded_path}.env'\n"
                    f"printf '%s\\n' \"$1\" >> '{self.recorded_path}'\n")
        os.chmod(recorder, 0o755)
        schemes = ["https", "http", "mailto", "tel"]
        with open(os.path.join(self.dir, "data/applications/zelvara-e2e-recorder.desktop"),
                  "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\nNoDisplay=true\nMimeType="
                    + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        with open(os.path.join(self.dir, "config/mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                f"x-scheme-handler/{s}=zelvara-e2e-recorder.desktop\n" for s in schemes))

        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            **display_env,
            "HOME": os.path.join(self.dir, "home"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "DBUS_SESSION_BUS_ADDRESS": session_bus,
            "DBUS_SYSTEM_BUS_ADDRESS": system_bus,
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
        }
        # A sanitizer build reads its options from the environment.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def set_network(self, state):
        """Has the NetworkManager stand-in report the network "online" or "offline"."""
        self._network.stdin.write(state + "\n")
        self._network.stdin.flush()
        check(self._network.stdout.readline().strip() == "done " + state,
              f"the NetworkManager stand-in did not switch to {state}")

    def start_accessibility(self):
        """Starts the accessibility bus, for clients launched with GTK_A11Y=atspi."""
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        self._processes.append(launcher)
        wait_for(lambda: "unix:" in self.x("xprop", "-root", "AT_SPI_BUS", check_rc=False), 10,
                 "the accessibility bus")

    def a11y(self, *args):
        """Runs a11y.py with this desktop's environment and returns its standard output."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y.py")
        # A widget can go while it is read; a second reading sees the window as it is now.
        for attempt in range(3):
            result = subprocess.run(["/usr/bin/python3", script, *args], env=self.env,
                                    capture_output=True, text=True, timeout=60)
            if result.returncode == 0:
                return result.stdout
            time.sleep(0.3)
        raise Failure(f"a11y.py {' '.join(args)}: {result.stderr.strip()}")

    def start_site(self, routes, port=0):
        self.site = Site(self.dir, routes, port)
        return self.site

    def x(self, *args, check_rc=True):
        """Runs an X tool on the test display and returns its standard output."""
        check(self.kind == "x11", f"{args[0]} needs X11")
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=30)
        if check_rc and result.returncode != 0:
            raise Failure(f"{args[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def launch(self, url, args=(), trusted=True, extra_env=None):
        """Starts the shipped binary unchanged, in a private mount namespace where host names
        resolve from /etc/hosts alone. With `trusted`, the test CA is part of the system bundle
        there."""
        env = dict(self.env, **TEST_RENDERING)
        if url is not None:
            env["ZELVARA_URL"] = url
        env.update(extra_env or {})
        if "LANGUAGE" in (extra_env or {}) and "LANG" not in extra_env:
            env["LANG"] = language_locale(extra_env["LANGUAGE"]) or env["LANG"]
        if trusted:
            check(self.site is not None, "no site to trust")
        bundle = self.site.bundle if trusted else ""
        command = ["unshare", "-m", "sh", "-c",
                   'mount --bind "$1" "$2" && { [ -z "$3" ] || mount --bind "$3" "$4"; } '
                   '&& shift 4 && exec "$@"', "sh",
                   self.nsswitch, NSSWITCH, bundle, SYSTEM_BUNDLE, self.binary, *args]
        stderr_path = os.path.join(self.dir, f"stderr-{len(self._clients)}.txt")
        with open(stderr_path, "wb") as err:
            # A desktop starts programs in the home folder, where files they save by default go.
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err,
                                       start_new_session=True, cwd=env["HOME"])
        client = Client(process, stderr_path)
        self._clients.append(client)
        return client

    def windows(self, name="^Zelvara$"):
        """X11: the ids of the mapped windows with that name. Wayland: the live toplevels with
        that title, as WaylandLog describes them."""
        if self.kind == "wayland":
            return [w for w in self.wayland_log.windows() if re.search(name, w["title"] or "")
                    and self._toplevel_owner(w["key"]).process.poll() is None]
        out = self.x("xdotool", "search", "--onlyvisible", "--name", name, check_rc=False)
        return [int(w) for w in out.split()]

    def _toplevel_owner(self, key):
        """The client that made a toplevel. The compositor's log names no process and keeps
        the toplevels of a killed client, so each new toplevel goes to the first running client
        without one (clients are launched one by one and make one window each)."""
        if key not in self._owners:
            running = [c for c in self._clients if c.process.poll() is None]
            owned = set(map(id, self._owners.values()))
            free = [c for c in running if id(c) not in owned]
            check(free or running, "a window that no running client made")
            self._owners[key] = (free or running)[0]
        return self._owners[key]

    def wait_window(self, count=1, timeout=30):
        return wait_for(lambda: (lambda w: w if len(w) >= count else None)(self.windows()),
                        timeout, f"{count} mapped window(s) named Zelvara")

    def screenshot(self, window=None):
        """The screen, or the window, as (width, height, RGB bytes). Under Wayland the window
        is found on the screen as the light area on the compositor's grey background."""
        if self.kind == "x11":
            return x11_screenshot(self.env, window)
        shots = tempfile.mkdtemp(dir=self.dir)
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=shots,
                       capture_output=True, timeout=30, check=True)
        [name] = os.listdir(shots)
        ppm = subprocess.run(["convert", os.path.join(shots, name), "-depth", "8", "ppm:-"],
                             capture_output=True, timeout=30, check=True).stdout
        shutil.rmtree(shots)
        shot = _read_ppm(ppm)
        if window is not None:
            shot = _crop_to_light_area(shot)
        return shot

    def save_artifact(self, name, window=None):
        """Keeps a screenshot as a PNG among the run's artifacts; returns its path or None."""
        if not ARTIFACTS:
            return None
        os.makedirs(ARTIFACTS, exist_ok=True)
        width, height, rgb = self.screenshot(window)
        path = os.path.join(ARTIFACTS, name)
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-", path],
                       input=rgb, capture_output=True, timeout=30, check=True)
        return path

    def page_text(self, window):
        """X11: the text of the page in the window as a user would copy it (see x11_page_text)."""
        check(self.kind == "x11", "reading a page's text needs X11")
        return x11_page_text(self.env, window)

    def recorded(self):
        if not os.path.exists(self.recorded_path):
            return []
        with open(self.recorded_path) as f:
            return f.read().splitlines()

    def recorded_themes(self):
        if not os.path.exists(self.recorded_path + ".env"):
            return []
        with open(self.recorded_path + ".env") as f:
            return f.read().splitlines()

    def close_window(self, window):
        """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
        check(self.kind == "x11", "closing a window from outside needs X11")
        x11.send_delete(self.display, window)

    def __exit__(self, *exc):
        for client in self._clients:
            client.kill()
        if self.site is not None:
            self.site.close()
        for p in reversed(self._processes):
            if p.poll() is None:
                # A process that started its own session (the accessibility bus launcher and
                # its bus) goes with its children.
                with contextlib.suppress(ProcessLookupError, PermissionError):
                    if os.getpgid(p.pid) == p.pid:
                        os.killpg(p.pid, signal.SIGTERM)
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if os.environ.get("ZELVARA_E2E_KEEP"):
            print(f"kept {self.dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        check_no_flatpak_info()
        return False


class MapWatcher:
    """Records every window mapped on the display (xev on the root's substructure)."""

    def __init__(self, desktop):
        self.path = os.path.join(desktop.dir, f"xev-{time.monotonic_ns()}.txt")
        self._out = open(self.path, "w")
        self.process = subprocess.Popen(["xev", "-root", "-event", "substructure"],
                                        env=desktop.env, stdout=self._out,
                                        stderr=subprocess.DEVNULL)
        time.sleep(0.3)

    def maps(self):
        with open(self.path) as f:
            return len(re.findall(r"^MapNotify event", f.read(), re.M))

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self._out.close()


import x11  # noqa: E402  (sibling module; imported last to keep the harness readable)
