"""The command line of `quorva`: its commands, their options, and descriptor codes.

Only the chosen command's parser is built, which keeps start-up short.
"""

from __future__ import annotations

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Sequence

    import argparse

PROG = "quorva"


class UsageError(Exception):
    """A command that cannot start: bad arguments, or no tables to be had."""


DESCRIPTION = "List, dump and expand BUFR messages of editions 2, 3 and 4; look up BUFR tables."
NUMBERING = "Messages are numbered from 0 in the order they stand in each file. A FILE given as - is standard input."
TABLES = (
    "Tables: --tables DIR (one ecCodes table directory), --definitions ROOT (an ecCodes "
    "definitions root; each message's tables are chosen by its header), or by default "
    "the first directory of $ECCODES_DEFINITION_PATH holding bufr/tables, then the "
    "definitions of an installed ecCodes (e.g. Debian's libeccodes-data)."
)
HEADER_CHOICE = (
    "Without --tables, the tables for descriptors are chosen from the definitions root "
    "as for a message with the header fields given by the options above (by default: "
    "master table 0 at its newest version, no local tables)."
)
EXIT_STATUS = (
    "Exit status: 0 when all went well; 1 when a file, message or lookup failed (the "
    "rest is still shown) or the output could not be written; 2 for a usage error, or "
    "tables that cannot be loaded at all; 130 when interrupted."
)
COMMAND_HELP = {
    "ls": "one line per message: header fields",
    "dump": "the decoded values of each message",
    "expand": "expand descriptors, or the descriptors of each message of files",
    "table": "look up a Table B element, a Table D sequence or a code table",
    "read": "a table of observations: chosen keys, one row per observation",
    "convert": "the table of observations of read, written to a Parquet file",
}
COMMAND_DESCRIPTION = {
    "ls": "One line per message of BUFR files: its header fields.",
    "dump": "The decoded values of each message of BUFR files.",
    "expand": "Expand descriptor codes (e.g. 301011 or 3-01-011), or the descriptors of each message of BUFR files.",
    "table": (
        "Look up a Table B element, a Table D sequence, or a code table: the meaning of "
        "one code figure, or every figure with its meaning."
    ),
    "read": (
        "A table of observations from BUFR files, as quorva.read_bufr gives it: the keys "
        "named by -p as columns, a row each time a subset holds them all (a radiosonde "
        "gives one per level), kept when every -w condition holds."
    ),
    "convert": (
        "The table of observations of BUFR files that read gives, written to the Parquet "
        "file --to (needs pyarrow): each file read and written as a row group in turn, so "
        "that memory does not grow with their number. The columns are the first table's; a "
        "file whose columns or types do not fit them is an error naming it, and no file is left."
    ),
}
CONDITIONS = (
    "Conditions: -w KEY=VALUE (equal), KEY=V1,V2,... (one of them), KEY=LOW:HIGH (between, "
    "both included; either side may be left empty). Values that read as numbers are "
    "numbers, others texts. Keys are ecCodes key names without rank, header keys "
    "(edition, dataCategory, typicalDate, ...), count (the message's number in its file, "
    "from 1) and the computed keys data_datetime, typical_datetime, WMO_station_id, "
    "WIGOS_station_id, geometry and CRS."
)
COMMAND_EPILOG = {
    "ls": (NUMBERING, EXIT_STATUS),
    "dump": (TABLES, NUMBERING, EXIT_STATUS),
    "expand": (HEADER_CHOICE, TABLES, NUMBERING, EXIT_STATUS),
    "table": (HEADER_CHOICE, TABLES, EXIT_STATUS),
    "read": (CONDITIONS, TABLES, EXIT_STATUS),
    "convert": (CONDITIONS, TABLES, EXIT_STATUS),
}
EPILOG = "\n\n".join((TABLES + " They serve dump, expand, table, read and convert.", NUMBERING, EXIT_STATUS))


def help_formatter(prog: str) -> argparse.HelpFormatter:
    """argparse's formatter, sized to the terminal without importing shutil (and the
    compression modules it pulls in) on every start, and keeping the paragraphs of
    the epilog apart."""
    import argparse
    import os

    class ParagraphFormatter(argparse.HelpFormatter):
        def _fill_text(self, text: str, width: int, indent: str) -> str:
            import textwrap

            # Option names such as --master-version are not broken at their hyphens.
            wrapper = textwrap.TextWrapper(
                width, initial_indent=indent, subsequent_indent=indent, break_on_hyphens=False
            )
            return "\n\n".join(wrapper.fill(" ".join(part.split())) for part in text.split("\n\n"))

    try:
        width = os.get_terminal_size(2).columns
    except (OSError, ValueError):
        width = 80
    return ParagraphFormatter(prog, width=max(width - 2, 40))


def parse_arguments(argv: Sequence[str]) -> argparse.Namespace:
    """The arguments of a command line. A line that does not start with a command
    gets the full parser, with its help, --version and errors."""
    command = argv[0] if argv else None
    if command not in COMMAND_HELP:
        return build_parser().parse_args(argv)
    args = build_parser(command).parse_args(argv[1:])
    args.command = command
    return args


