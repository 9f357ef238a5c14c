#!/usr/bin/env python3
"""Writes the URL fuzzer's seed corpus from the web-platform-tests URL tables.

Usage: fuzz/seed_corpus.py OUTPUT_DIR

Each file is one fuzzer input: a mode byte (0 = no base, 1 = with base, 2 = a domain for
domain to ASCII) and then either the input, or the base, a NUL byte and the input, or the
domain.
"""
import hashlib
import json
import pathlib
import sys

DATA = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "wpt-url"


def utf8(text):
    # The tables hold lone surrogates; a browser would see U+FFFD for them.
    return text.encode("utf-8", "replace")


def inputs():
    for row in json.loads((DATA / "urltestdata.json").read_text(encoding="utf-8")):
        if not isinstance(row, dict):
            continue
        yield b"\x00" + utf8(row["input"])
        if row.get("base") is not None:
            yield b"\x01" + utf8(row["base"]) + b"\x00" + utf8(row["input"])
    for name in ("toascii.json", "IdnaTestV2.json"):
        for row in json.loads((DATA / name).read_text(encoding="utf-8")):
            if isinstance(row, dict):
                yield b"\x00https://" + utf8(row["input"]) + b"/x"
                yield b"\x02" + utf8(row["input"])


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for data in inputs():
        (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
        count += 1
    print(f"{count} seeds in {out}")


if __name__ == "__main__":
    main()
