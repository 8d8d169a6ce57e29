"""The progress bar of long commands: tqdm on standard error, or nothing."""

from __future__ import annotations

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import TextIO, Union

    from .cli import Output

    Stream = Union[TextIO, Output]

# Work above these sizes gets a progress bar on a terminal.
PROGRESS_MIN_BYTES = 8 * 1024 * 1024
PROGRESS_MIN_FILES = 20


def wants_progress(mode: str, sizes: list[int], err: TextIO, out: Stream) -> bool:
    if mode != "auto":
        return mode == "always"
    long_work = sum(sizes) >= PROGRESS_MIN_BYTES or len(sizes) >= PROGRESS_MIN_FILES
    # Output going to the same terminal would be torn by the bar.
    return long_work and is_terminal(err) and not is_terminal(out)


class Progress:
    """A tqdm bar over the bytes of the input files, or nothing."""

    def __init__(self, mode: str, sizes: list[int], err: TextIO, out: Stream) -> None:
        self.bar = None
        if not wants_progress(mode, sizes, err, out):
            return
        from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]

        # In auto mode a bar shows only once the work has taken a moment.
        delay = 0.5 if mode == "auto" else 0.0
        self.bar = tqdm(total=sum(sizes), unit="B", unit_scale=True, file=err, delay=delay, leave=False)

    def advance(self, count: int) -> None:
        if self.bar is not None and count:
            self.bar.update(count)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def is_terminal(stream: Stream) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False
