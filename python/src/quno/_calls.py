"""Blocking exports with Python callbacks.

The library calls back through three ctypes function objects made once, here, and kept for
the life of the process: the library may keep a callback installed after its export
returns (a progress callback stays installed; the monitor thread may be inside the
connection callback as it is replaced), so no object it may call is ever collected. Each
entry passes the report on to the Python callable of the export running on its thread.

While an export with a Python callback runs on the main thread, Ctrl-C is held: the
library cannot abandon a transfer or a burn half way (its frames and answers would fall
out of step), so the export runs to its end and KeyboardInterrupt is raised as it returns.
A transfer's progress stops at the interrupt; a burn keeps reporting, since it may still
run for minutes, and its KeyboardInterrupt says how it ended. An exception raised by the
host's callable is likewise raised once the export returns; the callable is not called
again after it.
"""

from __future__ import annotations

import signal
import threading
from typing import Any, Callable, Optional, Tuple

from ._library import BurnCallback, ConnectionCallback, ProgressCallback
from .codes import BurnResult, BurnStage

Report = Callable[..., Any]


class _Run:
    """One export running on one thread, and what happened during it."""

    def __init__(self, report: Optional[Report], report_after_interrupt: bool) -> None:
        self.report = report
        self.report_after_interrupt = report_after_interrupt
        self.failure: Optional[BaseException] = None
        self.interrupted = False

    def deliver(self, *arguments: Any) -> None:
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

    def raise_pending(self, interrupt_text: str = "") -> None:
        if self.interrupted:
            raise KeyboardInterrupt(interrupt_text) if interrupt_text else KeyboardInterrupt
        if self.failure is not None:
            raise self.failure


_current = threading.local()


def _progress_entry(done: int, total: int) -> None:
    run = getattr(_current, "run", None)
    if run is not None:
        run.deliver(done, total)


def _burn_report(stage: int, value: int) -> Tuple[Any, Any]:
    try:
        named_stage = BurnStage(stage)
    except ValueError:
        return stage, value
    if named_stage is BurnStage.OUTCOME:
        try:
            return named_stage, BurnResult(value)
        except ValueError:
            pass
    return named_stage, value


def _burn_entry(stage: int, value: int) -> None:
    run = getattr(_current, "run", None)
    if run is not None:
        run.deliver(*_burn_report(stage, value))


_watch_target: Optional[Callable[[bool], Any]] = None


def _connection_entry(connected: int) -> None:
    target = _watch_target
    if target is not None:
        target(connected != 0)


PROGRESS_ENTRY = ProgressCallback(_progress_entry)
BURN_ENTRY = BurnCallback(_burn_entry)
CONNECTION_ENTRY = ConnectionCallback(_connection_entry)

# Null callbacks: the library then reports nothing.
NO_PROGRESS = ProgressCallback()
NO_CONNECTION_REPORTS = ConnectionCallback()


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
    return lambda: signal.signal(signal.SIGINT, signal.default_int_handler)


def call(
    export: Callable[..., Any],
    *arguments: Any,
    report: Optional[Report] = None,
    report_after_interrupt: bool = False,
    interrupt_text: Optional[Callable[[Any], str]] = None,
) -> Any:
    """Calls `export` with `arguments`, `report` receiving its callbacks on this thread
    (also after a Ctrl-C when `report_after_interrupt`).

    Returns what the export returns, once it has; then raises KeyboardInterrupt if Ctrl-C
    came during it (with `interrupt_text(result)` as its message), or what `report` raised.
    """
    run = _Run(report, report_after_interrupt)
    previous = getattr(_current, "run", None)
    _current.run = run
    put_back = _holding_interrupts(run)
    try:
        result = export(*arguments)
    finally:
        _current.run = previous
        put_back()
    run.raise_pending(interrupt_text(result) if interrupt_text is not None and run.interrupted else "")
    return result
