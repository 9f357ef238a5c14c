#!/usr/bin/python3
"""scripts/build-brotli-windows takes one fixed version of Debian's brotli source, checks it and
says clearly why it stops.

Usage: brotli_source_test.py SCRIPT SOURCES_DIR NOTICES CC AR WORK_DIR

SOURCES_DIR holds the genuine source package files that the Windows build tree downloaded.
apt-get is replaced on PATH by a stand-in for the mirror that hands out those files, altered
ones, or nothing; everything else (sha256sum, dpkg-source, the cross compiler) is real.
"""

import os
import shutil
import subprocess
import sys
import unittest

ARGS = {}
VERSION = ""  # the script's own (--source-version)

# The mirror's stand-in: records its arguments, then does what FAKE_APT_MODE says.
FAKE_APT = r"""#!/bin/sh
echo "$*" >> "$FAKE_APT_LOG"
v=$FAKE_APT_VERSION
case "$FAKE_APT_MODE" in
  missing)
    echo "E: Can not find version '$v' of package 'brotli'" >&2
    exit 100 ;;
  genuine|altered)
    cp "$FAKE_APT_FILES/brotli_$v.dsc" "$FAKE_APT_FILES/brotli_1.0.9.orig.tar.gz" \
       "$FAKE_APT_FILES/brotli_$v.debian.tar.xz" .
    if [ "$FAKE_APT_MODE" = altered ]; then
      chmod u+w brotli_1.0.9.orig.tar.gz
      printf 'x' >> brotli_1.0.9.orig.tar.gz
    fi ;;
esac
"""


class PinnedBrotliSource(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(ARGS["work"], self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.work, ignore_errors=True)
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "apt-get"), "w") as f:
            f.write(FAKE_APT)
        os.chmod(os.path.join(bin_dir, "apt-get"), 0o755)
        self.out = os.path.join(self.work, "out")
        self.log = os.path.join(self.work, "apt.log")
        self.env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"],
                        FAKE_APT_LOG=self.log, FAKE_APT_FILES=ARGS["sources"],
                        FAKE_APT_VERSION=VERSION)

    def build(self, mode):
        return subprocess.run([ARGS["script"], self.out, ARGS["cc"], ARGS["ar"]],
                              env=dict(self.env, FAKE_APT_MODE=mode), capture_output=True,
                              text=True, timeout=300)

    def apt_calls(self):
        return open(self.log).read().splitlines() if os.path.exists(self.log) else []

    def library(self):
        return os.path.join(self.out, "lib", "libbrotlidec.a")

    def test_refusals_name_the_version_and_build_nothing(self):
        for mode, words in (("missing", [f"brotli source package {VERSION} is not available",
                                         f"Can not find version '{VERSION}'"]),
                            ("altered", ["do not have the expected SHA-256 digests",
                                         "brotli_1.0.9.orig.tar.gz: FAILED"])):
            with self.subTest(mode=mode):
                shutil.rmtree(self.out, ignore_errors=True)
                result = self.build(mode)
                self.assertEqual(result.returncode, 1, result.stderr)
                for text in words:
                    self.assertIn(text, result.stderr)
                self.assertFalse(os.path.exists(self.library()))
                self.assertFalse(os.path.exists(os.path.join(self.out, "src", "brotli-1.0.9")),
                                 "a source that failed its check was unpacked")
                self.assertEqual(self.apt_calls()[-1], f"source -q --only-source --download-only brotli={VERSION}")

    def test_stale_output_of_another_source_is_not_reused(self):
        os.makedirs(os.path.join(self.out, "lib"))
        os.makedirs(os.path.join(self.out, "include", "brotli"))
        for name in ("lib/libbrotlidec.a", "include/brotli/decode.h"):
            open(os.path.join(self.out, name), "w").close()
        result = self.build("missing")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(self.apt_calls()), 1)

    def test_the_pinned_source_builds_once_and_its_licence_is_in_the_notices(self):
        result = self.build("genuine")
        self.assertEqual(result.returncode, 0, result.stderr)
        nm = ARGS["ar"][:-2] + "nm"  # the same binutils as the archiver
        symbols = subprocess.run([nm, "--defined-only", self.library()],
                                 capture_output=True, text=True, check=True).stdout
        self.assertIn(" T BrotliDecoderDecompress", symbols)
        # Reused afterwards without asking the mirror again.
        result = self.build("missing")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.apt_calls()), 1)
        licence = open(os.path.join(self.out, "src", "brotli-1.0.9", "LICENSE")).read()
        notices = open(ARGS["notices"]).read()
        self.assertIn(licence.strip(), notices)
        self.assertIn(f"Debian's brotli source package {VERSION}", notices)
        # Debian's patches are applied: the security update's check of a block switch is in.
        decoder = open(os.path.join(self.out, "src", "brotli-1.0.9", "c", "dec", "decode.c")).read()
        self.assertIn("return BROTLI_DECODER_ERROR_FORMAT_BLOCK_SWITCH;", decoder)


if __name__ == "__main__":
    if len(sys.argv) < 7:
        sys.exit(__doc__)
    ARGS.update(zip(("script", "sources", "notices", "cc", "ar", "work"), sys.argv[1:7]))
    del sys.argv[1:7]
    VERSION = subprocess.run([ARGS["script"], "--source-version"], capture_output=True,
                             text=True, check=True).stdout.strip()
    unittest.main()
