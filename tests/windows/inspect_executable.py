#!/usr/bin/python3
"""Reads zelvara-desktop.exe back with pefile: header fields, imports and every resource.

Usage: inspect_executable.py EXECUTABLE ICON_FILE
Exits non-zero with a list of every difference found.
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000
# Hardening: ASLR with 64-bit entropy on a relocatable image, data pages not executable.
HARDENING = {"HIGH_ENTROPY_VA": 0x20, "DYNAMIC_BASE": 0x40, "NX_COMPAT": 0x100}
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
LANGUAGE_EN_US = 1033
SIDES = [16, 24, 32, 48, 64, 128, 256]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def ico_images(path):
    """The images of the .ico file by side length."""
    data = open(path, "rb").read()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = {}
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        image = data[offset:offset + size]
        side = struct.unpack(">I", image[16:20])[0] if image.startswith(b"\x89PNG") else \
            struct.unpack_from("<i", image, 4)[0]
        images[side] = image
    return images


def resources(pe):
    """{(type, id): [(language, bytes)]} for every resource."""
    found = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name_entry in type_entry.directory.entries:
            for language_entry in name_entry.directory.entries:
                data_entry = language_entry.data.struct
                data = pe.get_data(data_entry.OffsetToData, data_entry.Size)
                key = (type_entry.id, name_entry.id if name_entry.id is not None else str(name_entry.name))
                found.setdefault(key, []).append((language_entry.id, data))
    return found


def png_chunks(data):
    chunks, position = [], 8
    while position < len(data):
        length, kind = struct.unpack_from(">I4s", data, position)
        chunks.append(kind.decode("ascii"))
        position += 12 + length
    return chunks


def check_header(pe):
    check(pe.FILE_HEADER.Machine == 0x8664, f"machine {pe.FILE_HEADER.Machine:#x}")
    optional = pe.OPTIONAL_HEADER
    check(optional.Subsystem == 2, f"subsystem {optional.Subsystem} (2 is Windows GUI)")
    check((optional.MajorSubsystemVersion, optional.MinorSubsystemVersion) == (6, 0),
          f"subsystem version {optional.MajorSubsystemVersion}.{optional.MinorSubsystemVersion}")
    check((optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion) == (6, 0),
          "operating-system version "
          f"{optional.MajorOperatingSystemVersion}.{optional.MinorOperatingSystemVersion}")
    check(optional.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE,
          f"not terminal-server aware (DllCharacteristics {optional.DllCharacteristics:#x})")
    for name, bit in HARDENING.items():
        check(optional.DllCharacteristics & bit,
              f"not {name} (DllCharacteristics {optional.DllCharacteristics:#x})")
    check(optional.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size > 0,
          "no base relocations: the image cannot be moved")
    # The stack protector and _FORTIFY_SOURCE's checked functions report through libssp, linked
    # in statically with its messages; a build without both has neither (that each flag reached
    # every compilation is windows.hardening_flags' to check).
    for message in (b"*** stack smashing detected ***", b"*** buffer overflow detected ***"):
        check(pe.__data__.find(message) >= 0,
              f"no libssp report {message.decode()!r} in the executable")
    check(optional.SizeOfStackReserve == 1048576, f"stack reserve {optional.SizeOfStackReserve}")
    check(optional.SizeOfStackCommit == 4096, f"stack commit {optional.SizeOfStackCommit}")
    check(optional.DATA_DIRECTORY[4].Size == 0, "the executable carries a signature")
    # A release build carries no debugging information: no DWARF sections, no symbol table.
    debug_sections = [name for name in section_names(pe) if name.startswith((".debug_", "/"))]
    check(not debug_sections, f"debugging sections {debug_sections}")
    check((pe.FILE_HEADER.PointerToSymbolTable, pe.FILE_HEADER.NumberOfSymbols) == (0, 0),
          f"a symbol table of {pe.FILE_HEADER.NumberOfSymbols} symbols")


def section_names(pe):
    """Section names; a long one ("/4") is an offset into the string table after the symbols
    and stays as it is when there is no such table."""
    names = []
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = pe.__data__[start:pe.__data__.find(b"\0", start)].decode("ascii", "replace")
        names.append(name)
    return names


def check_imports(pe):
    imports = {}
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        dll = entry.dll.decode("ascii").lower()
        imports[dll] = {symbol.name.decode("ascii") for symbol in entry.imports if symbol.name}
    check("TaskDialogIndirect" in imports.get("comctl32.dll", set()),
          "TaskDialogIndirect is not imported from comctl32.dll")
    check("DwmSetWindowAttribute" in imports.get("dwmapi.dll", set()),
          "DwmSetWindowAttribute is not imported from dwmapi.dll")
    # -static: nothing from the compiler's run-time DLLs; no WebView2 loader DLL.
    for dll in imports:
        check(not dll.startswith(("libgcc", "libstdc++", "libwinpthread", "libssp",
                                  "webview2loader")),
              f"imports {dll}")


def check_icons(found, icon_file):
    expected = ico_images(icon_file)
    check(sorted(expected) == SIDES, f"icon file sides {sorted(expected)}")
    group = found.get((RT_GROUP_ICON, 32512))
    check(group is not None and len(group) == 1, "no single icon group 32512")
    check([key for key in found if key[0] == RT_GROUP_ICON] == [(RT_GROUP_ICON, 32512)],
          "more than one icon group")
    icon_ids = sorted(key[1] for key in found if key[0] == RT_ICON)
    check(icon_ids == list(range(1, 8)), f"icon image ids {icon_ids}")
    if not group:
        return
    data = group[0][1]
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    check((reserved, kind, count) == (0, 1, 7), f"group header {(reserved, kind, count)}")
    check(len(data) == 6 + 14 * 7, f"group size {len(data)}")
    for index, side in enumerate(SIDES):
        width, height, colours, reserved_byte, planes, bits, size, image_id = struct.unpack_from(
            "<BBBBHHIH", data, 6 + 14 * index)
        written = 0 if side == 256 else side
        check((width, height) == (written, written),
              f"entry {index + 1} written as {width}x{height}, expected {written}x{written}")
        check((colours, reserved_byte, planes, bits) == (0, 0, 1, 32),
              f"entry {index + 1}: colours {colours}, planes {planes}, bits {bits}")
        check(image_id == index + 1, f"entry {index + 1} names image {image_id}")
        image = found.get((RT_ICON, image_id), [(None, b"")])[0][1]
        check(size == len(image), f"entry {index + 1} size {size} vs image {len(image)}")
        check(image == expected.get(side), f"image {image_id} differs from the {side}-px image")
        check(image.startswith(b"\x89PNG\r\n\x1a\n"), f"image {image_id} is not a PNG")
        if image.startswith(b"\x89PNG"):
            check(png_chunks(image) == ["IHDR", "IDAT", "IEND"],
                  f"image {image_id} chunks {png_chunks(image)}")
            ihdr = struct.unpack_from(">IIBBBBB", image, 16)
            check(ihdr == (side, side, 8, 6, 0, 0, 0), f"image {image_id} header {ihdr}")


def string_value_lengths(data):
    """ValueLength of each String block of the version resource, by key (in characters)."""
    lengths = {}
    for key in (b"CompanyName", b"FileDescription", b"FileVersion", b"ProductName",
                b"ProductVersion"):
        position = data.find(key.decode().encode("utf-16-le") + b"\0\0")
        if position >= 6:
            _, value_length, kind = struct.unpack_from("<HHH", data, position - 6)
            lengths[key] = (value_length, kind)
    return lengths


def check_version(pe, found):
    fixed = pe.VS_FIXEDFILEINFO[0]
    check(fixed.Signature == 0xFEEF04BD and fixed.StrucVersion == 0x10000, "fixed-info header")
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x00000002, 0x00040000),
          f"file version {fixed.FileVersionMS:#x}.{fixed.FileVersionLS:#x}")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00000002, 0x00040000),
          "product version")
    check((fixed.FileFlagsMask, fixed.FileFlags) == (0x3F, 0), "file flags")
    check(fixed.FileOS == 0x00040004, f"file OS {fixed.FileOS:#x}")
    check((fixed.FileType, fixed.FileSubtype) == (1, 0), "file type")
    check((fixed.FileDateMS, fixed.FileDateLS) == (0, 0), "file date")
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            tables.append((table.LangID, list(table.entries.items()), table.entries_lengths))
        for var in getattr(info, "Var", []):
            translations.append(var.entry)
    expected = [(b"CompanyName", b"zelvara"), (b"FileDescription", b"Zelvara"),
                (b"FileVersion", b"0.2.4"), (b"ProductName", b"Zelvara"),
                (b"ProductVersion", b"0.2.4")]
    check(len(tables) == 1, f"{len(tables)} string tables")
    if tables:
        language, entries, _ = tables[0]
        lengths = string_value_lengths(found.get((RT_VERSION, 1), [(0, b"")])[0][1])
        check(language == b"000004b0", f"string table {language}")
        check(entries == expected, f"strings {entries}")
        # Each value is text (type 1) stored with its terminating zero, which ValueLength counts.
        for key, value in expected:
            check(lengths.get(key) == (len(value) + 1, 1),
                  f"{key.decode()}: (ValueLength, type) {lengths.get(key)}")
    check(translations == [{b"Translation": "0x0000 0x04b0"}], f"translations {translations}")


def check_manifest(found):
    manifests = [key for key in found if key[0] == RT_MANIFEST]
    check(manifests == [(RT_MANIFEST, 1)], f"manifests {manifests}")
    if not manifests:
        return
    root = ElementTree.fromstring(found[(RT_MANIFEST, 1)][0][1])
    ns = "{urn:schemas-microsoft-com:asm.v1}"
    check(root.tag == ns + "assembly" and root.get("manifestVersion") == "1.0", "assembly element")
    children = [child.tag for child in root]
    check(children == [ns + "dependency"], f"assembly children {children}")
    identity = root.find(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
    check(identity is not None and identity.attrib == {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"},
        f"dependency {None if identity is None else identity.attrib}")


def main():
    executable, icon_file = sys.argv[1], sys.argv[2]
    pe = pefile.PE(executable)
    found = resources(pe)
    check_header(pe)
    check_imports(pe)
    check_icons(found, icon_file)
    check_version(pe, found)
    check_manifest(found)
    kinds = sorted({key[0] for key in found})
    check(kinds == [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST], f"resource types {kinds}")
    check(list(found.get((RT_VERSION, 1), [])) and len(found) == 7 + 1 + 1 + 1,
          f"resources {sorted(found)}")
    for key, entries in found.items():
        check([language for language, _ in entries] == [LANGUAGE_EN_US],
              f"resource {key} languages {[language for language, _ in entries]}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{executable}: {len(failures)} difference(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
