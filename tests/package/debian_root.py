"""Clean Debian roots for the tests that need a release of their own (the Debian package's
test, the build on Debian 13).

A bare root of a release (debootstrap, minbase, from Debian's archive as this machine's own apt
sources name it: scripts/debian-mirror) is made once per machine and kept as a tarball in
ZELVARA_TEST_CACHE (default /var/cache/zelvara-tests), outside the source tree, so the next run
starts from it; downloaded packages are kept there too, one folder a release. Every file in the
cache that runs share has a lock beside it, always taken alone or in the order bare root, then
download cache, so tests that share a release take turns instead of waiting on each other.

Callers run in private mount and PID namespaces (in_private_namespaces), so the roots' mounts
and processes vanish with them, whatever happens.
"""

import contextlib
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import check  # noqa: E402

MIRROR_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "debian-mirror")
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

    @contextlib.contextmanager
    def archives_lock(self):
        """The download cache is shared with other roots of the release on the machine, and apt
        gives up at once when another apt holds it: they take turns."""
        with open(self.archives + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            yield

    def apt(self, *args):
        with self.archives_lock():
            # Retries cover a mirror that drops a connection now and then.
            result = self.run("apt-get", "-q", "-y", "-o", "Acquire::Retries=3", *args,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              check=False)
            check(result.returncode == 0,
                  f"apt-get {' '.join(args)}: status {result.returncode}\n{result.stderr}")

    def bind(self, source, target):
        """Mounts the host's folder `source` at `target` inside the root."""
        os.makedirs(self.join(target), exist_ok=True)
        run("mount", "--bind", source, self.join(target))

    def unmount(self):
        """Unmounts everything mounted in the root, which is then a plain folder again."""
        run("umount", "--recursive", self.path)


def in_private_namespaces(argv):
    """Runs argv in new private mount and PID namespaces: its mounts vanish with it, and so does
    every process it started, even after a failure. Returns its exit status."""
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                           "--kill-child", *argv]).returncode


def main():
    """Makes the bare roots of the releases named on the command line where the cache lacks
    them, so that a run can start them early, beside work that needs no network."""
    if len(sys.argv) > 1 and sys.argv[1] == "--inner":
        for release in sys.argv[2:]:
            base_tarball(release)
        return 0
    if len(sys.argv) < 2:
        sys.exit("usage: debian_root.py RELEASE...")
    return in_private_namespaces([sys.executable, os.path.abspath(__file__), "--inner",
                                  *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
