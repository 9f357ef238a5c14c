"""A hermetic desktop for real-window tests of the shipped binary.

Each session gets its own Xvfb display, a private D-Bus daemon without activatable services,
private HOME and XDG folders, a recorder registered as the default handler for web, mail and
telephone addresses, and a local HTTPS site whose certificate is trusted only inside a private
mount namespace around the client. Nothing here touches the internet or the host's settings.
"""

import contextlib
import http.server
import json
import os
import queue
import re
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
    https://localhost:PORT (the app host) and as https://127.0.0.1:PORT (another host); pages
    POST what they see to /report."""

    # The names the site's certificate is valid for.
    subject_alt_names = "DNS:localhost,IP:127.0.0.1"

    def __init__(self, workdir, routes):
        self.routes = routes  # path -> callable(handler, query) -> (status, headers, body)
        self.reports = queue.Queue()
        self.requests = []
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
                self._answer(*route(self, urllib.parse.parse_qs(parts.query)))

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if self.path == "/report":
                    with contextlib.suppress(ValueError):
                        site.reports.put(json.loads(body))
                self._answer(204, {}, b"")

            def do_OPTIONS(self):
                self._answer(204, {}, b"")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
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


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Desktop:
    """Xvfb, a private bus, private folders and the recorder; a context manager."""

    def __init__(self, binary):
        self.binary = binary
        self._processes = []
        self._clients = []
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

    def _start(self):
        for sub in ("home", "data/applications", "cache", "config", "runtime", "bus"):
            os.makedirs(os.path.join(self.dir, sub))
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)

        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten",
             "tcp", "-noreset", "-wr"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self._processes.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        check(number.isdigit(), "Xvfb did not report a display number")
        self.display = ":" + number

        bus_config = os.path.join(self.dir, "bus.conf")
        with open(bus_config, "w") as f:
            f.write(BUS_CONFIG.format(dir=os.path.join(self.dir, "bus")))
        bus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + bus_config,
                                "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self._processes.append(bus)
        address = bus.stdout.readline().strip()
        check(address.startswith("unix:"), "the private bus did not report its address")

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
            "DISPLAY": self.display,
            "HOME": os.path.join(self.dir, "home"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "runtime"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "DBUS_SESSION_BUS_ADDRESS": address,
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
        }
        # A sanitizer build reads its options from the environment.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def start_site(self, routes):
        self.site = Site(self.dir, routes)
        return self.site

    def x(self, *args, check_rc=True):
        """Runs an X tool on the test display and returns its standard output."""
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=30)
        if check_rc and result.returncode != 0:
            raise Failure(f"{args[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def launch(self, url, args=(), trusted=True, extra_env=None):
        """Starts the shipped binary unchanged. With `trusted`, it runs in a private mount
        namespace where the test CA is part of the system bundle."""
        env = dict(self.env, **TEST_RENDERING)
        if url is not None:
            env["ZELVARA_URL"] = url
        env.update(extra_env or {})
        if trusted:
            check(self.site is not None, "no site to trust")
            command = ["unshare", "-m", "sh", "-c",
                       'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh",
                       self.site.bundle, SYSTEM_BUNDLE, self.binary, *args]
        else:
            command = [self.binary, *args]
        stderr_path = os.path.join(self.dir, f"stderr-{len(self._clients)}.txt")
        with open(stderr_path, "wb") as err:
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err,
                                       start_new_session=True)
        client = Client(process, stderr_path)
        self._clients.append(client)
        return client

    def windows(self, name="^Zelvara$"):
        out = self.x("xdotool", "search", "--onlyvisible", "--name", name, check_rc=False)
        return [int(w) for w in out.split()]

    def wait_window(self, count=1, timeout=30):
        return wait_for(lambda: (lambda w: w if len(w) >= count else None)(self.windows()),
                        timeout, f"{count} mapped window(s) named Zelvara")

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
        x11.send_delete(self.display, window)

    def __exit__(self, *exc):
        for client in self._clients:
            client.kill()
        if self.site is not None:
            self.site.close()
        for p in reversed(self._processes):
            if p.poll() is None:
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
