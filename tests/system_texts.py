"""The decoder's error texts, as patterns, for tests that only need to know a
failure is one of the system's own."""

import re

_FRAMING = [
    r"message is too short to be BUFR",
    r"missing BUFR marker",
    r"unsupported BUFR edition \d+; only edition 4 is implemented",
    r"declared length \d+ does not match buffer length \d+",
    r"section \d at offset \d+ is truncated",
    r"section 5 terminator is not 7777",
    r"section 3 descriptor area has odd byte count",
]

FRAMING_ERROR = re.compile("|".join(f"(?:{p})" for p in _FRAMING) + r"\Z")


def is_framing_error(text: str) -> bool:
    return FRAMING_ERROR.match(text) is not None
