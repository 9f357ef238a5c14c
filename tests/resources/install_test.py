#!/usr/bin/python3
"""Installs the desktop integration into a temporary prefix and checks what lands where.

Usage: install_test.py BUILD_DIR ICONS_DIR APP_ID VERSION EXECUTABLE
"""

import configparser
import fnmatch
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SIZES = (16, 24, 32, 48, 64, 128, 256)
ARGS = {}


class InstalledDesktopIntegration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = pathlib.Path(cls.tmp.name)
        subprocess.run(["cmake", "--install", ARGS["build"], "--prefix", str(cls.prefix),
                        "--component", "desktop_integration"],
                       check=True, stdout=subprocess.DEVNULL)
        cls.share = cls.prefix / "share"
        cls.app_id = ARGS["app_id"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_only_the_expected_files_are_installed(self):
        expected = {f"share/applications/{self.app_id}.desktop",
                    f"share/metainfo/{self.app_id}.metainfo.xml"}
        expected |= {f"share/icons/hicolor/{n}x{n}/apps/{self.app_id}.png" for n in SIZES}
        installed = {str(p.relative_to(self.prefix)) for p in self.prefix.rglob("*") if p.is_file()}
        self.assertEqual(installed, expected)

    def test_hicolor_icons_are_the_icon_pngs(self):
        for size in SIZES:
            with self.subTest(size=size):
                installed = self.share / f"icons/hicolor/{size}x{size}/apps/{self.app_id}.png"
                source = pathlib.Path(ARGS["icons"]) / "png" / f"{size}.png"
                self.assertEqual(installed.read_bytes(), source.read_bytes())

    def test_desktop_entry_names_the_installed_icon_executable_and_window_class(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str  # keys are case-sensitive
        entry.read(self.share / f"applications/{self.app_id}.desktop", encoding="utf-8")
        group = entry["Desktop Entry"]
        self.assertEqual(group["Type"], "Application")
        self.assertEqual(group["Exec"], ARGS["executable"])
        self.assertEqual(group["StartupWMClass"], self.app_id)
        # The icon theme looks the Icon value up as apps/<value>.png in each size folder.
        icon = group["Icon"]
        for size in SIZES:
            with self.subTest(size=size):
                self.assertTrue(
                    (self.share / f"icons/hicolor/{size}x{size}/apps/{icon}.png").is_file())

    def test_metainfo_matches_the_installed_entry_and_the_version(self):
        root = ET.parse(self.share / f"metainfo/{self.app_id}.metainfo.xml").getroot()
        self.assertEqual(root.findtext("id"), self.app_id)
        launchable = root.find("launchable")
        self.assertEqual(launchable.get("type"), "desktop-id")
        self.assertTrue((self.share / "applications" / launchable.text).is_file(), launchable.text)
        versions = [r.get("version") for r in root.iter("release")]
        self.assertEqual(versions[0], ARGS["version"], "the newest release is listed first")
        self.assertEqual(root.findtext("provides/binary"), ARGS["executable"])


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file as {field: value}; continuation
    lines are joined to their field with newlines."""
    paragraphs, current, field = [], {}, None
    for line in text.splitlines():
        if not line.strip():
            if current:
                paragraphs.append(current)
            current = {}
        elif line[0] in " \t":
            current[field] += "\n" + line.strip()
        else:
            field, _, value = line.partition(":")
            current[field] = value.strip()
    if current:
        paragraphs.append(current)
    return paragraphs


class InstalledCopyright(unittest.TestCase):
    def test_files_under_another_licence_are_named_with_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["cmake", "--install", ARGS["build"], "--prefix", tmp,
                            "--component", "documentation"],
                           check=True, stdout=subprocess.DEVNULL)
            text = (pathlib.Path(tmp) / f"share/doc/{ARGS['executable']}/copyright").read_text()
        paragraphs = dep5_paragraphs(text)
        source_root = pathlib.Path(ARGS["icons"]).parent
        metainfo = f"resources/linux/{ARGS['app_id']}.metainfo.xml.in"
        declared = re.search(r"<metadata_license>([^<]+)</metadata_license>",
                             (source_root / metainfo).read_text()).group(1)
        # The last Files paragraph that matches a file gives its licence.
        matching = [p for p in paragraphs if "Files" in p and
                    any(fnmatch.fnmatchcase(metainfo, pattern) for pattern in p["Files"].split())]
        self.assertTrue(matching, f"no Files paragraph covers {metainfo}")
        self.assertEqual(matching[-1]["License"].split("\n")[0], declared)
        # Every licence named has its text, in the paragraph or in a paragraph of its own.
        named = {p["License"].split("\n")[0] for p in paragraphs if "License" in p}
        with_text = {p["License"].split("\n")[0] for p in paragraphs
                     if "\n" in p.get("License", "")}
        self.assertEqual(named - with_text, set())


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    names = ("build", "icons", "app_id", "version", "executable")
    ARGS.update(zip(names, sys.argv[1:6]))
    del sys.argv[1:6]
    unittest.main()
