"""Choosing BUFR tables: finding an ecCodes definitions root, and loading the tables
of each message once per header.

Only this helper layer looks at the environment; the engine takes every path as an
argument. Tables load leniently: a master version newer than the installed ones falls
back to the newest installed, missing local tables to the master tables alone, and
each such fallback is a warning of the table set (`TableSet.warnings`).
"""

from __future__ import annotations

import os
import sys

from . import _engine

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Iterable, Iterator

    from ._engine import Header, TableSet

DEBIAN_DEFINITIONS = "/usr/share/eccodes/definitions"
ECCODES_PACKAGES = ("eccodes", "eccodeslib")
HOW_TO_GET_DEFINITIONS = (
    "install ecCodes' definitions (Debian/Ubuntu: apt-get install libeccodes-data), "
    "set ECCODES_DEFINITION_PATH to a definitions directory, "
    "or pass --definitions ROOT or --tables DIR"
)


class DefinitionsNotFoundError(LookupError):
    """No ecCodes definitions root with BUFR tables was found."""

    def __init__(self, looked_at: list[str]) -> None:
        self.looked_at = looked_at
        places = "; ".join(looked_at) if looked_at else "nowhere"
        super().__init__(
            f"no ecCodes definitions with BUFR tables found (looked at: {places}); {HOW_TO_GET_DEFINITIONS}"
        )


def has_bufr_tables(root: str) -> bool:
    return os.path.isdir(os.path.join(root, "bufr", "tables"))


def environment_candidates() -> list[str]:
    value = os.environ.get("ECCODES_DEFINITION_PATH", "")
    return [part for part in value.split(":") if part]


def package_candidates(packages: Iterable[str] = ECCODES_PACKAGES) -> list[str]:
    """Definitions directories that an ecCodes package from PyPI ships, found from
    where the package lies and from its installed file list, without importing it."""
    from importlib import metadata, util

    found: list[str] = []
    for package in packages:
        try:
            module_spec = util.find_spec(package)
        except (ImportError, ValueError):
            module_spec = None
        for location in (module_spec.submodule_search_locations or []) if module_spec else []:
            found.append(os.path.join(location, "definitions"))
            found.append(os.path.join(location, "share", "eccodes", "definitions"))
        try:
            distribution = metadata.distribution(package)
        except metadata.PackageNotFoundError:
            continue
        for file in distribution.files or []:
            text = str(file).replace("\\", "/")
            marker = text.find("/definitions/bufr/")
            if marker >= 0:
                found.append(str(distribution.locate_file(text[: marker + len("/definitions")])))
                break
    return found


def default_candidates() -> Iterator[str]:
    """Where a definitions root is looked for, in order, after the environment; the
    packages are searched only when no directory before them has the tables."""
    yield DEBIAN_DEFINITIONS
    for prefix in dict.fromkeys([sys.prefix, os.environ.get("CONDA_PREFIX", ""), "/usr/local"]):
        if prefix:
            yield os.path.join(prefix, "share", "eccodes", "definitions")
    yield from package_candidates()


# Tests replace this to hide the definitions installed on the machine.
installed_candidates: Callable[[], Iterable[str]] = default_candidates


def find_definitions_root() -> str:
    """The first ecCodes definitions root that holds BUFR tables: each directory of
    ECCODES_DEFINITION_PATH (separated by ':'), then the definitions of an installed
    ecCodes. Raises DefinitionsNotFoundError naming every place looked at."""
    looked_at: list[str] = []
    for place in environment_candidates():
        if has_bufr_tables(place):
            return place
        looked_at.append(f"{place} (from ECCODES_DEFINITION_PATH)")
    for place in installed_candidates():
        if place in looked_at:
            continue
        if has_bufr_tables(place):
            return place
        looked_at.append(place)
    raise DefinitionsNotFoundError(looked_at)


def table_key(message: Header) -> tuple[int, int, int, int, int]:
    """The header fields that choose the table directories. Without local tables the
    centre plays no part, so such messages of all centres share one table set."""
    local = message.local_tables_version_number
    return (
        message.master_table_number,
        message.master_tables_version_number,
        local,
        message.originating_centre if local else 0,
        message.originating_subcentre if local else 0,
    )


# Tables.kept_default's, by definitions root.
KEPT_DEFAULTS: dict[str, Tables] = {}


class Tables:
    """The tables for a run of messages: one ecCodes table directory for all of them,
    or a definitions root from which each message's tables are chosen by its header.
    Table sets, and failures to load them, are kept for the next message that needs
    the same directories."""

    def __init__(self, *, table_dir: str | None = None, definitions_root: str | None = None) -> None:
        if table_dir is not None and definitions_root is not None:
            raise ValueError("give either table_dir or definitions_root, not both")
        self.table_dir = table_dir
        self.definitions_root = definitions_root
        self._fixed: TableSet | LoadFailure | None = None
        self._by_key: dict[tuple[int, int, int, int, int], TableSet | LoadFailure] = {}

    @classmethod
    def default(cls) -> Tables:
        """Tables from the definitions root found by `find_definitions_root`."""
        return cls(definitions_root=find_definitions_root())

    @classmethod
    def kept_default(cls) -> Tables:
        """The default tables, one per definitions root for the whole process: loading
        a table set costs far more than decoding a small message, so calls that each
        decode a few keep what earlier calls loaded."""
        root = find_definitions_root()
        found = KEPT_DEFAULTS.get(root)
        if found is None:
            found = KEPT_DEFAULTS[root] = cls(definitions_root=root)
        return found

    @property
    def description(self) -> str:
        if self.table_dir is not None:
            return f"table directory {self.table_dir}"
        return f"definitions root {self.definitions_root}"

    def for_message(self, message: Header) -> TableSet:
        """The table set for a message; raises the engine's ValueError (or OSError) when
        its tables cannot be loaded."""
        table_dir = self.table_dir
        if table_dir is not None:
            if self._fixed is None:
                self._fixed = load(lambda: _engine.TableSet.from_eccodes(table_dir))
            return unwrap(self._fixed)
        root = self.definitions_root
        if root is None:
            root = self.definitions_root = find_definitions_root()
        key = table_key(message)
        entry = self._by_key.get(key)
        if entry is None:
            entry = self._by_key[key] = load(lambda: _engine.TableSet.from_definitions(root, message))
        return unwrap(entry)


class LoadFailure:
    """Why a table set could not be loaded, kept in place of the exception itself: a
    raised exception gathers the frames it passes through, so raising one object for
    every message would keep each message alive and its traceback growing."""

    __slots__ = ("text",)

    def __init__(self, text: str) -> None:
        self.text = text


def load(loader: Callable[[], TableSet]) -> TableSet | LoadFailure:
    try:
        return loader()
    except ValueError as error:
        return LoadFailure(str(error))


def unwrap(entry: TableSet | LoadFailure) -> TableSet:
    if isinstance(entry, LoadFailure):
        raise ValueError(entry.text)
    return entry
