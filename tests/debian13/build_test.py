#!/usr/bin/python3
"""The Linux client built from these sources on a clean Debian 13, and tested there.

Usage: build_test.py root|build SOURCE_DIR WORK_DIR

"root" makes the prepared root of step 1 only (when the cache lacks it); "build" does it all.
ZELVARA_DEBIAN_RELEASE=bookworm does the same on a clean Debian 12, with its Node.js 18 and
npm for the browser tests (by hand; the test label runs Debian 13).

1. A clean Debian 13 (trixie) root, from the bare root that the Debian package's test makes
   too (debian_root), with what `scripts/setup linux` installs there. That prepared root is kept
   as a tarball in the test cache, named after a digest of scripts/setup and made again when the
   script changes, so each run on a machine after the first starts from it.
2. The sources as they are in SOURCE_DIR (the files git knows, edits included) copied into the
   root; `scripts/setup linux` run there (it finds its packages installed and runs npm ci, with
   the host's npm registry and CA bundle); every package name of `scripts/setup` (all of them,
   not only the Linux ones) must resolve in the release's archive.
3. `cmake --preset default` and a build with the release's GCC, GTK and WebKitGTK, warnings
   as errors (the preset's own setting). ccache and npm keep their caches in the test cache.
4. There: the unit tests, the browser tests on the release's Node.js and npm, and the
   real-window scenarios of the start-up window, navigation and the error page under Xvfb.

Everything runs in private mount and PID namespaces; the root is deleted afterwards.
"""

import fcntl
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "package"))
from debian_root import CACHE, Root, base_tarball, in_private_namespaces, run, step  # noqa: E402
from harness import Failure, check  # noqa: E402

RELEASE = os.environ.get("ZELVARA_DEBIAN_RELEASE", "trixie")
if RELEASE not in ("bookworm", "trixie"):
    sys.exit(f"ZELVARA_DEBIAN_RELEASE: bookworm or trixie, not {RELEASE!r}")
SOURCE = "/src"
HOST_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
ROOT_BUNDLE = "/usr/local/share/zelvara-test-host-ca.crt"
E2E = ["startup_window", "navigation", "error_page"]


def npm_registry():
    """The registry this machine's npm uses: the root's npm fetches from it too."""
    result = run("npm", "config", "get", "registry", capture_output=True, text=True, check=False)
    registry = result.stdout.strip()
    check(result.returncode == 0 and registry.startswith("http"),
          f"npm config get registry: {result.stdout}{result.stderr}")
    return registry


