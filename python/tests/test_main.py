"""python -m quno: list, info and read against the simulated instrument, as a user runs them."""

import json
import subprocess
import sys

import pytest

pytestmark = pytest.mark.sim()


def quno_main(*arguments):
    return subprocess.run(
        [sys.executable, "-m", "quno", *arguments], capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL
    )


def test_list_names_the_instrument_port():
    done = quno_main("list")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "COM3    /dev/ttyACM3  1-1\n"
    listed = json.loads(quno_main("--json", "list").stdout)
    assert [(p["device"], p["com"], p["location"]) for p in listed["ports"]] == [("/dev/ttyACM3", 3, "1-1")]


@pytest.mark.parametrize("where", [(), ("--com", "3"), ("--port", "/dev/ttyACM3")], ids=["any", "com", "port"])
def test_info_tells_the_library_and_the_firmware(where):
    done = quno_main(*where, "info")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "library 1.1.0.0\nsignature ZKQ\nfirmware 3.1\n"


def test_read_prints_one_line_per_readout():
    done = quno_main("read", "--count", "3")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["value 12.340  mode 3  status 3 1 0 0 0"] * 3
    record = json.loads(quno_main("--json", "read").stdout)
    assert (record["mode"], record["status"], record["value"]) == (3, [3, 1, 0, 0, 0], 12.34)
    assert record["time"] > 0


@pytest.mark.parametrize(
    "arguments, status, says",
    [
        (("--port", "/dev/null", "read"), 3, "/dev/null is not an instrument's port"),
        (("--com", "7", "--timeout", "0.3", "info"), 3, "COM 7 was not connected within 0.3 s"),
        (("read", "--count", "0"), 2, "--count must be 1 or more"),
        (("erase",), 2, "invalid choice"),
    ],
)
def test_failures_exit_with_their_status_and_say_why(arguments, status, says):
    done = quno_main(*arguments)
    assert done.returncode == status
    assert says in done.stderr and "Traceback" not in done.stderr


def test_a_full_standard_output_is_an_error():
    with open("/dev/full", "w") as full:
        done = subprocess.run([sys.executable, "-m", "quno", "info"], stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
    assert done.returncode == 1
    assert "No space left on device" in done.stderr
