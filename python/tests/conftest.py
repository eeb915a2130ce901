"""Runs the tests against the real library and the simulated instrument under umockdev.

A test marked ``@pytest.mark.sim(*knobs)`` needs the simulated instrument started with those
quno-sim knobs. When this process already runs under ``quno-sim KNOBS -- ...`` with the same
knobs (``QUNO_SIM_KNOBS`` names them, as JSON; unset under a plain quno-sim means none), the
test runs here. Otherwise it runs in a pytest of its own under
``quno-sim KNOBS -- python -m pytest NODEID``, and its outcome is reported here: so each
simulator setting gets a fresh instrument and a fresh library.

A test marked ``@pytest.mark.bench("SERIAL@LOCATION", ...)`` needs several simulated
instruments at once: it runs in a pytest of its own under ``bench.py`` (beside this file),
which attaches one instrument per argument; ``QUNO_BENCH`` names them in that pytest.

Environment: ``QUNO_SDK_LIBRARY`` (the library under test; else the system's),
``QUNO_SIM`` (the quno-sim program; else ``quno-sim`` on PATH), ``QUNO_MAKE_TEST_IMAGE`` (the
build's make-test-image tool, which makes the firmware images; else ``make-test-image`` on PATH).
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, Optional, Sequence, Tuple

import pytest
from _pytest.reports import TestReport

KNOBS_VARIABLE = "QUNO_SIM_KNOBS"
BENCH_VARIABLE = "QUNO_BENCH"
BENCH_PROGRAM = Path(__file__).with_name("bench.py")
RESULT_VARIABLE = "QUNO_SIM_RESULT"
PRELOAD_LIBRARY = "libumockdev-preload.so.0"
CHILD_TIME_LIMIT_S = 600  # a safety bound only; a burn test takes about 15 s


def _current_knobs() -> Optional[Tuple[str, ...]]:
    if KNOBS_VARIABLE in os.environ:
        return tuple(json.loads(os.environ[KNOBS_VARIABLE]))
    if "UMOCKDEV_DIR" in os.environ:
        return ()
    return None


def _wanted_knobs(item: pytest.Item) -> Optional[Tuple[str, ...]]:
    marker = item.get_closest_marker("sim")
    return None if marker is None else tuple(str(knob) for knob in marker.args)


def _wanted_bench(item: pytest.Item) -> Optional[Tuple[str, ...]]:
    marker = item.get_closest_marker("bench")
    return None if marker is None else tuple(str(arg) for arg in marker.args)


def _current_bench() -> Optional[Tuple[str, ...]]:
    return tuple(json.loads(os.environ[BENCH_VARIABLE])) if BENCH_VARIABLE in os.environ else None


def _quno_sim() -> Optional[str]:
    return os.environ.get("QUNO_SIM") or shutil.which("quno-sim")


def _child_environment(knobs: Sequence[str]) -> Dict[str, str]:
    """This environment without our own simulator's umockdev, so that the child's quno-sim
    builds a testbed of its own."""
    env = dict(os.environ)
    env.pop("UMOCKDEV_DIR", None)
    preload = [p for p in env.get("LD_PRELOAD", "").split(":") if p and PRELOAD_LIBRARY not in p]
    if preload:
        env["LD_PRELOAD"] = ":".join(preload)
    else:
        env.pop("LD_PRELOAD", None)
    # The child runs in the test folder's root: a relative PYTHONPATH (PYTHONPATH=python/src
    # from the checkout's top) would name nothing there.
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    env[KNOBS_VARIABLE] = json.dumps(list(knobs))
    return env


def _run_in_child(
    item: pytest.Item, knobs: Sequence[str], results: Path, bench: Optional[Sequence[str]] = None
) -> Tuple[str, str]:
    """Runs `item` in a pytest under ``quno-sim KNOBS --`` (or, given `bench`, under
    ``bench.py BENCH --``); returns its outcome and, for a failure, what that pytest printed."""
    program = _quno_sim()
    if not program:
        return "failed", "quno-sim not found: set QUNO_SIM or put it on PATH"
    # No argument of the command starts with a dash: quno-sim's option parser would take
    # it, after a --fault, for one of its own. The options go in PYTEST_ADDOPTS instead.
    pytest_command = [sys.executable, str(Path(pytest.__file__).with_name("__main__.py")), item.nodeid]
    env = _child_environment(knobs)
    if bench is None:
        command = [program, *knobs, "--", *pytest_command]
        header = f"ran under: quno-sim {' '.join(knobs)} -- pytest {item.nodeid}\n"
    else:
        command = [sys.executable, str(BENCH_PROGRAM), *bench, "--", *pytest_command]
        env.pop(KNOBS_VARIABLE)
        env[BENCH_VARIABLE] = json.dumps(list(bench))
        header = f"ran under: bench.py {' '.join(bench)} -- pytest {item.nodeid}\n"
    env[RESULT_VARIABLE] = str(results)
    env["PYTEST_ADDOPTS"] = "-q -p no:cacheprovider --no-header"
    try:
        done = subprocess.run(
            command, cwd=str(item.config.rootpath), env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=CHILD_TIME_LIMIT_S,
        )
    except subprocess.TimeoutExpired as expired:
        return "failed", f"{header}no result within {CHILD_TIME_LIMIT_S} s:\n{expired.output or ''}"
    outcomes = [json.loads(line)["outcome"] for line in results.read_text().splitlines()] if results.exists() else []
    if done.returncode == 0 and outcomes and "failed" not in outcomes:
        return ("skipped" if "skipped" in outcomes else "passed"), ""
    return "failed", f"{header}exit status {done.returncode}\n{done.stdout}"


def pytest_runtest_logreport(report: TestReport) -> None:
    """In a child pytest: notes each outcome for the parent."""
    path = os.environ.get(RESULT_VARIABLE)
    if path and (report.when == "call" or report.outcome != "passed"):
        with open(path, "a", encoding="utf-8") as file:
            file.write(json.dumps({"when": report.when, "outcome": report.outcome}) + "\n")


def _report(item: pytest.Item, when: str, outcome: str, text: str) -> None:
    longrepr = None
    if outcome == "failed":
        longrepr = text
    elif outcome == "skipped":
        longrepr = (str(item.path), item.location[1] or 0, "skipped in the simulator's pytest")
    report = TestReport(item.nodeid, item.location, {}, outcome, longrepr, when)
    item.ihook.pytest_runtest_logreport(report=report)


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item: pytest.Item, nextitem: Optional[pytest.Item]) -> Optional[bool]:
    wanted = _wanted_knobs(item)
    bench = _wanted_bench(item)
    if bench is not None:
        if bench == _current_bench():
            return None
    elif wanted is None or wanted == _current_knobs():
        return None
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    results = Path(tempfile.mkdtemp(prefix="quno-sim-test-")) / "results"
    try:
        outcome, text = _run_in_child(item, wanted or (), results, bench)
    finally:
        shutil.rmtree(results.parent, ignore_errors=True)
    _report(item, "setup", "passed", "")
    _report(item, "call", outcome, text)
    # What the last test run here set up (its module, its fixtures) is torn down as far as the
    # next test needs, as pytest's own protocol would have done.
    item.session._setupstate.teardown_exact(nextitem)
    _report(item, "teardown", "passed", "")
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True


# ---- Fixtures for the tests that run with the simulator --------------------------------------

import quno  # noqa: E402  (after the hooks: collection must not need the library)


@pytest.fixture
def inst():
    """The simulated instrument, connected; let go of afterwards."""
    with quno.connect(timeout=10.0) as instrument:
        yield instrument


@pytest.fixture
def unconnected():
    """An Instrument with no port open: the library's watch is stopped."""
    quno.stop()
    return quno.Instrument()


