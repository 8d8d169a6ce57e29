"""Messages whose few bits stand for millions of values: 201001 takes 127 bits
off every width, so each element reads nothing (uncompressed) or only its
6-bit increment width (compressed) and still yields one value per subset."""

from __future__ import annotations

import signal
import tracemalloc
from typing import Callable

import pytest

from bufr_builder import build_message

ZERO_WIDTH = 201001


def zero_width_message(columns: int, subsets: int, *, compressed: bool, size: int = 0) -> bytes:
    """`columns` elements of width 0 in every one of `subsets` subsets: columns
    x subsets values. Section 4 is padded with zero bytes to make the message
    `size` bytes long, so that its length alone allows the work."""
    assert 1 <= columns <= 255 * 3
    groups, rest = divmod(columns, 3)
    descriptors = [ZERO_WIDTH]
    if groups:
        descriptors += [103000 + groups, 1001, 1002, 12101]
    descriptors += [1001, 1002][:rest]
    used = (6 * columns + 7) // 8 if compressed else 0
    message = build_message(descriptors, bytes(used), subsets=subsets, compressed=compressed)
    padding = max(0, size - len(message))
    return build_message(descriptors, bytes(used + padding), subsets=subsets, compressed=compressed)


def interrupted_by_timer(call: Callable[[], object]) -> int:
    """Runs `call` under a timer signal every millisecond whose handler raises
    KeyboardInterrupt at its third run, and returns the bytes that tracemalloc
    still sees allocated afterwards. A call that checks for signals as it goes
    stops within a few milliseconds; one that does not runs the handler once,
    at its end, and so never raises."""
    runs = []

    def on_alarm(*_: object) -> None:
        runs.append(1)
        if len(runs) == 3:
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, on_alarm)
    tracemalloc.start()
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
        with pytest.raises(KeyboardInterrupt):
            call()
        signal.setitimer(signal.ITIMER_REAL, 0)
        left, _ = tracemalloc.get_traced_memory()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        tracemalloc.stop()
        signal.signal(signal.SIGALRM, previous)
    return left
