#!/usr/bin/python3
"""Two clean builds of the same sources give the same bytes.

Usage: reproducible_test.py SOURCE_DIR PRESET WORK_DIR FILE...

The source tree (its tracked files and new files not ignored, so uncommitted changes count) is
copied to two folders of different names and depths; each copy is configured with PRESET
(tests and benchmarks off), built without ccache, and packed (`--target package`), with
SOURCE_DATE_EPOCH set from the source tree's last commit as a release build would. The second
build runs under another umask (0077, where every new file and folder is its owner's alone):
what the packages hold must not depend on it. Each FILE,
a path relative to the build tree, must then be byte-identical in both trees; for a file that
differs, the differing byte ranges are reported.
"""

import os
import shutil
import subprocess
import sys
import time

started = time.monotonic()


def step(text):
    print(f"[{time.monotonic() - started:6.1f} s] {text}", flush=True)


def copy_sources(source, target, umask):
    """Copies the sources with the modes a checkout under `umask` gives them."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    previous = os.umask(umask)
    try:
        for name in sorted({n for n in listed.decode().split("\0") if n}):
            path = os.path.join(source, name)
            if not os.path.lexists(path):
                continue  # deleted in the working tree
            destination = os.path.join(target, name)
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.copy2(path, destination, follow_symlinks=False)
            if not os.path.islink(destination):
                os.chmod(destination, os.stat(destination).st_mode & 0o7777 & ~umask)
    finally:
        os.umask(previous)


def build(tree, preset, env, umask):
    binary = os.path.join(tree, "build", preset)
    with_umask = lambda: os.umask(umask)
    subprocess.run(["cmake", "--preset", preset, "-DZELVARA_BUILD_TESTS=OFF",
                    "-DZELVARA_BUILD_BENCHMARKS=OFF"], cwd=tree, env=env, check=True,
                   stdout=subprocess.DEVNULL, preexec_fn=with_umask)
    jobs = os.environ.get("ZELVARA_JOBS", "2")
    subprocess.run(["cmake", "--build", binary, "--target", "package", "-j", jobs], cwd=tree,
                   env=env, check=True, stdout=subprocess.DEVNULL, preexec_fn=with_umask)
    return binary


def differences(a, b):
    """Differing byte ranges as (start, end) pairs, at most ten."""
    data_a, data_b = open(a, "rb").read(), open(b, "rb").read()
    ranges = []
    start = None
    for i in range(max(len(data_a), len(data_b))):
        same = i < len(data_a) and i < len(data_b) and data_a[i] == data_b[i]
        if not same and start is None:
            start = i
        elif same and start is not None:
            ranges.append((start, i))
            start = None
            if len(ranges) == 10:
                break
    if start is not None:
        ranges.append((start, max(len(data_a), len(data_b))))
    return len(data_a), len(data_b), ranges


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    source, preset, work = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
    files = sys.argv[4:]
    shutil.rmtree(work, ignore_errors=True)
    epoch = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                           capture_output=True, text=True, check=True).stdout.strip()
    env = dict(os.environ, SOURCE_DATE_EPOCH=epoch, CCACHE_DISABLE="1")
    env.pop("CCACHE_BASEDIR", None)
    trees = [(os.path.join(work, "one", "src"), 0o022),
             (os.path.join(work, "the-second-tree"), 0o077)]
    binaries = []
    for tree, umask in trees:
        step(f"copying the sources to {tree}")
        copy_sources(source, tree, umask)
        step(f"building {preset} in {tree} under umask {umask:04o}")
        binaries.append(build(tree, preset, env, umask))
    failures = 0
    for name in files:
        a, b = (os.path.join(binary, name) for binary in binaries)
        size_a, size_b, ranges = differences(a, b)
        if not ranges:
            print(f"same: {name} ({size_a} bytes)")
            continue
        failures += 1
        shown = ", ".join(f"{s:#x}-{e:#x}" for s, e in ranges)
        print(f"DIFFERENT: {name}: {size_a} and {size_b} bytes, first differing ranges {shown}")
    if failures == 0 and not os.environ.get("ZELVARA_TEST_KEEP"):
        shutil.rmtree(work, ignore_errors=True)
    step(f"{failures} file(s) differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
