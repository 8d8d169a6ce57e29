"""The command line of `quorva`: its commands, their options, and descriptor codes.

Only the chosen command's parser is built, which keeps start-up short.
"""

from __future__ import annotations

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Sequence

    import argparse

PROG = "quorva"


class UsageError(Exception):
    """A command that cannot start: bad arguments, or no tables to be had."""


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


def help_formatter(prog: str) -> argparse.HelpFormatter:
    """argparse's formatter, sized to the terminal without importing shutil (and the
    compression modules it pulls in) on every start."""
    import argparse
    import os

    try:
        width = os.get_terminal_size(2).columns
    except (OSError, ValueError):
        width = 80
    return argparse.HelpFormatter(prog, width=max(width - 2, 40))


def parse_arguments(argv: Sequence[str]) -> argparse.Namespace:
    """The arguments of a command line. A line that does not start with a command
    gets the full parser, with its help and errors."""
    import argparse

    command = argv[0] if argv else None
    if command not in COMMAND_HELP:
        parser = argparse.ArgumentParser(
            prog=PROG, description=DESCRIPTION, epilog=EPILOG, formatter_class=help_formatter
        )
        commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
        for name, text in COMMAND_HELP.items():
            sub = commands.add_parser(
                name, help=text, description=COMMAND_DESCRIPTION.get(name), formatter_class=help_formatter
            )
            add_command_arguments(name, sub)
        return parser.parse_args(argv)
    assert command is not None
    parser = argparse.ArgumentParser(
        prog=f"{PROG} {command}",
        description=COMMAND_DESCRIPTION.get(command, COMMAND_HELP[command]),
        epilog=EPILOG,
        formatter_class=help_formatter,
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
