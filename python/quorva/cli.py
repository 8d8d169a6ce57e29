"""The `quorva` command: list, dump, expand and look up BUFR data of editions 2 to 4.

Exit status: 0 when all went well; 1 when any file, message or lookup failed (the
rest is still shown) or the output could not be written; 2 for a usage error, or when
the tables cannot be loaded at all (no definitions found, or a --tables or
--definitions directory that does not hold tables); 130 when interrupted (Ctrl-C).
Every error is one line on standard error.
"""

from __future__ import annotations

import contextlib
import errno
import os
import sys

from .arguments import PROG, UsageError, descriptor_parts, parse_arguments, parse_descriptor
from .lookup import chosen_tables, lookup_table_set
from .progress import Progress, is_terminal

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import BinaryIO, Callable, Iterator, Sequence, TextIO

    import argparse

    from ._engine import TableSet
    from .dump_writers import EngineWriter, Outcome, TextWriter
    from .messages import Message
    from .tables import Tables


class Run:
    """What one command invocation reports on stderr, and whether anything failed."""

    def __init__(self, err: TextIO) -> None:
        self.err = err
        self.failed = False

    def error(self, text: str) -> None:
        self.failed = True
        self.err.write(f"{PROG}: error: {text}\n")

    def warning(self, text: str) -> None:
        self.err.write(f"{PROG}: warning: {text}\n")


class OutputError(Exception):
    """The output could not be written; holds the OSError of the failed write."""


class Output:
    """The stream the command writes its results to. A failed write raises
    OutputError, so that it is told apart from a file that cannot be read."""

    __slots__ = ("stream", "binary")

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream
        self.binary: Callable[[bytes], object] | None = None

    def write(self, text: str) -> int:
        try:
            return self.stream.write(text)
        except OSError as error:
            raise OutputError(error) from None

    def write_bytes(self, data: bytes) -> None:
        """Writes UTF-8 text given as bytes: straight to the stream's binary buffer
        when it encodes as UTF-8 (after what its text layer holds), else as text,
        so that characters its encoding lacks are escaped as everywhere else."""
        if self.binary is None:
            buffer = utf8_buffer(self.stream)
            self.binary = buffer.write if buffer is not None else self.write_decoded
            self.flush()
        try:
            self.binary(data)
        except OSError as error:
            raise OutputError(error) from None

    def write_decoded(self, data: bytes) -> int:
        return self.write(data.decode("utf-8"))

    def flush(self) -> None:
        try:
            self.stream.flush()
        except OSError as error:
            raise OutputError(error) from None

    def isatty(self) -> bool:
        return is_terminal(self.stream)


def utf8_buffer(stream: TextIO) -> BinaryIO | None:
    """The binary buffer under a text stream that encodes as UTF-8, or None."""
    import codecs

    buffer = getattr(stream, "buffer", None)
    encoding = getattr(stream, "encoding", None)
    if buffer is None or encoding is None:
        return None
    try:
        return buffer if codecs.lookup(encoding).name == "utf-8" else None
    except LookupError:
        return None


# --------------------------------------------------------------------------- files


def file_sizes(paths: Sequence[str]) -> list[int]:
    sizes = []
    for path in paths:
        try:
            sizes.append(os.path.getsize(path))
        except OSError:
            sizes.append(0)
    return sizes


STDIN = "-"
STDIN_NAME = "<stdin>"


def input_messages(
    paths: Sequence[str], run: Run, progress: Progress, only: int | None = None
) -> Iterator[tuple[Message, list[str]]]:
    """The messages of every input with the warnings raised while framing each. A file
    is read in pieces and - stands for standard input, read whole; an input that
    cannot be read is reported and skipped (after the messages read before the
    failure)."""
    from .messages import scan_buffer, scan_file

    for path, size in zip(paths, file_sizes(paths)):
        name = shown_name(path)
        done = 0
        found = False
        repairs: list[str] = []
        try:
            if path == STDIN:
                messages = scan_buffer(STDIN_NAME, read_standard_input(), report=repairs.append)
            else:
                messages = scan_file(path, report=repairs.append)
            for message in messages:
                texts = repairs[:]
                repairs.clear()
                end = min(message.offset + len(message.data), size)
                progress.advance(max(end - done, 0))
                done = max(done, end)
                if only is not None and message.index != only:
                    continue
                found = True
                for text in texts:
                    run.warning(text)
                yield message, texts
                if only is not None:
                    break
        except OSError as error:
            run.error(f"{name}: {error.strerror or error}")
            found = True
        except ValueError:
            pass  # a buffer without any "BUFR" marker: reported below as such
        if not found:
            run.error(f"{name}: no message {only}" if only is not None else f"{name}: no BUFR message found")
        progress.advance(max(size - done, 0))


