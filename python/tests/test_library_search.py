"""Where the package looks for the library, in which order, and what it says when it finds
none or one of another major version. Each case runs in a fresh interpreter, since a process
loads the library once; the package is copied where a case needs a copy of its own (with a
library beside it, as a platform wheel has)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quno
from quno import _library

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="the Linux search")

REPORT = """
import quno, quno._library as library
{prelude}
try:
    print("loaded", quno.library_version(), "from", library.library_origin())
except ImportError as error:
    print(type(error).__name__, error)
"""


def run_python(env_changes, prelude="", path=None):
    env = {k: v for k, v in os.environ.items() if k not in ("QUNO_SDK_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(env_changes)
    if path is not None:
        env["PYTHONPATH"] = str(path)
    done = subprocess.run([sys.executable, "-c", REPORT.format(prelude=prelude)], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def real_library() -> Path:
    path = os.environ.get("QUNO_SDK_LIBRARY")
    if not path:
        pytest.skip("QUNO_SDK_LIBRARY names no library under test")
    return Path(path).resolve()


@pytest.fixture(scope="module")
def major_two_library(tmp_path_factory):
    """A library with every export the package declares, reporting version 2.0.0.0. It has no
    SONAME, so loading it does not stand in for libquno_sdk.so.1 afterwards."""
    compiler = shutil.which("cc")
    if not compiler:
        pytest.skip("no C compiler")
    folder = tmp_path_factory.mktemp("major-two")
    source = folder / "fake.c"
    source.write_text("".join(
        f"int {name}(void) {{ return {0x02000000 if name == 'QUNOGetVersion' else 0}; }}\n"
        for name in _library._EXPORTS))
    library = folder / "libquno_sdk.so.1"
    subprocess.run([compiler, "-shared", "-fPIC", str(source), "-o", str(library)], check=True)
    return library


def package_copy(tmp_path, bundled=None):
    """A copy of the package under tmp_path (for PYTHONPATH), with `bundled` as its own
    library when given."""
    target = tmp_path / "site" / "quno"
    shutil.copytree(Path(quno.__file__).parent, target, ignore=shutil.ignore_patterns("__pycache__", "lib"))
    # Outside the checkout the copy knows its version as a built package does.
    (target / "_version.py").write_text(f'VERSION = "{quno.__version__}"\n')
    if bundled is not None:
        (target / "lib").mkdir()
        (target / "lib" / "libquno_sdk.so.1").symlink_to(bundled)
    return tmp_path / "site"


def loader_folder(tmp_path, library):
    """A folder holding `library` as libquno_sdk.so.1, for LD_LIBRARY_PATH."""
    folder = tmp_path / "loader"
    folder.mkdir()
    (folder / "libquno_sdk.so.1").symlink_to(library)
    return str(folder)


def test_the_version_needed_is_the_package_s_own():
    assert _library.SUPPORTED_MAJOR == int(quno.__version__.split(".")[0])
    checkout = Path(quno.__file__).resolve().parents[3] / "CMakeLists.txt"
    if checkout.exists():
        assert f"VERSION {quno.__version__} " in checkout.read_text()


def test_a_named_library_of_another_major_version_is_refused_without_asking_to_set_the_variable(major_two_library):
    said = run_python({"QUNO_SDK_LIBRARY": str(major_two_library)})
    assert said.startswith("LibraryNotFound "), said
    assert f"'{major_two_library}' named by QUNO_SDK_LIBRARY is QUNO SDK 2.0.0.0" in said
    assert f"needs QUNO SDK {_library.SUPPORTED_MAJOR}.x" in said and f"quno {quno.__version__}" in said
    assert f"point QUNO_SDK_LIBRARY at a {_library.SUPPORTED_MAJOR}.x library, or unset it" in said
    assert "or set QUNO_SDK_LIBRARY" not in said


def test_the_package_s_own_copy_comes_before_the_system_loader(tmp_path, major_two_library):
    site = package_copy(tmp_path, bundled=real_library())
    said = run_python({"LD_LIBRARY_PATH": loader_folder(tmp_path, major_two_library)}, path=site)
    assert said.startswith("loaded "), said
    assert "the copy this package carries" in said and str(site) in said


def test_an_own_copy_of_another_major_version_gives_way_to_the_system_loader(tmp_path, major_two_library):
    site = package_copy(tmp_path, bundled=major_two_library)
    said = run_python({"LD_LIBRARY_PATH": loader_folder(tmp_path, real_library())}, path=site)
    assert said.startswith("loaded "), said
    assert "found by the system loader" not in said and "through the system loader" in said


def test_every_place_looked_at_is_named_with_its_reason(tmp_path, major_two_library):
    site = package_copy(tmp_path, bundled=major_two_library)
    empty = tmp_path / "empty"
    empty.mkdir()
    said = run_python({"LD_LIBRARY_PATH": str(empty)}, path=site)
    if said.startswith("loaded "):
        pytest.skip("this system has the library installed")
    assert said.startswith("LibraryNotFound "), said
    assert "the copy this package carries" in said and "is QUNO SDK 2.0.0.0" in said
    assert "libquno_sdk.so.1 through the system loader (LD_LIBRARY_PATH, the ldconfig cache" in said
    assert "cannot open shared object file" in said


def test_without_a_library_it_says_to_run_ldconfig_after_a_manual_install(tmp_path):
    manual = tmp_path / "usr-local-lib"
    manual.mkdir()
    empty = tmp_path / "empty"
    empty.mkdir()
    prelude = f"library.MANUAL_INSTALL_DIRS = ({str(empty)!r},)"
    said = run_python({"LD_LIBRARY_PATH": str(empty)}, prelude=prelude, path=package_copy(tmp_path))
    if said.startswith("loaded "):
        pytest.skip("this system has the library installed")
    assert "Install the libquno-sdk1 package, or the quno wheel" in said
    assert "run `sudo ldconfig` so that the loader finds it" in said and "set QUNO_SDK_LIBRARY" in said
    assert "installed but not yet in the loader's cache" not in said

    # A copy where `cmake --install` puts it, which the loader's cache does not list yet.
    (manual / "libquno_sdk.so.1").write_bytes(b"")
    prelude = f"library.MANUAL_INSTALL_DIRS = ({str(manual)!r},)"
    said = run_python({"LD_LIBRARY_PATH": str(empty)}, prelude=prelude, path=package_copy(tmp_path / "2"))
    assert f"{manual}/libquno_sdk.so.1 is installed but not yet in the loader's cache: run `sudo ldconfig`" in said
