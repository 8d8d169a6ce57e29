"""The `quorva` command: list, dump, expand and look up BUFR edition 4 data.

Exit status: 0 when everything was read, 1 when any file or message failed (the
others are still shown), 2 for a usage error or when no tables can be found.
"""

from __future__ import annotations

import os
import sys

from .arguments import PROG, UsageError, parse_arguments, parse_descriptor
from .lookup import chosen_tables, lookup_table_set
from .progress import Progress

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Iterator, Sequence, TextIO

    import argparse

    from _quorva import TableSet

    from .messages import Message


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


# --------------------------------------------------------------------------- files


def file_sizes(paths: Sequence[str]) -> list[int]:
    sizes = []
    for path in paths:
        try:
            sizes.append(os.path.getsize(path))
        except OSError:
            sizes.append(0)
    return sizes


def read_file(path: str, run: Run) -> bytes | None:
    try:
        with open(path, "rb") as stream:
            return stream.read()
    except OSError as error:
        run.error(f"{path}: {error.strerror or error}")
        return None


def each_message(
    paths: Sequence[str], run: Run, progress: Progress, only: int | None = None
) -> Iterator[tuple[Message, list[str]]]:
    """The messages of every file with the warnings raised while framing each; a file
    that cannot be read is reported and skipped."""
    from .messages import scan_buffer

    for path, size in zip(paths, file_sizes(paths)):
        buffer = read_file(path, run)
        if buffer is None:
            continue
        done = 0
        found = False
        repairs: list[str] = []
        for message in scan_buffer(path, buffer, report=repairs.append):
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
        progress.advance(size - done)
        if only is not None and not found:
            run.error(f"{path}: no message {only}")
        elif only is None and not found:
            run.error(f"{path}: no BUFR message found")


# --------------------------------------------------------------------------- commands


def command_ls(args: argparse.Namespace, out: TextIO, run: Run) -> None:
    progress = Progress(args.progress, file_sizes(args.files), run.err, out)
    width = max(len("file"), *(len(path) for path in args.files))
    columns = (
        f"{'file':<{width}} {'index':>5} {'ed':>2} {'centre':>6} {'sub':>5} {'cat':>3} "
        f"{'master':>6} {'local':>5} {'typical date/time':<19} {'subsets':>7} {'compr':<5} {'descr':>5}\n"
    )
    out.write(columns)
    try:
        for message, _ in each_message(args.files, run, progress):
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


def command_dump(args: argparse.Namespace, out: TextIO, run: Run) -> None:
    from .decoding import decode
    from .dump_writers import WRITERS

    tables = chosen_tables(args)
    writer = WRITERS[args.format](out, tables)
    progress = Progress(args.progress, file_sizes(args.files), run.err, out)
    writer.begin()
    try:
        for message, warnings in each_message(args.files, run, progress, args.message):
            decoded = decode(message, tables)
            if decoded.error is not None:
                run.error(f"{message.where}: {decoded.error}")
            writer.message(decoded, warnings)
    finally:
        progress.close()
        writer.end()


def command_expand(args: argparse.Namespace, out: TextIO, run: Run) -> None:
    codes = []
    for item in args.items:
        try:
            codes.append(parse_descriptor(item))
        except UsageError:
            break
    else:
        table_set = lookup_table_set(args)
        expand_lines(table_set, codes, out)
        return
    if codes:
        raise UsageError("give either descriptors or files to expand, not both")
    tables = chosen_tables(args)
    progress = Progress("never", [], run.err, out)
    for message, _ in each_message(args.items, run, progress):
        if message.message is None:
            run.error(f"{message.where}: {message.error}")
            continue
        out.write(f"# {message.where}\n")
        try:
            expand_lines(tables.for_message(message.message), message.message.unexpanded_descriptors, out)
        except (ValueError, OSError) as error:
            run.error(f"{message.where}: {error}")


def expand_lines(table_set: TableSet, codes: list[int], out: TextIO) -> None:
    from .render import descriptor_text

    lines = []
    for code in table_set.expand(codes):
        element = table_set.get_element(code)
        if element is not None:
            lines.append(f"{descriptor_text(code)}  {element.name} [{element.unit}]\n")
        elif code == 999999:
            lines.append(f"{descriptor_text(code)}  associated field\n")
        else:
            lines.append(f"{descriptor_text(code)}\n")
    out.write("".join(lines))


def command_table(args: argparse.Namespace, out: TextIO, run: Run) -> None:
    from .render import descriptor_text

    code = parse_descriptor(args.code)
    if (args.kind == "code") != (args.value is not None):
        raise UsageError("a code figure VALUE is needed for 'code' and only for it")
    table_set = lookup_table_set(args)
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
    else:
        if args.value < 0:
            raise UsageError("a code figure cannot be negative")
        meaning = table_set.get_meaning(code, args.value)
        if meaning is None:
            run.error(f"no meaning for {args.value} in code table {descriptor_text(code)}")
            return
        out.write(f"{meaning}\n")


COMMANDS = {"ls": command_ls, "dump": command_dump, "expand": command_expand, "table": command_table}


def main(argv: Sequence[str] | None = None, *, out: TextIO | None = None, err: TextIO | None = None) -> int:
    """Run the command line `argv` (default: sys.argv[1:]); returns the exit status."""
    out = out if out is not None else sys.stdout
    run = Run(err if err is not None else sys.stderr)
    args = parse_arguments(sys.argv[1:] if argv is None else list(argv))
    try:
        COMMANDS[args.command](args, out, run)
        out.flush()
    except UsageError as error:
        run.error(str(error))
        return 2
    except BrokenPipeError:
        # The reader went away (as with `| head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    return 1 if run.failed else 0
