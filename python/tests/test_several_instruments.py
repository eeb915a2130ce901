"""Three simulated instruments at once: listed, opened by their identity, driven from threads."""

import threading

import pytest

import quno

# Two with serial numbers, one without; locations whose text order is not the natural one.
pytestmark = pytest.mark.bench("QX20@1-10", "QX23@1-2.3", "@1-2")
WAIT_S = 60  # a safety bound only


def test_listed_in_natural_location_order_with_their_identity():
    listed = [(e.serial, e.location, e.port, e.com, e.in_use) for e in quno.instruments()]
    assert listed == [
        ("", "1-2", "/dev/ttyACM22", 22, False),
        ("QX23", "1-2.3", "/dev/ttyACM21", 21, False),
        ("QX20", "1-10", "/dev/ttyACM20", 20, False),
    ]


@pytest.mark.parametrize(
    "chosen, port",
    [
        ({"serial": "QX20"}, "/dev/ttyACM20"),
        ({"serial": "QX23"}, "/dev/ttyACM21"),
        ({"location": "1-2"}, "/dev/ttyACM22"),  # the one without a serial number
        ({"location": "1-2.3"}, "/dev/ttyACM21"),
        ({"port": "/dev/ttyACM20"}, "/dev/ttyACM20"),
        ({"serial": "QX20", "location": "1-10"}, "/dev/ttyACM20"),
        ({}, "/dev/ttyACM22"),  # none given: the first listed
    ],
)
def test_open_picks_the_instrument_selected(chosen, port):
    with quno.open(**chosen, timeout=10.0) as inst:
        info = inst.instrument_info
        assert info.port == port and info.in_use
        assert [e.port for e in quno.instruments() if e.in_use] == [port]
        assert inst.read().value == pytest.approx(12.34)


def test_selectors_that_no_one_instrument_matches():
    with pytest.raises(quno.ConnectTimeout):
        quno.open(serial="QX20", location="1-2", timeout=0.3)


def test_an_open_instrument_is_passed_over_by_the_next_open():
    with quno.open(timeout=10.0) as first, quno.open(timeout=10.0) as second, quno.open(timeout=10.0) as third:
        ports = [inst.instrument_info.port for inst in (first, second, third)]
        assert ports == ["/dev/ttyACM22", "/dev/ttyACM21", "/dev/ttyACM20"]
        with pytest.raises(quno.InstrumentBusy, match="every instrument attached is in use"):
            quno.open(timeout=0)


def pattern(seed, size=3000):
    return bytes((seed * 37 + i * 11) & 0xFF for i in range(size))


def test_two_open_at_once_read_and_written_from_threads_each_get_their_own_data():
    rounds = 4
    with quno.open(serial="QX20", timeout=10.0) as one, quno.open(serial="QX23", timeout=10.0) as two:
        start = threading.Barrier(4)
        failures = []
        seen = {}

        def writer(inst, seed):
            try:
                start.wait(WAIT_S)
                for n in range(rounds):
                    data = pattern(seed + n)
                    inst.memmap.write(1, data)
                    assert inst.memmap.read(1, len(data)) == data
                seen[seed] = inst.memmap.read(1, 3000)
            except BaseException as error:
                failures.append(error)

        def reader(inst):
            try:
                start.wait(WAIT_S)
                for _ in range(rounds):
                    assert inst.read().value == pytest.approx(12.34)
                    assert len(inst.flash.read(0, 4096)) == 4096
            except BaseException as error:
                failures.append(error)

        threads = [
            threading.Thread(target=writer, args=(one, 10)),
            threading.Thread(target=writer, args=(two, 50)),
            threading.Thread(target=reader, args=(one,)),
            threading.Thread(target=reader, args=(two,)),
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(WAIT_S)
        assert not failures, failures
        assert seen == {10: pattern(10 + rounds - 1), 50: pattern(50 + rounds - 1)}
        # Each keeps what was written to it, whichever was written last.
        assert one.memmap.read(1, 3000) == pattern(10 + rounds - 1)
        assert two.memmap.read(1, 3000) == pattern(50 + rounds - 1)


def test_closing_one_leaves_the_other_open():
    one = quno.open(serial="QX20", timeout=10.0)
    with quno.open(serial="QX23", timeout=10.0) as two:
        one.memmap.write(2, b"one")
        two.memmap.write(2, b"two")
        one.close()
        assert one.closed and not two.closed
        with pytest.raises(quno.NotConnected, match="closed"):
            one.memmap.read(2, 3)
        assert two.memmap.read(2, 3) == b"two"
        assert [e.serial for e in quno.instruments() if e.in_use] == ["QX23"]
        # Opened again, it kept its contents.
        with quno.open(serial="QX20", timeout=10.0) as again:
            assert again.memmap.read(2, 3) == b"one"
