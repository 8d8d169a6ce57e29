"""The `quorva` command: list, dump, expand and look up BUFR edition 4 data.

Exit status: 0 when everything was read, 1 when any file or message failed (the
others are still shown), 2 for a usage error or when no tables can be found.
"""

from __future__ import annotations

import os
import sys
# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Iterator, Sequence, TextIO

    import argparse

    from _quorva import BufrMessage, TableSet

    from .messages import Message
    from .tables import Tables

PROG = "quorva"
# Work above these sizes gets a progress bar on a terminal.
PROGRESS_MIN_BYTES = 8 * 1024 * 1024
PROGRESS_MIN_FILES = 20


class UsageError(Exception):
    """A command that cannot start: bad arguments, or no tables to be had."""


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


# --------------------------------------------------------------------------- parsing


DESCRIPTION = "List, dump and expand BUFR edition 4 messages; look up BUFR tables."
EPILOG = (
    "Tables: --tables DIR (one ecCodes table directory), --definitions ROOT (an ecCodes "
    "definitions root; each message's tables are chosen by its header), or by default "
    "the first directory of $ECCODES_DEFINITION_PATH holding bufr/tables, then the "
    "definitions of an installed ecCodes (e.g. Debian's libeccodes-data). "
    "Messages are numbered from 0 in the order they stand in each file."
)
LOOKUP_HELP = (
    "Without FILE, tables are chosen by --master-version (default: the newest under the "
    "definitions root), --local-version, --centre and --subcentre."
)
COMMAND_HELP = {
    "ls": "one line per message: header fields",
    "dump": "the decoded values of each message",
    "expand": "expand descriptors, or the descriptors of each message of files",
    "table": "look up a Table B element, a Table D sequence or a code meaning",
}
COMMAND_DESCRIPTION = {
    "expand": "Expand descriptor codes (e.g. 301011 or 3-01-011), or each message of BUFR files. " + LOOKUP_HELP,
    "table": "Look up table entries. " + LOOKUP_HELP,
}


def parse_arguments(argv: Sequence[str]) -> argparse.Namespace:
    """The arguments of a command line. Only the chosen command's parser is built,
    which keeps start-up short; anything else gets the full parser with its help."""
    import argparse

    command = argv[0] if argv else None
    if command not in COMMAND_HELP:
        parser = argparse.ArgumentParser(prog=PROG, description=DESCRIPTION, epilog=EPILOG)
        commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
        for name, text in COMMAND_HELP.items():
            add_command_arguments(name, commands.add_parser(name, help=text, description=COMMAND_DESCRIPTION.get(name)))
        return parser.parse_args(argv)
    assert command is not None
    parser = argparse.ArgumentParser(
        prog=f"{PROG} {command}", description=COMMAND_DESCRIPTION.get(command, COMMAND_HELP[command]), epilog=EPILOG
    )
    add_command_arguments(command, parser)
    args = parser.parse_args(argv[1:])
    args.command = command
    return args


def add_command_arguments(command: str, parser: argparse.ArgumentParser) -> None:
    if command in ("ls", "dump"):
        parser.add_argument("files", nargs="+", metavar="FILE", help="BUFR files")
        parser.add_argument(
            "--progress",
            choices=("auto", "always", "never"),
            default="auto",
            help="progress bar on stderr (auto: on a terminal, for long work)",
        )
    if command == "dump":
        parser.add_argument("--format", choices=("text", "json", "csv"), default="text")
        parser.add_argument("--message", type=int, metavar="N", help="only message N of each file (from 0)")
    if command == "expand":
        parser.add_argument("items", nargs="+", metavar="DESCRIPTOR|FILE")
    if command == "table":
        parser.add_argument("kind", choices=("element", "sequence", "code"))
        parser.add_argument("code", metavar="DESCRIPTOR")
        parser.add_argument("value", nargs="?", type=int, metavar="VALUE", help="code figure (for 'code')")
    if command in ("dump", "expand", "table"):
        group = parser.add_mutually_exclusive_group()
        group.add_argument("--tables", metavar="DIR", help="an ecCodes BUFR table directory")
        group.add_argument("--definitions", metavar="ROOT", help="an ecCodes definitions root")
    if command in ("expand", "table"):
        header_options(parser)


def header_options(sub: argparse.ArgumentParser) -> None:
    sub.add_argument("--master-table", type=int, default=0, metavar="N")
    sub.add_argument("--master-version", type=int, metavar="N")
    sub.add_argument("--local-version", type=int, default=0, metavar="N")
    sub.add_argument("--centre", type=int, default=0, metavar="N")
    sub.add_argument("--subcentre", type=int, default=0, metavar="N")


