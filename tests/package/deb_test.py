#!/usr/bin/python3
"""The Debian package on a clean Debian release, as a user would meet it.

Usage: deb_test.py RELEASE PACKAGE.deb VERSION WORK_DIR

RELEASE is a Debian code name (bookworm, trixie). The same package is tested on each.

1. A bare root of RELEASE (debootstrap, minbase, from Debian's archive as this machine's own apt
   sources name it: scripts/debian-mirror). Its tarball is kept in ZELVARA_TEST_CACHE (default
   /var/cache/zelvara-tests), outside the source tree, so the next run on the machine starts
   from it; downloaded packages are kept there too.
2. `apt-get install ./PACKAGE.deb` in the root, without recommended packages: the declared
   dependencies alone must bring every library the binary needs.
3. In the root, under its own Xvfb and a private session bus (both installed by this test, not
   by the package): /usr/bin/zelvara-desktop shows the start-up page (the real-window tests'
   own check of it), reaches a local HTTPS site whose certificate the root trusts, and exits 0
   when its window is closed; with LANGUAGE=ru and a site that refuses the connection, the error
   page reads exactly as the installed Russian catalog says; a bad ZELVARA_URL ends with status
   101 and the exact report.
4. The installed desktop entry and metainfo pass desktop-file-validate and appstreamcli.
5. `apt-get remove` leaves none of the package's paths, except directories other installed
   packages own.

The test runs in private mount and PID namespaces, so nothing stays mounted or running on the
host, whatever happens.
"""

import contextlib
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
import recovery  # noqa: E402
from harness import Failure, check, wait_for  # noqa: E402
from screen import startup_page_on_screen  # noqa: E402

MIRROR_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "debian-mirror")
PREFIX = "Failed to setup app: error encountered during setup hook: "
HTTPS_ONLY = "ZELVARA_URL must be HTTPS (HTTP is allowed only for localhost in debug builds)"
BUNDLE = "etc/ssl/certs/ca-certificates.crt"
TOOLS = ["xvfb", "dbus-daemon"]
CACHE = os.environ.get("ZELVARA_TEST_CACHE", "/var/cache/zelvara-tests")

started = time.monotonic()


def step(text):
    print(f"[{time.monotonic() - started:6.1f} s] {text}", flush=True)