def read_standard_input() -> bytes:
    if sys.stdin is None:
        raise OSError(errno.EBADF, "standard input is closed")
    return sys.stdin.buffer.read()


def shown_name(path: str) -> str:
    return STDIN_NAME if path == STDIN else path


# --------------------------------------------------------------------------- commands


def command_ls(args: argparse.Namespace, out: Output, run: Run) -> None:
    progress = Progress(args.progress, file_sizes(args.files), run.err, out)
    width = max(len("file"), *(len(shown_name(path)) for path in args.files))
    columns = (
        f"{'file':<{width}} {'index':>5} {'ed':>2} {'centre':>6} {'sub':>5} {'cat':>3} "
        f"{'master':>6} {'local':>5} {'typical date/time':<19} {'subsets':>7} {'compr':<5} {'descr':>5}\n"
    )
    out.write(columns)
    try:
        for message, _ in input_messages(args.files, run, progress):
            header = message.message
            if header is None:
                run.error(f"{message.where}: {message.error}")
                continue
            from .render import typical_datetime

            out.write(
                f"{message.source:<{width}} {message.index:>5} {header.edition:>2} "
                f"{header.originating_centre:>6} {header.originating_subcentre:>5} "
                f"{header.data_category:>3} {header.master_tables_version_number:>6} "
                f"{header.local_tables_version_number:>5} {typical_datetime(header):<19} "
                f"{header.number_of_subsets:>7} {'yes' if header.compressed_data else 'no':<5} "
                f"{len(header.unexpanded_descriptors):>5}\n"
            )
    finally:
        progress.close()


def command_dump(args: argparse.Namespace, out: Output, run: Run) -> None:
    from .dump_writers import ENGINE_WRITERS, TextWriter

    tables = chosen_tables(args)
    progress = Progress(args.progress, file_sizes(args.files), run.err, out)
    messages = input_messages(args.files, run, progress, args.message)
    try:
        if args.format == "text":
            text_dump(messages, tables, TextWriter(out), run)
        else:
            engine_dump(messages, tables, ENGINE_WRITERS[args.format](out, usable_cores()), run)
    finally:
        progress.close()


def command_read(args: argparse.Namespace, out: Output, run: Run) -> None:
    from .observations import read_bufr

    sources, keys, filters, tables = read_query(args, run)
    with reported_failures(run):
        frame = read_bufr(
            sources, keys, filters, required_columns=not args.partial, reader=args.reader,
            tables=tables, workers=usable_cores(),
        )
    if args.format == "csv":
        out.write(frame.to_csv(index=False))
    else:
        out.write(frame.to_json(orient="records", date_format="iso", date_unit="us") + "\n")


def command_convert(args: argparse.Namespace, out: Output, run: Run) -> None:
    from .parquet import to_parquet

    sources, keys, filters, tables = read_query(args, run)
    with reported_failures(run):
        try:
            to_parquet(sources, args.to, keys, filters, required_columns=not args.partial, reader=args.reader,
                       tables=tables)
        except ValueError as error:
            run.error(str(error))
        except OSError as error:
            if error.filename in sources:
                run.error(f"{error.filename}: cannot read: {error.strerror or error}")
            else:
                run.error(f"cannot write {args.to}: {error.strerror or error}")


def read_query(args: argparse.Namespace, run: Run) -> tuple[list[str | bytes], list[str], dict[str, object], Tables]:
    """The inputs and the query of `read` and `convert`: the files that can be read
    (the others reported), the keys of -p, the conditions of -w and the tables."""
    from .observations import parse_condition

    keys = [key.strip() for key in args.keys.split(",") if key.strip()]
    if not keys:
        raise UsageError("-p names no key")
    filters = dict(parse_condition(text) for text in args.where)
    tables = chosen_tables(args)
    sources: list[str | bytes] = []
    for path in args.files:
        if path == "-":
            sources.append(read_standard_input())
        elif not os.path.isfile(path):
            run.error(f"{shown_name(path)}: cannot read: {'is a directory' if os.path.isdir(path) else 'no such file'}")
        else:
            sources.append(path)
    return sources, keys, filters, tables


@contextlib.contextmanager
def reported_failures(run: Run) -> Iterator[None]:
    """Each DecodeWarning raised inside, reported as an error line once it is done;
    a missing optional module is a usage error."""
    import warnings

    from .decoding import DecodeWarning

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", DecodeWarning)
        try:
            yield
        except ImportError as error:
            raise UsageError(str(error)) from None
        finally:
            for warning in caught:
                if issubclass(warning.category, DecodeWarning):
                    run.error(str(warning.message))


