"""Readers for the Windows files the installers make and carry: PE headers and resources (with
pefile), Start-menu shortcuts (.lnk, read by hand from the Shell Link format), .ico files."""

import struct
import xml.etree.ElementTree as ElementTree

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
IMAGE_DIRECTORY_ENTRY_SECURITY = 4


def ico_images(path):
    """The images of an .ico file, as the bytes each entry points at."""
    data = open(path, "rb").read()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        images.append(data[offset:offset + size])
    return images


class PortableExecutable:
    """The facts of a PE file that its tests compare."""

    def __init__(self, path):
        pe = pefile.PE(path)
        self.machine = pe.FILE_HEADER.Machine
        optional = pe.OPTIONAL_HEADER
        self.subsystem = optional.Subsystem
        self.timestamp = pe.FILE_HEADER.TimeDateStamp
        security = optional.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_SECURITY]
        self.signature_size = security.Size
        self.resources = {}
        directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
        for type_entry in directory.entries if directory else []:
            for name_entry in type_entry.directory.entries:
                for language_entry in name_entry.directory.entries:
                    entry = language_entry.data.struct
                    self.resources.setdefault(type_entry.id, []).append(
                        pe.get_data(entry.OffsetToData, entry.Size))
        self.fixed_version = None
        self.strings = {}
        if hasattr(pe, "VS_FIXEDFILEINFO"):
            fixed = pe.VS_FIXEDFILEINFO[0]
            split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
            self.fixed_version = (split(fixed.FileVersionMS, fixed.FileVersionLS),
                                  split(fixed.ProductVersionMS, fixed.ProductVersionLS))
            for info in pe.FileInfo[0]:
                for table in getattr(info, "StringTable", []):
                    for key, value in table.entries.items():
                        self.strings[key.decode()] = value.decode()

    def manifest(self):
        manifests = self.resources.get(RT_MANIFEST, [])
        return ElementTree.fromstring(manifests[0]) if len(manifests) == 1 else None

    def requested_execution_level(self):
        root = self.manifest()
        if root is None:
            return None
        for element in root.iter():
            if element.tag.endswith("requestedExecutionLevel"):
                return element.get("level")
        return None

    def icon_images(self):
        return self.resources.get(RT_ICON, [])


def read_shortcut(path):
    """Target path, working directory and icon (location, index) of a .lnk file.

    The Shell Link format: a 0x4C-byte header (flags at 0x14, icon index at 0x38), an optional
    item-id list, an optional LinkInfo block whose local base path names the target, then the
    optional counted strings in a fixed order (name, relative path, working directory,
    arguments, icon location).
    """
    data = open(path, "rb").read()
    header_size, = struct.unpack_from("<I", data, 0)
    if header_size != 0x4C:
        raise ValueError(f"{path}: not a shell link")
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    position = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        size, = struct.unpack_from("<H", data, position)
        position += 2 + size
    target = None
    if flags & 0x2:  # HasLinkInfo
        info_size, info_header_size, info_flags, _, base_offset = struct.unpack_from(
            "<IIIII", data, position)
        suffix_offset, = struct.unpack_from("<I", data, position + 24)
        if info_flags & 0x1:  # VolumeIDAndLocalBasePath
            if info_header_size >= 0x24:
                unicode_offset, = struct.unpack_from("<I", data, position + 28)
                start = position + unicode_offset
                end = start
                while data[end:end + 2] != b"\0\0":
                    end += 2
                target = data[start:end].decode("utf-16-le")
            else:
                start = position + base_offset
                target = data[start:data.index(b"\0", start)].decode("latin-1")
            suffix_start = position + suffix_offset
            suffix = data[suffix_start:data.index(b"\0", suffix_start)].decode("latin-1")
            target += suffix
        position += info_size
    strings = {}
    unicode = bool(flags & 0x80)
    for bit, name in ((0x4, "name"), (0x8, "relative_path"), (0x10, "working_dir"),
                      (0x20, "arguments"), (0x40, "icon_location")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, position)
            position += 2
            width = 2 if unicode else 1
            raw = data[position:position + count * width]
            # Wine counts a terminating zero into the length; Windows does not.
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            position += count * width
    return {"target": target, "icon_index": icon_index, **strings}
