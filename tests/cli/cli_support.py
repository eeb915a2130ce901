"""What the command-line tests share: scratch folders, firmware images, the environment for
tools under umockdev."""

import os
import subprocess
import tempfile
import unittest


def under_umockdev_env():
    """The environment for sanitizer-built tools under umockdev's preload, which loads before
    the sanitizer's runtime and whose own threads ThreadSanitizer cannot follow."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "umockdev.tsan-suppressions")
    env["TSAN_OPTIONS"] = env.get("TSAN_OPTIONS", "") + ":suppressions=" + suppressions
    return env


def make_image(path, size, version=(4, 2), marker=b"\x12\x55\xAA\xFF", signature=b"ZKQ"):
    """Writes a firmware image the instrument takes, with the build's make-test-image tool
    (QUNO_MAKE_TEST_IMAGE): random bytes with the identity record at 0x7DC0 (marker, signature
    at +5, version bytes at +14 and +15)."""
    subprocess.run([os.environ["QUNO_MAKE_TEST_IMAGE"], "--size", str(size), "--fill", "random",
                    "--seed", str(size), "--version", "%d.%d" % version, "--marker", marker.hex(),
                    "--signature", signature.decode("ascii"), "--output", path], check=True)


class Scratch(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_file(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return self.path(name)

    def read_file(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()
