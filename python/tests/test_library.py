"""Finding the library: QUNO_SDK_LIBRARY, else the system loader, else a message saying what to
install. Each case runs in a fresh interpreter, since a process loads the library once."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import quno

PROBE = "import quno; print(quno.library_version())"


def library_path() -> Path:
    path = os.environ.get("QUNO_SDK_LIBRARY")
    if not path:
        pytest.skip("QUNO_SDK_LIBRARY names no library under test")
    return Path(path).resolve()


def run_python(env_changes, code=PROBE):
    env = {k: v for k, v in os.environ.items() if k not in ("QUNO_SDK_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(env_changes)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


def test_the_variable_names_the_library():
    done = run_python({"QUNO_SDK_LIBRARY": str(library_path())})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == quno.library_version() == f"{quno.__version__}.0"


def test_the_system_loader_finds_it_by_its_soname(tmp_path):
    # libquno_sdk.so.1 alone in a folder of the loader's search path
    (tmp_path / "libquno_sdk.so.1").symlink_to(library_path())
    done = run_python({"LD_LIBRARY_PATH": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"{quno.__version__}.0"


@pytest.mark.parametrize(
    "env, says",
    [
        ({"QUNO_SDK_LIBRARY": "/nonexistent/libquno_sdk.so.1"}, "'/nonexistent/libquno_sdk.so.1' named by QUNO_SDK_LIBRARY"),
        ({"QUNO_SDK_LIBRARY": "libm.so.6"}, "is not the QUNO SDK library: it lacks QUNOInit"),
    ],
)
def test_a_wrong_library_is_refused_with_its_reason(env, says):
    code = "import quno\ntry:\n    quno.library_version()\nexcept ImportError as e:\n    print(type(e).__name__, e)"
    done = run_python(env, code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("LibraryNotFound ")
    assert says in done.stdout


def test_without_a_library_the_message_says_what_to_install(tmp_path):
    code = "import quno\ntry:\n    quno.connect()\nexcept ImportError as e:\n    print(e)\nelse:\n    print('loaded')"
    done = run_python({"LD_LIBRARY_PATH": str(tmp_path)}, code)
    assert done.returncode == 0, done.stderr
    if done.stdout.strip() == "loaded":
        pytest.skip("this system has the library installed")
    assert "cannot load the QUNO SDK library libquno_sdk.so.1" in done.stdout
    assert "Install the libquno-sdk1 package" in done.stdout and "QUNO_SDK_LIBRARY" in done.stdout


def test_importing_needs_no_library():
    done = run_python({"QUNO_SDK_LIBRARY": "/nonexistent/lib.so"}, "import quno, quno.firmware; print(int(quno.QUNO_BURN_OK))")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "0"


def test_a_star_import_keeps_the_builtin_open():
    names = {}
    exec("from quno import *", names)
    assert "connect" in names and "instruments" in names
    assert "open" not in names and callable(quno.open)
