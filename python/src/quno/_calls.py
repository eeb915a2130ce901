"""Blocking exports with Python callbacks.

The library calls back through ctypes function objects made once, here, and kept for the
life of the process: the library may call one after its export returns (a watch thread may
be inside a connection report as it is replaced), so no object it may call is ever
collected. The progress and burn entries pass each report on to the Python callable of the
export running on their thread; a watch's entry to the callable of that watch.

While an export with a Python callback runs on the main thread, Ctrl-C is held: the
library cannot abandon a transfer or a burn half way (its frames and answers would fall
out of step), so the export runs to its end and KeyboardInterrupt is raised as it returns.
A transfer's progress stops at the interrupt; a burn keeps reporting, since it may still
run for minutes, and its KeyboardInterrupt says how it ended.

An exception raised by the host's callable is raised once the export returns; the callable
is not called again after it. The library's calls take no stop and cannot be asked for
less once they run (a transfer starts only at a region's base, and a write erases its whole
region before any data goes), so the transfer or burn still runs to its end.

A callable that calls back into the instrument while the library holds it (a progress or
burn callable calling a read) would wait for ever for the call it is part of: that call
raises :class:`ReentryError` at once instead.
"""

from __future__ import annotations

import ctypes
import signal
import threading
from typing import Any, Callable, Dict, Optional, Tuple

from ._instrument_exports import InstrumentBurnReport, InstrumentConnectionReport, InstrumentProgressReport
from ._library import BurnCallback, ConnectionCallback
from .codes import BurnResult, BurnStage, Status
from .errors import ReentryError

Report = Callable[..., Any]
# Turns the library's raw report into the arguments for the host's callable (None: nothing
# to pass on). Never raises.
Observe = Callable[..., Optional[Tuple[Any, ...]]]


class _Run:
    """One export running on one thread, and what happened during it."""

    def __init__(
        self, kind: str, report: Optional[Report], observe: Optional[Observe], report_after_interrupt: bool
    ) -> None:
        self.kind = kind
        self.report = report
        self.observe = observe
        self.report_after_interrupt = report_after_interrupt
        self.failure: Optional[BaseException] = None
        self.interrupted = False

    def deliver(self, *arguments: Any) -> None:
        if self.observe is not None:
            observed = self.observe(*arguments)
            if observed is None:
                return
            arguments = observed
        if self.report is None or self.failure is not None:
            return
        if self.interrupted and not self.report_after_interrupt:
            return
        try:
            self.report(*arguments)
        except BaseException as error:  # raised again when the export returns
            self.failure = error

    def hold_interrupt(self, _signum: int, _frame: Any) -> None:
        self.interrupted = True

    def raise_pending(self, interrupt_text: str, outcome: Any) -> None:
        if self.interrupted:
            interrupt = KeyboardInterrupt(interrupt_text) if interrupt_text else KeyboardInterrupt()
            _attach_outcome(interrupt, outcome)
            raise interrupt
        if self.failure is not None:
            _attach_outcome(self.failure, outcome)
            raise self.failure


def _attach_outcome(error: BaseException, outcome: Any) -> None:
    if outcome is None:
        return
    try:
        error.outcome = outcome  # type: ignore[attr-defined]
    except AttributeError:  # an exception type without attributes of its own
        pass


_current = threading.local()


def guard(what: str) -> None:
    """Raises :class:`ReentryError` when called from inside a progress or burn callable of
    this thread, or from inside a watch callback."""
    run = getattr(_current, "run", None)
    if run is not None:
        raise ReentryError(
            f"{what} called from inside a {run.kind} callback: the library holds the instrument "
            f"until the {run.kind} it reports is over, so the call would wait for ever"
        )


def guard_watch(what: str) -> None:
    """Raises :class:`ReentryError` when called from inside a watch callback (on the library's
    monitor thread, which the call would have to wait for), or inside a progress or burn
    callable."""
    if getattr(_current, "in_watch", False):
        raise ReentryError(
            f"{what} called from inside a watch callback: it runs on the library's monitor "
            "thread, which the call would wait for"
        )
    guard(what)


def _progress_entry(_user: Any, done: int, total: int) -> None:
    run = getattr(_current, "run", None)
    if run is not None:
        run.deliver(done, total)


def _burn_report(stage: int, value: int) -> Tuple[Any, Any]:
    try:
        named_stage = BurnStage(stage)
    except ValueError:
        return stage, value
    if named_stage is BurnStage.OUTCOME:
        # An open instrument's burn ends with its status: NO_DEVICE when it was lost.
        for code in (BurnResult, Status):
            try:
                return named_stage, code(value)
            except ValueError:
                pass
    return named_stage, value


