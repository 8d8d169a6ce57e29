"""The tables a command works with: chosen by its options, or, for bare descriptors,
by the header fields given as options."""

from __future__ import annotations

import os

from .arguments import UsageError

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse

    from _quorva import BufrMessage, TableSet

    from .tables import Tables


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