def usable_cores() -> int:
    """The cores this process may run on (a CPU affinity mask narrows them)."""
    if hasattr(os, "sched_getaffinity"):
        return max(len(os.sched_getaffinity(0)), 1)
    return os.cpu_count() or 1


def text_dump(messages: Iterator[tuple[Message, list[str]]], tables: Tables, writer: TextWriter, run: Run) -> None:
    from .decoding import decode

    for message, warnings in messages:
        decoded = decode(message, tables)
        if decoded.error is not None:
            run.error(f"{message.where}: {decoded.error}")
        writer.message(decoded, warnings + table_warnings(run, message, decoded.warnings))


def engine_dump(messages: Iterator[tuple[Message, list[str]]], tables: Tables, writer: EngineWriter, run: Run) -> None:
    """Each message with its tables to the engine's writer. Its errors, and the
    warnings of its tables (which stand only when it decodes), are reported once
    its batch is written."""

    def report(outcomes: list[Outcome]) -> None:
        for message, warnings, error in outcomes:
            for text in warnings:
                run.warning(text)
            if error is not None:
                run.error(f"{message.where}: {error}")

    writer.begin()
    try:
        for message, warnings in messages:
            table_set, error, late = None, message.error, []
            if message.message is not None:
                try:
                    table_set = tables.for_message(message.message)
                except (ValueError, OSError) as failure:
                    error = str(failure)
                else:
                    own = (text for text in table_set.warnings if text not in message.warnings)
                    late = placed(message, tuple(dict.fromkeys(own)))
            report(writer.add(message, table_set, error, warnings, late))
        report(writer.flush())
    finally:
        writer.end()


def table_warnings(run: Run, message: Message, texts: Sequence[str]) -> list[str]:
    """The warnings of a message's lenient table loading or decoding, reported with
    its place, as its framing warnings are."""
    shown = placed(message, texts)
    for text in shown:
        run.warning(text)
    return shown


def placed(message: Message, texts: Sequence[str]) -> list[str]:
    return [f"{message.where}: {text}" for text in texts]


def looked_up_tables(args: argparse.Namespace, run: Run) -> TableSet:
    """The table set for bare descriptors, with a warning for each fallback taken
    while loading it (a master version newer than the installed ones, say)."""
    table_set = lookup_table_set(args)
    for text in table_set.warnings:
        run.warning(text)
    return table_set


def command_expand(args: argparse.Namespace, out: Output, run: Run) -> None:
    codes = []
    for item in args.items:
        if descriptor_parts(item) is None:
            break
        codes.append(parse_descriptor(item))
    else:
        expand_lines(looked_up_tables(args, run), codes, out, run)
        return
    if codes:
        raise UsageError("give either descriptors or files to expand, not both")
    tables = chosen_tables(args)
    progress = Progress("never", [], run.err, out)
    for message, _ in input_messages(args.items, run, progress):
        if message.message is None:
            run.error(f"{message.where}: {message.error}")
            continue
        out.write(f"# {message.where}\n")
        try:
            table_set = tables.for_message(message.message)
        except (ValueError, OSError) as error:
            run.error(f"{message.where}: {error}")
            continue
        table_warnings(run, message, table_set.warnings)
        expand_lines(table_set, message.message.unexpanded_descriptors, out, run, f"{message.where}: ")


def expand_lines(table_set: TableSet, codes: list[int], out: Output, run: Run, where: str = "") -> None:
    """One line per descriptor of the expansion of `codes`; a failed expansion is
    reported with `where` before its text."""
    from .render import descriptor_text

    try:
        expanded = table_set.expand(codes)
    except ValueError as error:
        run.error(f"{where}{error}")
        return
    lines = []
    for code in expanded:
        element = table_set.get_element(code)
        if element is not None:
            lines.append(f"{descriptor_text(code)}  {element.name} [{element.unit}]\n")
        elif code == 999999:
            lines.append(f"{descriptor_text(code)}  associated field\n")
        else:
            lines.append(f"{descriptor_text(code)}\n")
    out.write("".join(lines))


# Code tables with wider figures than this are not listed figure by figure (WMO's
# widest has 20 bits); a flag table lists its bits.
MAX_LISTED_CODE_WIDTH = 24
# The module takes code figures of up to 64 bits; no larger figure has a meaning.
FIGURE_LIMIT = 2**64


