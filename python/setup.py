"""The package's version is the CMake project's, written once in the top CMakeLists.txt's
project(). A build started by CMake passes it in QUNO_VERSION; a build from the checkout
(pip install ./python) reads it from ../CMakeLists.txt. The built package carries it in
quno/_version.py, which the source tree does not hold."""

import os
import re
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def project_version() -> str:
    given = os.environ.get("QUNO_VERSION")
    if given:
        return given
    cmake_lists = HERE.parent / "CMakeLists.txt"
    try:
        text = cmake_lists.read_text(encoding="utf-8")
    except OSError as error:
        raise SystemExit(f"quno: set QUNO_VERSION, or build from the checkout ({error})")
    match = re.search(r"project\(\s*quno_sdk\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if not match:
        raise SystemExit(f"quno: no project version in {cmake_lists}")
    return match.group(1)


VERSION = project_version()


class BuildWithVersion(build_py):
    """Writes quno/_version.py into the built package."""

    def run(self) -> None:
        super().run()
        target = Path(self.build_lib) / "quno" / "_version.py"
        target.write_text(f'VERSION = "{VERSION}"\n', encoding="utf-8")


setup(version=VERSION, cmdclass={"build_py": BuildWithVersion})
