#!/usr/bin/python3
"""Every compilation of the program's own sources got the hardening flags, read from the
build tree's compile_commands.json: what the compiler was told, where the executable shows
only some of it (_FORTIFY_SOURCE leaves no trace where no checked call was chosen, and libssp's
messages come along with either of the protector and the checked functions).

Usage: hardening_flags_test.py COMPILE_COMMANDS SOURCE_DIR FLAG...
"""

import json
import os
import shlex
import sys


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    commands_path, source_dir, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    programs = os.path.join(os.path.realpath(source_dir), "src") + os.sep
    with open(commands_path) as f:
        entries = json.load(f)
    failures = []
    seen = 0
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(programs):
            continue
        seen += 1
        words = entry.get("arguments") or shlex.split(entry["command"])
        missing = [flag for flag in wanted if flag not in words]
        if missing:
            failures.append(f"{os.path.relpath(path, source_dir)}: without {' '.join(missing)}")
    if seen == 0:
        failures.append(f"no compilation of a file under {programs} in {commands_path}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{seen} compilations of the program's sources, {len(failures)} without every flag")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
