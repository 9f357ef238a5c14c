#!/usr/bin/python3
"""The Debian package packed again from the same build tree under umask 0077 (every new file and
folder its owner's alone) is byte for byte the package packed under the usual umask.

Usage: umask_test.py CPACK BUILD_DIR PACKAGE.deb WORK_DIR
"""

import os
import shutil
import subprocess
import sys


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    cpack = sys.argv[1]
    build, deb, work = (os.path.abspath(a) for a in sys.argv[2:])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # cpack stages the install rules' files below its output folder, so the folders that it
    # and the install step make are made under this umask.
    result = subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"),
                             "-B", work], preexec_fn=lambda: os.umask(0o077),
                            capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout, result.stderr)
        return 1
    again = os.path.join(work, os.path.basename(deb))
    same = open(again, "rb").read() == open(deb, "rb").read()
    if not same:
        listing = subprocess.run(["dpkg-deb", "-c", again], capture_output=True,
                                 text=True).stdout
        print(f"FAIL: packed under umask 0077, {again} differs from {deb}:\n{listing}")
        return 1
    print(f"same: {os.path.basename(deb)} packed under umask 0077")
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