def parse_descriptor(text: str) -> int:
    """A descriptor as 6 digits (012101), plain decimal (12101) or F-XX-YYY (0-12-101)."""
    parts = text.split("-")
    if len(parts) == 3 and all(part.isdigit() for part in parts):
        f, x, y = (int(part) for part in parts)
        if f <= 3 and x <= 63 and y <= 255:
            return f * 100000 + x * 1000 + y
    elif text.isdigit() and len(text) <= 6:
        return int(text)
    raise UsageError(f"not a descriptor: {text!r} (expected FXXYYY or F-XX-YYY)")


# --------------------------------------------------------------------------- tables


def chosen_tables(args: argparse.Namespace) -> Tables:
    from .tables import DefinitionsNotFoundError, Tables

    if args.tables is not None:
        return Tables(table_dir=args.tables)
    if args.definitions is not None:
        return Tables(definitions_root=args.definitions)
    try:
        return Tables.default()
    except DefinitionsNotFoundError as error:
        raise UsageError(str(error)) from None


def header_message(args: argparse.Namespace, root: str) -> BufrMessage:
    """A message holding only the header fields that choose tables, so that tables for
    bare descriptors are chosen exactly as for a message."""
    import _quorva

    version = args.master_version
    if version is None:
        version = newest_master_version(root, args.master_table)
    fields = [("master table", args.master_table, 1), ("master version", version, 1)]
    fields += [("local version", args.local_version, 1), ("centre", args.centre, 2)]
    fields += [("subcentre", args.subcentre, 2)]
    for name, value, size in fields:
        if not 0 <= value < 256**size:
            raise UsageError(f"{name} {value} is out of range")
    section1 = (
        (22).to_bytes(3, "big")
        + bytes([args.master_table])
        + args.centre.to_bytes(2, "big")
        + args.subcentre.to_bytes(2, "big")
        + bytes([0, 0, 0, 0, 0, version, args.local_version])
        + bytes([7, 208, 1, 1, 0, 0, 0])
    )
    body = section1 + bytes([0, 0, 7, 0, 0, 0, 0x80]) + bytes([0, 0, 4, 0]) + b"7777"
    return _quorva.parse_bytes(b"BUFR" + (8 + len(body)).to_bytes(3, "big") + b"\x04" + body)


def newest_master_version(root: str, master_table: int) -> int:
    directory = os.path.join(root, "bufr", "tables", str(master_table), "wmo")
    try:
        versions = [int(name) for name in os.listdir(directory) if name.isdigit()]
    except OSError as error:
        raise UsageError(f"cannot list {directory}: {error.strerror}") from None
    if not versions:
        raise UsageError(f"no master table versions in {directory}")
    return max(versions)


def lookup_table_set(args: argparse.Namespace) -> TableSet:
    """The table set for bare descriptors (no message to choose by)."""
    tables = chosen_tables(args)
    try:
        if tables.table_dir is not None:
            import _quorva

            return _quorva.TableSet.from_eccodes(tables.table_dir)
        assert tables.definitions_root is not None
        return tables.for_message(header_message(args, tables.definitions_root))
    except (ValueError, OSError) as error:
        raise UsageError(f"{tables.description}: {error}") from None


# --------------------------------------------------------------------------- files


def file_sizes(paths: Sequence[str]) -> list[int]:
    sizes = []
    for path in paths:
        try:
            sizes.append(os.path.getsize(path))
        except OSError:
            sizes.append(0)
    return sizes


def wants_progress(mode: str, sizes: list[int], err: TextIO, out: TextIO) -> bool:
    if mode != "auto":
        return mode == "always"
    long_work = sum(sizes) >= PROGRESS_MIN_BYTES or len(sizes) >= PROGRESS_MIN_FILES
    # Output going to the same terminal would be torn by the bar.
    return long_work and is_terminal(err) and not is_terminal(out)


class Progress:
    """A tqdm bar over the bytes of the input files, or nothing."""

    def __init__(self, mode: str, sizes: list[int], err: TextIO, out: TextIO) -> None:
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


def is_terminal(stream: TextIO) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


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
    import warnings

    from .messages import PadByteWarning, scan_buffer

    for path, size in zip(paths, file_sizes(paths)):
        buffer = read_file(path, run)
        if buffer is None:
            continue
        done = 0
        found = False
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", PadByteWarning)
            for message in scan_buffer(path, buffer):
                texts = [str(w.message) for w in caught]
                caught.clear()
                end = message.offset + len(message.data)
                progress.advance(min(end, size) - done)
                done = max(done, min(end, size))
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