def build_parser(command: str | None = None) -> argparse.ArgumentParser:
    """The parser of one command, or (for None) of the whole command line."""
    import argparse

    if command is not None:
        parser = argparse.ArgumentParser(prog=f"{PROG} {command}", **command_texts(command))
        add_command_arguments(command, parser)
        return parser
    from . import __version__

    parser = argparse.ArgumentParser(prog=PROG, description=DESCRIPTION, epilog=EPILOG, formatter_class=help_formatter)
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for name, text in COMMAND_HELP.items():
        add_command_arguments(name, commands.add_parser(name, help=text, **command_texts(name)))
    return parser


def command_texts(command: str) -> dict[str, Any]:
    """The description, epilog and formatter of a command's parser."""
    return {
        "description": COMMAND_DESCRIPTION[command],
        "epilog": "\n\n".join(COMMAND_EPILOG[command]),
        "formatter_class": help_formatter,
    }


def add_command_arguments(command: str, parser: argparse.ArgumentParser) -> None:
    if command in ("ls", "dump"):
        parser.add_argument("files", nargs="+", metavar="FILE", help="BUFR files (- for standard input)")
        parser.add_argument(
            "--progress",
            choices=("auto", "always", "never"),
            default="auto",
            help="progress bar on stderr (auto: on a terminal, for long work)",
        )
    if command == "dump":
        parser.add_argument(
            "--format",
            choices=("text", "json", "csv"),
            default="text",
            help="text (default), one JSON array, or CSV with one row per value",
        )
        parser.add_argument("--message", type=int, metavar="N", help="only message N of each file (from 0)")
    if command == "expand":
        parser.add_argument(
            "items",
            nargs="+",
            metavar="DESCRIPTOR|FILE",
            help="descriptors (FXXYYY or F-XX-YYY), or BUFR files (- for standard input)",
        )
    if command == "table":
        parser.add_argument("kind", choices=("element", "sequence", "code"), help="which table to look in")
        parser.add_argument("code", metavar="DESCRIPTOR", help="FXXYYY or F-XX-YYY")
        parser.add_argument(
            "value",
            nargs="?",
            type=int,
            metavar="VALUE",
            help="a code figure, for 'code' only (without it the whole code table is listed)",
        )
    if command in ("read", "convert"):
        parser.add_argument("files", nargs="+", metavar="FILE", help="BUFR files (- for standard input)")
        parser.add_argument(
            "-p", "--keys", required=True, metavar="KEY,...", help="the columns: keys separated by commas"
        )
        parser.add_argument(
            "-w", "--where", action="append", default=[], metavar="KEY=VALUE", help="a condition on a key (repeatable)"
        )
    if command == "read":
        parser.add_argument(
            "--format", choices=("csv", "json"), default="csv", help="CSV (default) or a JSON array of rows"
        )
    if command == "convert":
        parser.add_argument("--to", required=True, metavar="OUT.parquet", help="the Parquet file to write")
    if command in ("read", "convert"):
        parser.add_argument(
            "--reader",
            choices=("generic", "flat"),
            default="generic",
            help="generic (default): a row per observation; flat: a row per subset",
        )
        parser.add_argument(
            "--partial", action="store_true", help="also rows that lack some of the keys (they are left empty)"
        )
    if command in ("dump", "expand", "table", "read", "convert"):
        group = parser.add_mutually_exclusive_group()
        group.add_argument("--tables", metavar="DIR", help="an ecCodes BUFR table directory")
        group.add_argument("--definitions", metavar="ROOT", help="an ecCodes definitions root")
    if command in ("expand", "table"):
        header_options(parser)


def header_options(sub: argparse.ArgumentParser) -> None:
    group = sub.add_argument_group("header fields that choose tables from a definitions root")
    options = [
        ("--master-table", 0, "master table number (default 0: meteorology)"),
        ("--master-version", None, "master table version (default: the newest)"),
        ("--local-version", 0, "local table version (default 0: none)"),
        ("--centre", 0, "originating centre, for local tables"),
        ("--subcentre", 0, "originating sub-centre, for local tables"),
    ]
    for name, default, text in options:
        group.add_argument(name, type=int, default=default, metavar="N", help=text)


DESCRIPTOR_SHAPE = "expected FXXYYY or F-XX-YYY"
# The largest F, X and Y of a descriptor, by their widths of 2, 6 and 8 bits.
DESCRIPTOR_LIMITS = (("F", 3), ("X", 63), ("Y", 255))


def descriptor_parts(text: str) -> tuple[int, int, int] | None:
    """F, X and Y of text shaped as a descriptor: 6 digits (012101), plain decimal
    (12101) or F-XX-YYY (0-12-101); None for text of any other shape."""
    parts = text.split("-")
    if len(parts) == 3 and all(part.isascii() and part.isdigit() and len(part) <= 3 for part in parts):
        return int(parts[0]), int(parts[1]), int(parts[2])
    if len(parts) == 1 and text.isascii() and text.isdigit() and len(text) <= 6:
        code = int(text)
        return code // 100000, code // 1000 % 100, code % 1000
    return None


def parse_descriptor(text: str) -> int:
    """The code of a descriptor written as `descriptor_parts` reads it, with F, X and
    Y in their ranges."""
    parts = descriptor_parts(text)
    if parts is None:
        raise UsageError(f"not a descriptor: {text!r} ({DESCRIPTOR_SHAPE})")
    for (name, limit), value in zip(DESCRIPTOR_LIMITS, parts):
        if value > limit:
            raise UsageError(f"not a descriptor: {text!r} ({name} is {value}; at most {limit})")
    f, x, y = parts
    return f * 100000 + x * 1000 + y