def command_table(args: argparse.Namespace, out: Output, run: Run) -> None:
    from .render import descriptor_text

    code = parse_descriptor(args.code)
    if args.value is not None and args.kind != "code":
        raise UsageError("a code figure VALUE is only for 'code'")
    if args.value is not None and args.value < 0:
        raise UsageError("a code figure cannot be negative")
    table_set = looked_up_tables(args, run)
    if args.kind == "element":
        element = table_set.get_element(code)
        if element is None:
            run.error(f"element {descriptor_text(code)} is not in Table B")
            return
        out.write(
            f"{descriptor_text(element.code)}  {element.name}\n"
            f"  unit: {element.unit}\n  scale: {element.scale}\n  reference: {element.reference}\n"
            f"  width: {element.width}\n  abbreviation: {element.abbreviation}\n  type: {element.element_type}\n"
        )
    elif args.kind == "sequence":
        sequence = table_set.get_sequence(code)
        if sequence is None:
            run.error(f"sequence {descriptor_text(code)} is not in Table D")
            return
        out.write(f"{descriptor_text(sequence.code)}\n")
        for member in sequence.members:
            element = table_set.get_element(member)
            out.write(f"  {descriptor_text(member)}  {element.name if element is not None else ''}".rstrip() + "\n")
    elif args.value is None:
        code_table_lines(table_set, code, out, run)
    else:
        meaning = table_set.get_meaning(code, args.value) if args.value < FIGURE_LIMIT else None
        if meaning is None:
            run.error(f"no meaning for {args.value} in code table {descriptor_text(code)}")
            return
        out.write(f"{meaning}\n")


def code_table_lines(table_set: TableSet, code: int, out: Output, run: Run) -> None:
    """Every figure of a code table (or bit of a flag table) with its meaning."""
    from .render import descriptor_text

    element = table_set.get_element(code)
    if element is None:
        run.error(f"element {descriptor_text(code)} is not in Table B")
        return
    kind = element.unit.upper()
    if kind == "FLAG TABLE":
        figures = range(1, element.width + 1)
    elif kind != "CODE TABLE":
        run.error(f"element {descriptor_text(code)} has no code table (its unit is {element.unit})")
        return
    elif element.width > MAX_LISTED_CODE_WIDTH:
        raise UsageError(
            f"code table {descriptor_text(code)} has {element.width}-bit figures, too many to list; give a figure VALUE"
        )
    else:
        figures = range(2**element.width)
    entries = [(figure, meaning) for figure in figures if (meaning := table_set.get_meaning(code, figure)) is not None]
    if not entries:
        run.error(f"no code table {descriptor_text(code)} in the tables")
        return
    size = len(str(entries[-1][0]))
    out.write("".join(f"{figure:>{size}}  {meaning}\n" for figure, meaning in entries))


COMMANDS = {
    "ls": command_ls,
    "dump": command_dump,
    "expand": command_expand,
    "table": command_table,
    "read": command_read,
    "convert": command_convert,
}


def main(argv: Sequence[str] | None = None, *, out: TextIO | None = None, err: TextIO | None = None) -> int:
    """Run the command line `argv` (default: sys.argv[1:]); returns the exit status."""
    stream = out if out is not None else standard_output()
    run = Run(err if err is not None else sys.stderr)
    try:
        args = parse_arguments(sys.argv[1:] if argv is None else list(argv))
        if stream is None:
            run.error("cannot write the output: standard output is closed")
            return 1
        output = Output(stream)
        COMMANDS[args.command](args, output, run)
        output.flush()
    except UsageError as error:
        run.error(str(error))
        return 2
    except OutputError as error:
        failure = error.args[0]
        if out is None:
            discard_standard_output()
        # A reader that went away (as with `| head`) has all it wanted: stop quietly.
        if failure.errno != errno.EPIPE:
            run.error(f"cannot write the output: {failure.strerror or failure}")
        return 1
    except KeyboardInterrupt:
        return 130
    return 1 if run.failed else 0


def standard_output() -> TextIO | None:
    """sys.stdout, set to write characters its encoding lacks as backslash escapes
    rather than fail; None when the process was started with it closed."""
    import io

    if isinstance(sys.stdout, io.TextIOWrapper):
        sys.stdout.reconfigure(errors="backslashreplace")
    return sys.stdout


def discard_standard_output() -> None:
    """Send what stdout still buffers to the null device, so that the flush at exit
    does not fail once more with an "Exception ignored" message."""
    try:
        descriptor = sys.stdout.fileno()
    except (OSError, ValueError):
        return  # not a file: nothing is flushed to the system at exit
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, descriptor)
    finally:
        os.close(devnull)
