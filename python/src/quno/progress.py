"""Progress of the flash, memory-map and LCM transfers, in labelled phases.

A progress callable receives ``(done, total)`` in bytes, or ``(done, total, phase)`` when it
takes a third positional argument; `phase` is a :class:`Phase`. A read has one phase
(``READ``); a verified write three, each with its own total: ``ERASE``, ``WRITE``,
``READ_BACK``; an erase one (``ERASE``). The callable is called at the start and at the end
of each phase, and in between at most :data:`REPORTS_PER_SECOND` times a second (the library
reports every 32 bytes).
"""

from __future__ import annotations

import inspect
import time
from enum import Enum
from typing import Any, Callable, Optional, Sequence, Tuple

Progress = Callable[..., object]

REPORTS_PER_SECOND = 25
_INTERVAL_S = 1.0 / REPORTS_PER_SECOND


class Phase(str, Enum):
    """A phase of a transfer; its value is the phase's name in words."""

    READ = "read"
    ERASE = "erase"
    WRITE = "write"
    READ_BACK = "read-back"

    def __str__(self) -> str:
        return self.value


READ_PHASES = (Phase.READ,)
WRITE_PHASES = (Phase.ERASE, Phase.WRITE, Phase.READ_BACK)
ERASE_PHASES = (Phase.ERASE,)


def _takes_phase(progress: Progress) -> bool:
    try:
        signature = inspect.signature(progress)
    except (TypeError, ValueError):  # a callable whose signature cannot be had: two arguments
        return False
    try:
        signature.bind(0, 0, Phase.READ)
    except TypeError:
        return False
    return True


class Runs:
    """Follows a transfer's reports: counts its runs, names each by its phase, and lets
    through the reports to pass on. A run starts with the first report, when the total
    changes, or when a report falls below the total of a run that reached its end: the rule
    of the tools, both held to tools/common/progress_runs.cases."""

    def __init__(
        self,
        progress: Optional[Progress],
        phases: Sequence[Phase],
        clock: Callable[[], float] = time.monotonic,
    ) -> None:
        self.progress = progress
        self.phases = tuple(phases)
        self.with_phase = progress is not None and _takes_phase(progress)
        self.clock = clock
        self.runs = 0
        self.last: Optional[Tuple[int, int]] = None
        self._run_finished = False
        self._passed: Optional[Tuple[int, int, int]] = None
        self._passed_at = 0.0

    def observe(self, done: int, total: int) -> Optional[Tuple[Any, ...]]:
        starts = self.last is None or total != self.last[1] or (self._run_finished and done < total)
        if starts:
            self.runs += 1
            self._run_finished = False
        if done == total:
            self._run_finished = True
        self.last = (done, total)
        if self.progress is None or self.runs > len(self.phases):
            return None  # an erase's empty write and read-back steps
        now = self.clock()
        report = (self.runs, done, total)
        if report == self._passed:
            return None
        if not starts and done != total and now - self._passed_at < _INTERVAL_S:
            return None
        self._passed = report
        self._passed_at = now
        if self.with_phase:
            return done, total, self.phases[self.runs - 1]
        return done, total


__all__ = ["Phase", "Progress", "REPORTS_PER_SECOND"]