def _burn_entry(_user: Any, stage: int, value: int) -> None:
    run = getattr(_current, "run", None)
    if run is not None:
        run.deliver(*_burn_report(stage, value))


_watch_target: Optional[Callable[[bool], Any]] = None


def _call_watch(target: Optional[Callable[[bool], Any]], connected: int) -> None:
    """Calls a watch's callable, marked as inside the watch while it runs."""
    if target is not None:
        _current.in_watch = True
        try:
            target(connected != 0)
        finally:
            _current.in_watch = False


def _connection_entry(connected: int) -> None:
    _call_watch(_watch_target, connected)


# The watch callables of open instruments, by the key each watch passes as its user pointer.
_instrument_watch_targets: Dict[int, Callable[[bool], Any]] = {}
_instrument_watch_lock = threading.Lock()
_instrument_watch_keys = 0


def set_instrument_watch_target(key: Optional[int], target: Optional[Callable[[bool], Any]]) -> int:
    """Makes `target` the callable for the watch with `key` (None: a new key) and returns the
    key; a `target` of None forgets it."""
    global _instrument_watch_keys
    with _instrument_watch_lock:
        if key is None:
            _instrument_watch_keys += 1
            key = _instrument_watch_keys
        if target is None:
            _instrument_watch_targets.pop(key, None)
        else:
            _instrument_watch_targets[key] = target
        return key


def _instrument_connection_entry(user: Optional[int], _instrument: Any, connected: int) -> None:
    with _instrument_watch_lock:
        target = _instrument_watch_targets.get(user or 0)
    _call_watch(target, connected)


# The reports' user pointer goes unused: a report goes to the export running on the calling
# thread.
PROGRESS_ENTRY = InstrumentProgressReport(_progress_entry)
BURN_ENTRY = InstrumentBurnReport(_burn_entry)
# The default instrument's watch (QUNOInit) and its own burn (QUNOBurnBinFile) report without
# one.
CONNECTION_ENTRY = ConnectionCallback(_connection_entry)
DEFAULT_BURN_ENTRY = BurnCallback(lambda stage, value: _burn_entry(None, stage, value))
INSTRUMENT_CONNECTION_ENTRY = InstrumentConnectionReport(_instrument_connection_entry)

# Null callbacks: the library then reports nothing.
NO_PROGRESS = ctypes.cast(0, InstrumentProgressReport)
NO_CONNECTION_REPORTS = ctypes.cast(0, ConnectionCallback)
NO_DEFAULT_BURN = ctypes.cast(0, BurnCallback)


def set_watch_target(target: Optional[Callable[[bool], Any]]) -> None:
    """Makes `target` the callable that receives connection reports (None: nobody)."""
    global _watch_target
    _watch_target = target


def _holding_interrupts(run: _Run) -> Callable[[], None]:
    """Holds Ctrl-C for `run` on the main thread; returns what puts it back."""
    if threading.current_thread() is not threading.main_thread():
        return lambda: None
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        return lambda: None  # the host's own handler stays in charge
    signal.signal(signal.SIGINT, run.hold_interrupt)

    def put_back() -> None:
        signal.signal(signal.SIGINT, signal.default_int_handler)

    return put_back


def call(
    export: Callable[..., Any],
    *arguments: Any,
    what: str,
    kind: str = "progress",
    report: Optional[Report] = None,
    observe: Optional[Observe] = None,
    report_after_interrupt: bool = False,
    interrupt_text: Optional[Callable[[Any], str]] = None,
    outcome: Optional[Callable[[Any], Any]] = None,
) -> Any:
    """Calls `export` (named `what` in messages) with `arguments`, `report` receiving its callbacks on this thread
    (through `observe` when given; also after a Ctrl-C when `report_after_interrupt`).

    Returns what the export returns, once it has; then raises KeyboardInterrupt if Ctrl-C
    came during it (with `interrupt_text(result)` as its message), or what `report` raised;
    either carries `outcome(result)` as its ``outcome`` attribute when `outcome` is given.
    """
    guard(what)
    run = _Run(kind, report, observe, report_after_interrupt)
    _current.run = run
    put_back = _holding_interrupts(run)
    try:
        result = export(*arguments)
    finally:
        _current.run = None
        put_back()
    if run.interrupted or run.failure is not None:
        text = interrupt_text(result) if interrupt_text is not None and run.interrupted else ""
        run.raise_pending(text, outcome(result) if outcome is not None else None)
    return result
