"""The installed `quorva` command, a native executable: it dumps JSON and CSV itself
and must do so exactly as `python -m quorva` does (output, errors, warnings, exit
status); every other command line it hands to `python -m quorva` unchanged."""

import io
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest
from bufr_builder import BitWriter, Header, build_message
from conftest import CORPUS, ECCODES_DEFINITIONS, corpus_files, subprocess_environment

from quorva import cli

COMMAND = Path(sysconfig.get_path("scripts")) / "quorva"
WMO_TABLES_33 = ECCODES_DEFINITIONS / "bufr" / "tables" / "0" / "wmo" / "33"
BROKEN = CORPUS / "multi_invalid_messages.bufr"
SYNOP = CORPUS / "syno_1.bufr"


def native_command() -> Path:
    if not COMMAND.is_file():
        pytest.skip(f"no quorva command installed in {COMMAND.parent}")
    with COMMAND.open("rb") as file:
        if file.read(4) != b"\x7fELF":
            pytest.skip(f"{COMMAND} is not the native command (a Python script: an older install?)")
    return COMMAND


@pytest.fixture(scope="module")
def command() -> Path:
    return native_command()


def run_native(command, *argv, cwd=None, **options):
    result = subprocess.run(
        [str(command), *map(str, argv)], capture_output=True, env=subprocess_environment(), cwd=cwd, **options
    )
    return result.returncode, result.stdout, result.stderr


def run_module(*argv, **options):
    result = subprocess.run(
        [sys.executable, "-m", "quorva", *map(str, argv)], capture_output=True, env=subprocess_environment(), **options
    )
    return result.returncode, result.stdout, result.stderr


def run_in_process(*argv):
    """`python -m quorva` without a process of its own, for the many files."""
    out, err = io.StringIO(), io.StringIO()
    status = cli.main([str(arg) for arg in argv], out=out, err=err)
    return status, out.getvalue().encode(), err.getvalue().encode()


@pytest.mark.parametrize("form", ["json", "csv"])
def test_every_corpus_file_dumps_as_the_package_dumps_it(command, form):
    differing = [
        path.name
        for path in corpus_files()
        if run_native(command, "dump", "--format", form, path) != run_in_process("dump", "--format", form, path)
    ]
    assert differing == []


def framing_cases(tmp_path: Path) -> list[Path]:
    """Inputs whose framing, tables or decoding go wrong in every way the scan tells apart."""
    good = build_message([1001, 1002], BitWriter().uint(5, 7).uint(17, 10))
    other = build_message([12101], BitWriter().uint(28000, 16))
    cases = {
        "empty": b"",
        "no_marker": b"no message here\n",
        "lone_marker": b"xxBUFR",
        "short_after_marker": good + b"BUFR\x00\x00",
        "edition_1": good[:7] + b"\x01" + good[8:],
        "edition_5": good + good[:7] + b"\x05" + good[8:],
        "declared_past_end": good[:4] + (len(good) + 100).to_bytes(3, "big") + good[7:],
        "declared_below_8": b"BUFR\x00\x00\x05\x04" + good,
        "wrong_length_before_marker": good[:4] + (len(good) - 10).to_bytes(3, "big") + good[7:] + other,
        "length_swallows_next": good[:4] + (len(good) + len(other)).to_bytes(3, "big") + good[7:] + other,
        "junk_after_terminator": build_message([1001], b"\0", header=Header(extra_after_terminator=b"\0\0junk")),
        "marker_run": b"BUFR" * 40 + good,
        "truncated": good[:-6] + other,
        "bad_terminator": good[:-4] + b"7776" + other,
        "newer_master_version": build_message([1001], BitWriter().uint(5, 7), master_version=99),
        "missing_local_tables": build_message([1001], BitWriter().uint(5, 7), local_version=7, centre=250),
        "unknown_master_table": build_message([1001], BitWriter().uint(5, 7), master_table=9) + other,
        "missing_element": build_message([63255], BitWriter().uint(1, 8)) + good,
        "many": good * 3 + other * 2,
    }
    paths = []
    for name, data in cases.items():
        path = tmp_path / f"{name}.bufr"
        path.write_bytes(data)
        paths.append(path)
    return paths


@pytest.mark.parametrize("form", ["json", "csv"])
def test_hostile_framing_and_tables_as_the_package(command, tmp_path, form):
    paths = framing_cases(tmp_path)
    for path in paths:
        for extra in ([], ["--message", "1"]):
            argv = ["dump", "--format", form, *extra, path]
            assert run_native(command, *argv) == run_in_process(*argv), (path.name, extra)
    # All at once: the batches, the separators and the order of the errors across files.
    argv = ["dump", f"--format={form}", *paths, BROKEN, SYNOP]
    assert run_native(command, *argv) == run_in_process(*argv)