class Integral:
    """An integer that is no int, as numpy's integers are: operator.index gives its value."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value

    def __repr__(self) -> str:
        return f"Integral({self.value})"


def make_image(size: int, version: Tuple[int, int] = (4, 2)) -> bytes:
    """A firmware image the instrument takes, made by the build's make-test-image tool: a
    pattern with the identity record at 0x7DC0 (marker 12 55 AA FF, "ZKQ" at +5, the version
    bytes at +14 and +15)."""
    tool = os.environ.get("QUNO_MAKE_TEST_IMAGE") or shutil.which("make-test-image")
    if tool is None:
        raise RuntimeError("QUNO_MAKE_TEST_IMAGE names no make-test-image tool")
    return subprocess.run([tool, "--size", str(size), "--version", f"{version[0]}.{version[1]}", "-o", "-"],
                          check=True, stdout=subprocess.PIPE).stdout


@pytest.fixture
def image_file(tmp_path):
    """Writes an image of `size` bytes and returns its path."""

    def write(size: int = 0x7DE0, version: Tuple[int, int] = (4, 2), data: Optional[bytes] = None) -> str:
        path = tmp_path / f"image-{size}-{version[0]}.{version[1]}.bin"
        path.write_bytes(make_image(size, version) if data is None else data)
        return str(path)

    return write
