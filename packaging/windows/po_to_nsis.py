#!/usr/bin/python3
"""Writes the installer's language strings for NSIS from a gettext catalog.

Usage: po_to_nsis.py CATALOG.po NSIS_LANGUAGE OUTPUT.nsh

Each entry's msgctxt names a LangString; its msgid becomes the English text and its msgstr the
text in NSIS_LANGUAGE (e.g. LANG_RUSSIAN). "{product}" becomes ${PRODUCT_NAME}, "{version}" this
installer's ${VERSION}, and "{installed}" the variable $InstalledVersion. An entry without
a translation, or marked fuzzy, stops the build: the installer never shows English in the
middle of another language.
"""
import ast
import sys

# Filled in when the installer is made ({product}, {version}) or when it runs ({installed}).
PLACEHOLDERS = {"{product}": "${PRODUCT_NAME}", "{version}": "${VERSION}",
                "{installed}": "$InstalledVersion"}


def entries(path):
    """(flags, {keyword: text}) for every entry of a .po file."""
    found, flags, fields, keyword = [], set(), {}, None

    def finish():
        if fields:
            found.append((flags, dict(fields)))

    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line:
            finish()
            flags, fields, keyword = set(), {}, None
        elif line.startswith("#,"):
            flags = {flag.strip() for flag in line[2:].split(",")}
        elif line.startswith("#"):
            continue
        elif line.startswith('"'):
            fields[keyword] += ast.literal_eval(line)
        else:
            keyword, text = line.split(" ", 1)
            fields[keyword] = ast.literal_eval(text)
    finish()
    return found


def nsis_text(text):
    escaped = (text.replace("$", "$$").replace('"', '$\\"').replace("\r", "")
               .replace("\n", "$\\r$\\n"))
    for placeholder, nsis in PLACEHOLDERS.items():
        escaped = escaped.replace(placeholder, nsis)
    return escaped


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    catalog, language, output = sys.argv[1:]
    lines = [f"; Generated from {catalog} by po_to_nsis.py."]
    problems = []
    for flags, fields in entries(catalog):
        if fields.get("msgid") == "":
            continue  # the header
        name = fields.get("msgctxt")
        if not name:
            problems.append(f"no msgctxt for {fields.get('msgid')!r}")
            continue
        if not fields.get("msgstr") or "fuzzy" in flags:
            problems.append(f"{name}: not translated")
            continue
        lines.append(f'LangString {name} ${{LANG_ENGLISH}} "{nsis_text(fields["msgid"])}"')
        lines.append(f'LangString {name} ${{{language}}} "{nsis_text(fields["msgstr"])}"')
    if problems:
        sys.exit(f"{catalog}: " + "; ".join(problems))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
