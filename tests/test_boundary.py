"""The binding's boundary: a C++ failure in any step of a call, argument
conversion included, reaches Python as an exception instead of ending the
interpreter, and the classes of the module cannot be changed."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

import _quorva
from bufr_builder import build_message
from conftest import subprocess_environment
from table_files import write_table_dir

# The programs measure their own mappings there before limiting them.
in_a_limited_process = pytest.mark.skipif(
    not os.path.exists("/proc/self/status"), reason="needs /proc/self/status and RLIMIT_AS"
)

MESSAGE = build_message([1001])

# Runs in a fresh interpreter, so that a crash shows as an exit status.
# limit_address_space(extra) lets the process map `extra` more bytes than it
# has mapped now: enough for Python, too little for what a call asks for.
PROGRAM = """\
import resource
import _quorva

MESSAGE = {message!r}
TABLE_DIR = {table_dir!r}


class Claims:
    "A sequence whose length is whatever it says; it has no items."

    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, index):
        raise IndexError(index)


def limit_address_space(extra):
    with open("/proc/self/status") as status:
        mapped = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (mapped + extra, hard))


{setup}
try:
    {call}
except Exception as error:
    print(type(error).__name__)
else:
    print("returned")
"""

GIB = 1 << 30
PATH_LENGTH = 64 << 20


def outcome(tmp_path, call: str, setup: str = "") -> str:
    """The exception class name a call raises in a fresh interpreter."""
    program = PROGRAM.format(
        message=MESSAGE, table_dir=str(write_table_dir(tmp_path / "tables")), setup=setup, call=call
    )
    completed = subprocess.run(
        [sys.executable, "-c", program], env=subprocess_environment(), capture_output=True, text=True
    )
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.strip()


CODE_LIST_CALLS = {
    "TableSet.expand": "_quorva.TableSet().expand({})",
    "expand_descriptors": "_quorva.expand_descriptors(TABLE_DIR, {})",
}
# What a sequence of that length makes a call raise. Lengths that are no
# Py_ssize_t fail in len() itself, as they do for list().
HUGE_SEQUENCES = [
    ("range(10**12)", "MemoryError"),  # four terabytes of codes
    ("range(2**62)", "MemoryError"),  # more codes than a vector can count
    ("Claims(2**62)", "MemoryError"),
    ("range(2**63)", "OverflowError"),
]


@in_a_limited_process
@pytest.mark.parametrize("call", CODE_LIST_CALLS.values(), ids=CODE_LIST_CALLS.keys())
@pytest.mark.parametrize(("sequence", "raised"), HUGE_SEQUENCES, ids=[s for s, _ in HUGE_SEQUENCES])
def test_a_sequence_too_long_to_hold_raises_instead_of_aborting(tmp_path, call, sequence, raised):
    # The limit makes the failure certain whatever the system's overcommit policy.
    assert outcome(tmp_path, call.format(sequence), setup=f"limit_address_space({GIB})") == raised


PATH_CALLS = {
    "parse_file": "_quorva.parse_file(PATH)",
    "parse_all_file": "_quorva.parse_all_file(PATH)",
    "expand_descriptors": "_quorva.expand_descriptors(PATH, [1001])",
    "decode_values": "_quorva.decode_values(MESSAGE, PATH)",
    "decode_values_with_definitions": "_quorva.decode_values_with_definitions(MESSAGE, PATH)",
    "TableSet.from_eccodes": "_quorva.TableSet.from_eccodes(PATH)",
    "TableSet.from_bufr4_45": "_quorva.TableSet.from_bufr4_45(PATH)",
    "TableSet.from_definitions": "_quorva.TableSet.from_definitions(PATH, _quorva.parse_bytes(MESSAGE))",
}


@in_a_limited_process
@pytest.mark.parametrize("call", PATH_CALLS.values(), ids=PATH_CALLS.keys())
def test_a_path_that_cannot_be_copied_raises_memory_error(tmp_path, call):
    # Room for the encoded path, not for a second copy of it.
    setup = f"PATH = 'a' * {PATH_LENGTH}\nlimit_address_space({PATH_LENGTH * 3 // 2})"
    assert outcome(tmp_path, call, setup=setup) == "MemoryError"


CLASSES = [
    _quorva.BufrMessage,
    _quorva.DecodedValue,
    _quorva.Descriptor,
    _quorva.ElementDefinition,
    _quorva.SequenceDefinition,
    _quorva.TableSet,
]


def public_attributes(cls) -> list[str]:
    return [name for name in vars(cls) if not name.startswith("_")]


CLASS_CHANGES = {
    "replace-method": lambda cls: setattr(cls, "__repr__", lambda self: "changed"),
    "replace-attribute": lambda cls: setattr(cls, public_attributes(cls)[0], property(lambda self: "changed")),
    "add": lambda cls: setattr(cls, "extra", property(lambda self: 1)),
    "delete": lambda cls: delattr(cls, public_attributes(cls)[0]),
}


@pytest.mark.parametrize("change", CLASS_CHANGES.values(), ids=CLASS_CHANGES.keys())
@pytest.mark.parametrize("cls", CLASSES, ids=[cls.__name__ for cls in CLASSES])
def test_classes_cannot_be_changed(cls, change):
    before = dict(vars(cls))
    try:
        with pytest.raises(TypeError, match="immutable type"):
            change(cls)
    finally:
        # A build that lets the change through must not spoil the other tests.
        if dict(vars(cls)) != before:
            for name in set(vars(cls)) - set(before):
                type.__delattr__(cls, name)
            for name, value in before.items():
                if vars(cls).get(name) is not value:
                    type.__setattr__(cls, name, value)
    assert dict(vars(cls)) == before


def test_a_python_subclass_of_table_set_stays_an_ordinary_class():
    class Tables(_quorva.TableSet):
        pass

    Tables.extra = 1
    assert Tables().extra == 1
