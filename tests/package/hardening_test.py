#!/usr/bin/python3
"""The protections Debian's hardening build flags give, read back from a Linux executable.

Usage: hardening_test.py EXECUTABLE

- position-independent (an ELF of type DYN), so that it loads at a random address;
- relocations resolved at start-up (BIND_NOW) and then read-only (a GNU_RELRO segment): what
  lintian's hardening-no-relro and hardening-no-bindnow look for;
- a stack protector: the program calls __stack_chk_fail. (_FORTIFY_SOURCE leaves no trace here:
  the program makes no C library call whose checked variant the compiler could pick);
- control-flow protection: every function the compiler made starts with an ENDBR64 marker
  where -fcf-protection is on; read from the disassembly of the program's own main().
"""

import re
import subprocess
import sys


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], capture_output=True, text=True,
                          check=True).stdout


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    header = readelf("-h", path)
    check(re.search(r"Type:\s+DYN", header), "not position-independent (ELF type is not DYN)")
    segments = readelf("-l", path)
    check("GNU_RELRO" in segments, "no GNU_RELRO segment (-z relro)")
    dynamic = readelf("-d", path)
    check(re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b", dynamic)
          or re.search(r"\(FLAGS_1\)\s.*\bNOW\b", dynamic), "no BIND_NOW (-z now)")
    symbols = readelf("--dyn-syms", path)
    check(re.search(r"\b__stack_chk_fail\b", symbols), "no stack protector (__stack_chk_fail)")
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "--disassemble=main", path],
                             capture_output=True, text=True, check=True).stdout
    body = listing[listing.find("<main>:"):]
    first = re.search(r"^\s+[0-9a-f]+:\s+(\S+)", body, re.M)
    check(first is not None and first.group(1) == "endbr64",
          f"main() does not start with endbr64 (-fcf-protection): {first and first.group(1)}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{path}: {len(failures)} missing protection(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