def run(*args, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(list(args), **kwargs)


def mirror(kind):
    """Debian's archive ("archive") or its security archive ("security") as this machine's apt
    sources name them; None when the machine has no such source."""
    result = run(MIRROR_SCRIPT, kind, capture_output=True, text=True, check=False)
    return result.stdout.strip() if result.returncode == 0 else None


def sources(release):
    """The root's apt sources: the release with its updates, and its security updates when the
    machine knows where they are."""
    archive = mirror("archive")
    check(archive is not None, "this machine's apt sources name no Debian archive")
    entry = ("Types: deb\nURIs: {}\nSuites: {}\nComponents: main\n"
             "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")
    text = entry.format(archive, f"{release} {release}-updates")
    security = mirror("security")
    if security is not None:
        text += "\n" + entry.format(security, f"{release}-security")
    return text


def base_tarball(release):
    """The bare root of the release as a tarball, made once per machine."""
    os.makedirs(CACHE, exist_ok=True)
    path = os.path.join(CACHE, f"{release}-minbase.tar")
    with open(os.path.join(CACHE, f"{release}-minbase.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(path):
            step(f"reusing {path}")
            return path
        archive = mirror("archive")
        check(archive is not None, "this machine's apt sources name no Debian archive")
        step(f"debootstrap {release} from {archive} into a new root for {path}")
        tmp = tempfile.mkdtemp(dir=CACHE, prefix="debootstrap-")
        try:
            # In memory: dpkg inside debootstrap syncs every file it writes, which a disk
            # makes slow and a throw-away file system makes free. The bare root is ~250 MB.
            run("mount", "-t", "tmpfs", "-o", "size=1g,mode=0755", "tmpfs", tmp)
            root = os.path.join(tmp, "root")
            run("debootstrap", "--variant=minbase", release, root, archive,
                stdout=subprocess.DEVNULL)
            run("tar", "--numeric-owner", "-C", root, "-cf", path + ".partial", ".")
            os.rename(path + ".partial", path)
        finally:
            run("umount", tmp, check=False)
            os.rmdir(tmp)
        return path


class Root:
    """An extracted root with /proc, /sys and /dev, commands run in it by chroot."""

    def __init__(self, tarball, release, work_dir):
        self.path = tempfile.mkdtemp(dir=work_dir, prefix="root-")
        run("tar", "--numeric-owner", "-C", self.path, "-xf", tarball)
        with open(self.join("etc/apt/sources.list.d/debian.sources"), "w") as f:
            f.write(sources(release))
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.join("etc/apt/sources.list"))
        shutil.copyfile("/etc/resolv.conf", self.join("etc/resolv.conf"))
        # No service may start inside the root while packages are installed.
        with open(self.join("usr/sbin/policy-rc.d"), "w") as f:
            f.write("#!/bin/sh\nexit 101\n")
        os.chmod(self.join("usr/sbin/policy-rc.d"), 0o755)
        # dpkg may skip its fsync calls in a root that is thrown away, and man-db need not
        # index the manual pages of every package installed.
        with open(self.join("etc/dpkg/dpkg.cfg.d/zelvara-test-unsafe-io"), "w") as f:
            f.write("force-unsafe-io\n")
        self.run("sh", "-c", "echo 'man-db man-db/auto-update boolean false' | "
                 "debconf-set-selections")
        # The root is a mount point of its own, as a real root file system is: the web
        # engine's sandbox (bubblewrap) remounts / and cannot when / is a plain directory.
        run("mount", "--bind", self.path, self.path)
        for source, target, kind in (("proc", "proc", "proc"), ("sysfs", "sys", "sysfs")):
            run("mount", "-t", kind, source, self.join(target))
        run("mount", "--rbind", "/dev", self.join("dev"))
        # One download cache a release: apt's autoclean drops what its own release lacks.
        self.archives = os.path.join(CACHE, f"apt-archives-{release}")
        archives = self.archives
        os.makedirs(os.path.join(archives, "partial"), exist_ok=True)
        run("mount", "--bind", archives, self.join("var/cache/apt/archives"))

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def command(self, *args, env=None):
        base = ["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
                "DEBIAN_FRONTEND=noninteractive"]
        base += [f"{k}={v}" for k, v in (env or {}).items()]
        return ["chroot", self.path] + base + list(args)

    def run(self, *args, env=None, **kwargs):
        return run(*self.command(*args, env=env), **kwargs)

    def output(self, *args):
        return self.run(*args, capture_output=True, text=True).stdout

    def apt(self, *args):
        # The download cache is shared with other runs of this test on the machine, and apt
        # gives up at once when another apt holds it: they take turns.
        with open(self.archives + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            # Retries cover a mirror that drops a connection now and then.
            result = self.run("apt-get", "-q", "-y", "-o", "Acquire::Retries=3", *args,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              check=False)
            check(result.returncode == 0,
                  f"apt-get {' '.join(args)}: status {result.returncode}\n{result.stderr}")


def install_package(root, deb):
    step("apt-get update")
    root.apt("update")
    name = os.path.basename(deb)
    shutil.copyfile(deb, root.join("tmp", name))
    step(f"apt-get install ./{name}")
    before = set(root.output("dpkg-query", "-W", "-f", "${Package}\n").split())
    root.apt("install", "--no-install-recommends", f"/tmp/{name}")
    after = set(root.output("dpkg-query", "-W", "-f", "${Package}\n").split())
    # The shared download cache keeps only what the registry still serves.
    root.apt("autoclean")
    step(f"{len(after - before)} packages installed, the package among them")
    check("zelvara-desktop" in after, "the package is not installed")
    # Every library the binary needs came with the dependencies.
    ldd = root.output("ldd", "/usr/bin/zelvara-desktop")
    check("not found" not in ldd, f"libraries missing in the root:\n{ldd}")
    paths = [p for p in root.output("dpkg", "-L", "zelvara-desktop").splitlines()
             if p and p != "/."]
    for path in paths:
        check(os.path.lexists(root.join(path.lstrip("/"))), f"{path} is listed but absent")
    return paths


def check_desktop_files(root, paths):
    entries = [p for p in paths if p.startswith("/usr/share/applications/")]
    metainfo = [p for p in paths if p.startswith("/usr/share/metainfo/")]
    check(len(entries) == 1 and len(metainfo) == 1, f"desktop entry/metainfo: {paths}")
    # The host's validators read the files that the package put into the root.
    result = run("desktop-file-validate", root.join(entries[0].lstrip("/")),
                 capture_output=True, text=True, check=False)
    check(result.returncode == 0 and "error" not in result.stdout
          and "warning" not in result.stdout, f"desktop-file-validate: {result.stdout}")
    result = run("appstreamcli", "validate", "--no-net", "--strict",
                 root.join(metainfo[0].lstrip("/")), capture_output=True, text=True, check=False)
    check(result.returncode == 0, f"appstreamcli validate: {result.stdout}{result.stderr}")


class Session:
    """Xvfb and a private session bus inside the root; the client started there. Its screen
    and page text are read as the real-window tests read theirs."""

    kind = "x11"

    def __init__(self, root, shots):
        self.root = root
        self.shots = shots
        self.processes = []
        self.dir = "/tmp/zelvara-session"
        host_dir = root.join(self.dir.lstrip("/"))
        for sub in ("home", "data", "cache", "config", "runtime", "bus"):
            os.makedirs(os.path.join(host_dir, sub))
        os.chmod(os.path.join(host_dir, "runtime"), 0o700)

        self.display = harness.start_xvfb(self.processes, wrap=lambda argv: root.command(*argv))

        with open(os.path.join(host_dir, "bus.conf"), "w") as f:
            f.write(harness.BUS_CONFIG.format(kind="session", dir=f"{self.dir}/bus"))
        bus = subprocess.Popen(
            root.command("dbus-daemon", "--nofork", f"--config-file={self.dir}/bus.conf",
                         "--print-address=1"),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(bus)
        address = bus.stdout.readline().strip()
        check(address.startswith("unix:"), "the private bus did not report its address")

        self.env = {
            "DISPLAY": self.display, "HOME": f"{self.dir}/home",
            "XDG_DATA_HOME": f"{self.dir}/data", "XDG_CACHE_HOME": f"{self.dir}/cache",
            "XDG_CONFIG_HOME": f"{self.dir}/config", "XDG_RUNTIME_DIR": f"{self.dir}/runtime",
            "DBUS_SESSION_BUS_ADDRESS": address, "GTK_A11Y": "none", "NO_AT_BRIDGE": "1",
            **harness.TEST_RENDERING,
        }
        # Host tools (xdotool, import) reach the root's X server through its abstract socket.
        self.host_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                         "DISPLAY": self.display}

    def launch(self, url, stderr_path, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        if url is not None:
            env["ZELVARA_URL"] = url
        with open(stderr_path, "wb") as err:
            process = subprocess.Popen(self.root.command("/usr/bin/zelvara-desktop", env=env),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=err, start_new_session=True)
        self.processes.append(process)
        return process

    def x(self, *args):
        return subprocess.run(list(args), env=self.host_env, capture_output=True, text=True,
                              timeout=30).stdout

    def windows(self):
        return [int(w) for w in
                self.x("xdotool", "search", "--onlyvisible", "--name", "^Zelvara$").split()]

    def wait_window(self, client, err_path):
        try:
            return wait_for(lambda: (self.windows() or [None])[0], 60, "the window named Zelvara")
        except Failure as failure:
            err = open(err_path, errors="replace").read()
            raise Failure(f"{failure}; status {client.poll()}, stderr: {err}")

    def screenshot(self, window):
        return harness.x11_screenshot(self.host_env, window)

    def page_text(self, window):
        return harness.x11_page_text(self.host_env, window)

    def keep_screenshot(self, window, name):
        subprocess.run(["import", "-window", str(window), os.path.join(self.shots, name)],
                       env=self.host_env, timeout=30, check=False)

    def close_window(self, client, window, err_path, what):
        """Closes the window as a window manager would; the client must then exit with 0."""
        harness.x11.send_delete(self.display, window)
        try:
            rc = client.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure(f"{what}: the client did not exit after its window was closed")
        err = open(err_path, errors="replace").read()
        check(rc == 0, f"{what}: closing the window ended with {rc}; stderr: {err}")

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


SITE_PAGE = """<!doctype html><html><head><meta charset=utf-8><title>site</title><script>
addEventListener('load', () => fetch('/report', {method: 'POST', keepalive: true,
  body: JSON.stringify({href: location.href, version: window.__ZELVARA_DESKTOP_VERSION__,
                        platform: window.__ZELVARA_DESKTOP_PLATFORM__})}));
</script></head><body><h1>Zelvara test site</h1></body></html>"""


def run_client(root, work, version):
    shots = os.path.join(work, "shots")
    os.makedirs(shots)
    session = Session(root, shots)
    try:
        seen = threading.Event()
        first = {"held": False}

        def home(handler, query):
            # The site answers only once the start-up page has been seen on screen.
            if not first["held"]:
                first["held"] = True
                seen.wait(60)
            return 200, {"Content-Type": "text/html; charset=utf-8"}, SITE_PAGE

        site = harness.Site(work, {"/": home})
        try:
            # The root's trust store plus the test CA, mounted over the root's bundle (this
            # process's mounts are private).
            bundle = root.join(BUNDLE)
            os.makedirs(os.path.dirname(bundle), exist_ok=True)
            original = open(bundle, "rb").read() if os.path.exists(bundle) else b""
            if not os.path.exists(bundle):
                open(bundle, "wb").close()
            trusted = os.path.join(work, "bundle.crt")
            with open(trusted, "wb") as f:
                f.write(original + b"\n" + open(site.ca_cert, "rb").read())
            run("mount", "--bind", trusted, bundle)

            step("starting /usr/bin/zelvara-desktop in the root")
            err_path = os.path.join(work, "client.err")
            client = session.launch(site.app, err_path)
            window = session.wait_window(client, err_path)
            try:
                # While the site holds its answer, the window can only show the start-up page.
                wait_for(lambda: startup_page_on_screen(session, window), 30,
                         "the start-up page's monogram on its light background")
                session.keep_screenshot(window, "startup-page.png")
            finally:
                seen.set()
            report = site.next_report(lambda r: "href" in r, 60, "the site's page in the window")
            check(report == {"href": site.app + "/", "version": version, "platform": "linux"},
                  f"the site's page saw {report}")
            session.close_window(client, window, err_path, "the site")
            step("the start-up page, the site and a clean exit: seen")
        finally:
            site.close()

        # Nothing listens at the site's address any more: the connection is refused, and the
        # error page says so in the language the installed catalog gives it.
        address = site.app + "/"
        err_path = os.path.join(work, "refused.err")
        client = session.launch(address, err_path, {"LANGUAGE": "ru"})
        window = session.wait_window(client, err_path)
        recovery.wait_error_page(session, window, recovery.refused_page_ru(address),
                                 "the error page for a refused connection, in Russian")
        session.keep_screenshot(window, "error-page-refused-ru.png")
        session.close_window(client, window, err_path, "the error page")
        step("the error page for a refused connection, in Russian: seen")

        for value, message in (("http://app.zelvara.com/", HTTPS_ONLY),
                               ("", "relative URL without a base")):
            err_path = os.path.join(work, "bad.err")
            client = session.launch(value, err_path)
            try:
                rc = client.wait(60)
            except subprocess.TimeoutExpired:
                raise Failure(f"ZELVARA_URL={value!r}: the client did not exit")
            lines = open(err_path, errors="replace").read().splitlines()
            check(rc == 101, f"ZELVARA_URL={value!r}: exit status {rc}, expected 101")
            check(lines == [PREFIX + message],
                  f"ZELVARA_URL={value!r}: standard error {lines}, expected {[PREFIX + message]}")
        check(session.windows() == [], "a bad ZELVARA_URL left a window")
        step("bad ZELVARA_URL values: 101 and the exact report")
    finally:
        session.close()


def remove_package(root, paths):
    step("apt-get remove zelvara-desktop")
    root.apt("remove", "zelvara-desktop")
    status = root.run("dpkg-query", "-W", "-f", "${db:Status-Status}", "zelvara-desktop",
                      capture_output=True, text=True, check=False).stdout
    # The package has no configuration files, so nothing of it may stay registered either.
    check(status in ("", "not-installed"), f"package status after removal: {status!r}")
    left = []
    for path in paths:
        if not os.path.lexists(root.join(path.lstrip("/"))):
            continue
        owners = root.run("dpkg-query", "-S", path, capture_output=True, text=True,
                          check=False).stdout
        shared = os.path.isdir(root.join(path.lstrip("/"))) and owners.strip() != ""
        if not shared:
            left.append(path)
    check(not left, f"left behind by apt-get remove: {left}")
    step(f"removed: none of {len(paths)} paths left but shared directories")


def inner(release, deb, version, work_dir):
    tarball = base_tarball(release)
    try:
        root = Root(tarball, release, work_dir)
        paths = install_package(root, deb)
        check_desktop_files(root, paths)
        step("installing the test's own tools: " + " ".join(TOOLS))
        root.apt("install", "--no-install-recommends", *TOOLS)
        work = tempfile.mkdtemp(dir=work_dir, prefix="session-")
        run_client(root, work, version)
        remove_package(root, paths)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("PASS")
    return 0


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--inner":
        return inner(*sys.argv[2:])
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    release, deb, version, work_dir = sys.argv[1:]
    deb, work_dir = os.path.abspath(deb), os.path.abspath(work_dir)
    if os.path.exists(work_dir):
        shutil.rmtree(work_dir)
    os.makedirs(work_dir)
    # The test runs in private mount and PID namespaces: its mounts vanish with it, and so
    # does every process it started, even after a failure. The root is deleted from out here,
    # where nothing is mounted in it.
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                             "--kill-child", sys.executable, os.path.abspath(__file__), "--inner",
                             release, deb, version, work_dir])
    # The screenshots stay beside the work folder.
    artifacts = os.path.join(os.path.dirname(work_dir), "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    for shots in glob.glob(os.path.join(work_dir, "session-*", "shots")):
        for name in os.listdir(shots):
            shutil.copyfile(os.path.join(shots, name),
                            os.path.join(artifacts, f"deb-{release}-{name}"))
    if not os.environ.get("ZELVARA_TEST_KEEP"):
        shutil.rmtree(work_dir, ignore_errors=True)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
