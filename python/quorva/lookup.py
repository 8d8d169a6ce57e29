"""The tables a command works with: chosen by its options, or, for bare descriptors,
by the header fields given as options."""

from __future__ import annotations

import os

from .arguments import UsageError

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse

    from ._engine import Header, TableSet

    from .tables import Tables


def chosen_tables(args: argparse.Namespace) -> Tables:
    """The tables named by the options, or found by default. A table directory or
    definitions root that cannot be loaded at all is a usage error, found before any
    message is read."""
    from .tables import DefinitionsNotFoundError, Tables, has_bufr_tables

    if args.tables is not None:
        table_directory(args.tables)
        return Tables(table_dir=args.tables)
    if args.definitions is not None:
        root = args.definitions
        if not os.path.isdir(root):
            raise UsageError(f"definitions root {root}: no such directory")
        if not has_bufr_tables(root):
            raise UsageError(f"definitions root {root}: no bufr/tables directory in it")
        return Tables(definitions_root=root)
    try:
        return Tables.default()
    except DefinitionsNotFoundError as error:
        raise UsageError(str(error)) from None


def table_directory(path: str) -> TableSet:
    """The tables of one ecCodes table directory; a usage error when they cannot be loaded."""
    from . import _engine

    if not os.path.isdir(path):
        raise UsageError(f"table directory {path}: no such directory")
    try:
        return _engine.TableSet.from_eccodes(path)
    except (ValueError, OSError) as error:
        raise UsageError(f"table directory {path}: {error}") from None


def header_message(args: argparse.Namespace, root: str) -> Header:
    """A message holding only the header fields that choose tables, so that tables for
    bare descriptors are chosen exactly as for a message."""
    from . import _engine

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
    return _engine.parse(b"BUFR" + (8 + len(body)).to_bytes(3, "big") + b"\x04" + body)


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
    if args.tables is not None:
        return table_directory(args.tables)
    tables = chosen_tables(args)
    assert tables.definitions_root is not None
    try:
        return tables.for_message(header_message(args, tables.definitions_root))
    except (ValueError, OSError) as error:
        raise UsageError(f"{tables.description}: {error}") from None
