#!/usr/bin/env python3
"""Fails unless every translation in po/ is complete for the texts the sources mark today.

The catalog template is extracted afresh from the files in po/POTFILES, each language's .po is
merged with it, and the merge must have no untranslated, fuzzy or obsolete entry. Sources that
mark texts but are missing from POTFILES fail too, since their texts would escape the check.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

KEYWORDS = ["-k_", "-kN_", "-ktranslate_plural:1,2"]
MARKED = re.compile(r"\b(?:_|N_|translate_plural)\(\s*\"")


def listed_sources(po_dir: pathlib.Path) -> list[str]:
    lines = (po_dir / "POTFILES").read_text(encoding="utf-8").splitlines()
    return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    po_dir = root / "po"
    failures = []

    listed = set(listed_sources(po_dir))
    for path in sorted((root / "src").rglob("*.cpp")) + sorted((root / "src").rglob("*.h")):
        relative = path.relative_to(root).as_posix()
        if MARKED.search(path.read_text(encoding="utf-8")) and relative not in listed:
            failures.append(f"{relative} marks texts for translation but is not in po/POTFILES")
    for relative in sorted(listed):
        if not (root / relative).is_file():
            failures.append(f"po/POTFILES names {relative}, which does not exist")

    languages = [
        line.strip()
        for line in (po_dir / "LINGUAS").read_text(encoding="utf-8").splitlines()
        if line.strip() and not line.startswith("#")
    ]
    with tempfile.TemporaryDirectory() as tmp:
        template = pathlib.Path(tmp) / "messages.pot"
        subprocess.run(
            ["xgettext", "--from-code=UTF-8", "--language=C++", "--force-po", *KEYWORDS,
             "-D", str(root), "-f", str(po_dir / "POTFILES"), "-o", str(template)],
            check=True)
        for language in languages:
            merged = pathlib.Path(tmp) / f"{language}.po"
            subprocess.run(
                ["msgmerge", "--quiet", "--force-po", "--no-fuzzy-matching", "-o", str(merged),
                 str(po_dir / f"{language}.po"), str(template)],
                check=True)
            stats = subprocess.run(
                ["msgfmt", "--check", "--statistics", "-o", "/dev/null", str(merged)],
                capture_output=True, text=True, check=False)
            summary = stats.stderr.strip()
            print(f"{language}: {summary}")
            if stats.returncode != 0:
                failures.append(f"{language}.po does not compile: {summary}")
            if re.search(r"\d+ (untranslated|fuzzy)", summary):
                failures.append(f"{language}.po is incomplete: {summary}")
            obsolete = re.findall(r"^#~ msgid \"(.*)\"$", merged.read_text(encoding="utf-8"),
                                  re.MULTILINE)
            if obsolete:
                failures.append(f"{language}.po keeps texts no source uses: {obsolete}")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