def copy_sources(source_dir, root):
    """The files git knows in source_dir (tracked and new, as they are on disk now)."""
    target = root.join(SOURCE.lstrip("/"))
    os.makedirs(target)
    files = run("git", "-C", source_dir, "ls-files", "-z", "--cached", "--others",
                "--exclude-standard", capture_output=True).stdout
    # A file deleted but not yet committed is still listed; tar skips it.
    with tempfile.NamedTemporaryFile() as listing:
        listing.write(files)
        listing.flush()
        packed = subprocess.Popen(["tar", "-C", source_dir, "--null", "-T", listing.name,
                                   "--ignore-failed-read", "-cf", "-"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        run("tar", "-C", target, "-xf", "-", stdin=packed.stdout)
        packed.wait()


def persistent(name):
    path = os.path.join(CACHE, f"{name}-{RELEASE}")
    os.makedirs(path, exist_ok=True)
    return path


class Build:
    """A root with the sources and the shared caches mounted, and the environment of the
    commands run in it."""

    def __init__(self, tarball, source_dir, work_dir, registry):
        self.root = Root(tarball, RELEASE, work_dir)
        copy_sources(source_dir, self.root)
        self.root.bind(persistent("npm-cache"), "root/.npm")
        self.root.bind(persistent("ccache"), "var/cache/ccache")
        # The host's CA bundle for npm: the registry may sit behind a CA that only the host
        # trusts.
        shutil.copyfile(HOST_BUNDLE, self.root.join(ROOT_BUNDLE.lstrip("/")))
        self.env = {
            "HOME": "/root", "npm_config_registry": registry,
            "npm_config_cafile": ROOT_BUNDLE, "npm_config_update_notifier": "false",
            "CCACHE_DIR": "/var/cache/ccache", "CCACHE_BASEDIR": SOURCE,
            "CCACHE_MAXSIZE": "2G",
        }

    def run(self, *args, **kwargs):
        return self.root.run("sh", "-c", 'cd "$0" && exec "$@"', SOURCE, *args, env=self.env,
                             **kwargs)

    def must(self, what, *args):
        result = self.run(*args, check=False)
        check(result.returncode == 0, f"{what}: status {result.returncode}")

    def setup(self):
        self.must("scripts/setup linux", "scripts/setup", "linux")


def setup_digest(source_dir):
    with open(os.path.join(source_dir, "scripts", "setup"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def prepared_tarball(source_dir, work_dir, registry):
    """The release's root after `scripts/setup linux`, made once per version of the script."""
    path = os.path.join(CACHE, f"{RELEASE}-linux-{setup_digest(source_dir)}.tar")
    with open(os.path.join(CACHE, f"{RELEASE}-linux.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(path):
            step(f"reusing {path}")
            return path
        base = base_tarball(RELEASE)
        step(f"scripts/setup linux in a new root for {path}")
        build = Build(base, source_dir, work_dir, registry)
        # Its apt runs in the release's shared download cache.
        with build.root.archives_lock():
            build.setup()
        build.root.unmount()
        shutil.rmtree(build.root.join(SOURCE.lstrip("/")))
        os.remove(build.root.join(ROOT_BUNDLE.lstrip("/")))
        run("tar", "--numeric-owner", "-C", build.root.path, "-cf", path + ".partial", ".")
        os.rename(path + ".partial", path)
        shutil.rmtree(build.root.path)
        # Roots of earlier versions of the script are of no further use.
        for old in glob.glob(os.path.join(CACHE, f"{RELEASE}-linux-*.tar")):
            if old != path:
                os.remove(old)
        return path


def inner(what, source_dir, work_dir):
    try:
        registry = npm_registry()
        tarball = prepared_tarball(source_dir, work_dir, registry)
        if what == "root":
            print("PASS")
            return 0
        build = Build(tarball, source_dir, work_dir, registry)
        step("scripts/setup linux")
        build.setup()
        # The whole of scripts/setup installs on this release: every name it gives resolves.
        names = build.root.output(f"{SOURCE}/scripts/setup", "--list", "all").split()
        check("libwebkitgtk-6.0-dev" in names, f"scripts/setup --list all: {names}")
        step(f"apt-get install --simulate: the {len(names)} packages of scripts/setup")
        build.root.apt("install", "--simulate", "--no-install-recommends", *names)
        versions = build.root.output("sh", "-c", "gcc -dumpfullversion; pkg-config "
                                     "--modversion gtk4 webkitgtk-6.0; node --version")
        step("GCC, GTK, WebKitGTK, Node.js: " + ", ".join(versions.split()))
        jobs = os.environ.get("ZELVARA_JOBS") or str(os.cpu_count() or 2)
        step("cmake --preset default")
        build.must("cmake --preset default", "cmake", "--preset", "default")
        step(f"cmake --build --preset default -j {jobs}")
        build.must("the build", "cmake", "--build", "--preset", "default", "-j", jobs)
        ctest = ["ctest", "--test-dir", "build/default", "--output-on-failure"]
        step("unit tests")
        build.must("the unit tests", *ctest, "-j", jobs, "-L", "unit")
        step("browser tests")
        build.must("the browser tests", *ctest, "-L", "web")
        step("real-window tests: " + ", ".join(E2E))
        build.must("the real-window tests", *ctest, "-R", f"^e2e\\.({'|'.join(E2E)})$")
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("PASS")
    return 0


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--inner":
        return inner(*sys.argv[2:])
    if len(sys.argv) != 4 or sys.argv[1] not in ("root", "build"):
        sys.exit(__doc__)
    what = sys.argv[1]
    source_dir, work_dir = map(os.path.abspath, sys.argv[2:])
    if os.path.exists(work_dir):
        shutil.rmtree(work_dir)
    os.makedirs(work_dir)
    # The roots are deleted from out here, where nothing is mounted in them.
    status = in_private_namespaces([sys.executable, os.path.abspath(__file__), "--inner",
                                    what, source_dir, work_dir])
    # The real-window tests' screenshots stay beside the work folder.
    artifacts = os.path.join(os.path.dirname(work_dir), "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    for shot in glob.glob(os.path.join(work_dir, "root-*", SOURCE.lstrip("/"), "build",
                                       "default", "tests", "e2e", "artifacts", "*.png")):
        shutil.copyfile(shot, os.path.join(artifacts, f"{RELEASE}-" + os.path.basename(shot)))
    if not os.environ.get("ZELVARA_TEST_KEEP"):
        shutil.rmtree(work_dir, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
