"""Checks of the arguments the package passes on to the library.

Integers are taken through ``operator.index``, so numpy's integers and every other
``numbers.Integral`` serve; a float, a string or a bool is a ``TypeError`` (``True`` is no
region, no count and no byte). Data is taken only from bytes-like objects: an ``int`` would
otherwise be read as a count of zero bytes (``bytes(100)``).
"""

from __future__ import annotations

import operator
from typing import Any, Optional


def integer(value: Any, name: str, low: int = 0, high: Optional[int] = None) -> int:
    """`value` as an int in ``low..high``: TypeError for what is no integer, ValueError
    for one out of range."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not a bool ({value!r})")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__} ({value!r})") from None
    if number < low or (high is not None and number > high):
        limit = f"{low} or more" if high is None else f"{low} to {high}"
        raise ValueError(f"{name} must be {limit}, not {number}")
    return number


def byte_data(data: Any, name: str = "data") -> bytes:
    """A copy of the bytes-like `data` (bytes, bytearray, memoryview, array, a numpy
    array's memory); TypeError for anything else, an int included."""
    if isinstance(data, (str, int)):
        raise TypeError(f"{name} must be a bytes-like object, not {type(data).__name__}")
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"{name} must be a bytes-like object, not {type(data).__name__}") from None
    with view:
        return view.tobytes()


def seconds(value: Any, name: str) -> float:
    """`value` as a number of seconds (an int or a float, numpy's too)."""
    if isinstance(value, bool) or isinstance(value, (str, bytes)):
        raise TypeError(f"{name} must be a number of seconds, not {type(value).__name__}")
    try:
        return float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number of seconds, not {type(value).__name__}") from None