@pytest.mark.parametrize(
    "argv",
    [
        ["--message", 0, SYNOP],
        ["--message", 2, BROKEN],
        ["--message", -1, SYNOP],
        ["--message=5", SYNOP, BROKEN],
        ["--tables", WMO_TABLES_33, SYNOP, BROKEN],
        ["--definitions", ECCODES_DEFINITIONS, SYNOP],
        [SYNOP, "--definitions", ECCODES_DEFINITIONS, "--progress", "never"],
        ["--progress=auto", *sorted(CORPUS.glob("*.bufr"))[:30]],
        [CORPUS / "no_such_file.bufr", SYNOP],
        [CORPUS, SYNOP],
        [WMO_TABLES_33 / "sequence.def"],  # a file without any BUFR message
        [BROKEN],
        ["--tables", CORPUS / "no_such_dir", SYNOP],
        ["--tables", CORPUS, SYNOP],
        ["--definitions", CORPUS / "no_such_dir", SYNOP],
        ["--definitions", CORPUS, SYNOP],
    ],
    ids=lambda argv: " ".join(Path(str(arg)).name for arg in argv),
)
@pytest.mark.parametrize("form", ["json", "csv"])
def test_options_errors_and_files_as_python_m_quorva(command, form, argv):
    line = ["dump", "--format", form, *argv]
    assert run_native(command, *line) == run_module(*line)


@pytest.mark.parametrize(
    "argv",
    [
        ["--version"],
        ["--help"],
        [],
        ["ls", SYNOP],
        ["dump", "--format", "text", SYNOP],
        ["dump", SYNOP],
        ["dump", "--help"],
        ["dump", "--format", "json"],
        ["dump", "--format", "xml", SYNOP],
        ["dump", "--form", "json", SYNOP],
        ["dump", "--format", "json", SYNOP, "--message", "0", BROKEN],
        ["dump", "--format", "json", "--message", "1_0", BROKEN],
        ["dump", "--format", "json", "--tables", WMO_TABLES_33, "--definitions", ECCODES_DEFINITIONS, SYNOP],
        ["dump", "--format", "csv", "--format", "json", SYNOP],
        ["dump", "--format", "json", "--", SYNOP],
        ["expand", "301011"],
    ],
    ids=lambda argv: " ".join(Path(str(arg)).name for arg in argv) or "nothing",
)
def test_other_command_lines_are_python_m_quorva(command, argv):
    assert run_native(command, *argv) == run_module(*argv)


def test_standard_input_is_read_by_python_m_quorva(command):
    data = SYNOP.read_bytes()
    line = ["dump", "--format", "json", "-"]
    assert run_native(command, *line, input=data) == run_module(*line, input=data)


def test_a_closed_pipe_ends_the_dump_quietly(command):
    """The reader is gone before the first write: status 1, nothing on stderr, as
    with `quorva dump ... | head` once head has what it wants."""
    outcomes = []
    for start in (run_native, run_module):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            if start is run_native:
                line = [str(command)]
            else:
                line = [sys.executable, "-m", "quorva"]
            result = subprocess.run(
                [*line, "dump", "--format", "json", BROKEN],
                stdout=write_end,
                stderr=subprocess.PIPE,
                env=subprocess_environment(),
            )
        finally:
            os.close(write_end)
        outcomes.append((result.returncode, result.stderr))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][0] == 1


def test_a_closed_standard_output_is_an_error(command):
    def close_stdout():
        os.close(1)

    line = ["dump", "--format", "csv", SYNOP]
    native = run_native(command, *line, stdout=None, preexec_fn=close_stdout)
    module = run_module(*line, stdout=None, preexec_fn=close_stdout)
    assert native == module
    assert native[0] == 1 and b"standard output is closed" in native[2]


def stand_in_package(directory: Path) -> Path:
    """A `quorva` package in `directory` that only says it was run, for `-m quorva`
    started there to find before the real one."""
    package = directory / "quorva"
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / "__main__.py").write_text("import sys\nprint('python -m quorva', *sys.argv[1:])\n")
    return directory


@pytest.mark.parametrize("form", ["json", "csv"])
def test_json_and_csv_are_dumped_without_python(command, tmp_path, form):
    """Where `python -m quorva` would run a stand-in package, a JSON or CSV dump is
    still the real one, while any other command line reaches the stand-in."""
    directory = stand_in_package(tmp_path)
    line = ["dump", "--format", form, SYNOP]
    assert run_native(command, *line, cwd=directory) == run_module(*line)
    status, out, _ = run_native(command, "ls", SYNOP, cwd=directory)
    assert (status, out) == (0, f"python -m quorva ls {SYNOP}\n".encode())


@pytest.mark.parametrize(
    ("beside", "chosen"),
    [(["python3", "python"], "python3"), (["python"], "python")],
)
def test_the_interpreter_beside_the_command_is_run(command, tmp_path, beside, chosen):
    copy = tmp_path / "quorva"
    shutil.copy2(command, copy)
    for name in beside:
        script = tmp_path / name
        script.write_text(f'#!/bin/sh\necho "{name}" "$@"\n')
        script.chmod(0o755)
    result = subprocess.run([copy, "table", "element", "012101"], capture_output=True)
    assert (result.returncode, result.stdout) == (0, f"{chosen} -m quorva table element 012101\n".encode())


def test_without_an_interpreter_beside_it_the_building_one_is_run(command, tmp_path):
    copy = tmp_path / "quorva"
    shutil.copy2(command, copy)
    result = subprocess.run([copy, "--version"], capture_output=True, env=subprocess_environment())
    assert result.returncode == 0 and result.stdout.startswith(b"quorva ")
