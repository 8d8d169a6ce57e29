"""Tables of observations written to Parquet: `to_parquet`.

The files are read and written one at a time (or a few at a time), each as a row
group, so that memory holds one file's table whatever the number of files. The
Parquet schema is the first non-empty table's, and every later table is conformed
to it: a column it lacks is null, a type it has is cast where no value changes.
"""

from __future__ import annotations

import os

from .columns import SINGLE_SOURCES, optional_module
from .observations import absent_columns, read_bufr

# Annotations only: typing is not imported at run time, to keep start-up light.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Iterable

    from .observations import Sources
    from .tables import Tables


def to_parquet(
    sources: Sources,
    path: str | os.PathLike[str],
    columns: str | Iterable[str] = (),
    filters: dict[str, Any] | None = None,
    required_columns: bool | Iterable[str] = True,
    reader: str = "generic",
    *,
    tables: Tables | None = None,
    row_group_files: int = 1,
) -> int:
    """Write the table `quorva.read_bufr` gives of `sources` to the Parquet file
    `path`; returns the number of rows written.

    `sources` and the query are those of `quorva.read_bufr`. Each input (file, or
    buffer), or group of `row_group_files` inputs, is read, written as one row
    group and dropped. The schema is the first non-empty table's; a later table's
    column that the schema lacks, or whose type cannot be cast to the schema's
    without changing a value (int64 to double can), raises ValueError naming its
    input. Read back with pyarrow, the file is the table of
    `quorva.read_bufr(sources, ..., output="arrow")` when the inputs agree on their
    types. A message that cannot be decoded is left out with a `DecodeWarning`.

    The file is written under a temporary name beside `path` and renamed at the
    end: a run that fails leaves no file, and an older `path` as it was.
    """
    pyarrow = optional_module("pyarrow", "to_parquet")
    parquet = optional_module("pyarrow.parquet", "to_parquet")
    if isinstance(row_group_files, bool) or not isinstance(row_group_files, int):
        raise TypeError(f"row_group_files must be an int, not {type(row_group_files).__name__}")
    if row_group_files < 1:
        raise ValueError(f"row_group_files must be at least 1, not {row_group_files}")
    # read_bufr over no input checks the query before the first file is read.
    read_bufr([], columns, filters, required_columns, reader, tables=tables)
    inputs: list[Any] = [sources] if isinstance(sources, SINGLE_SOURCES) else list(sources)
    target = os.fspath(path)
    temporary = temporary_name(target)
    writer = None
    rows = 0
    try:
        last = None
        for start in range(0, len(inputs), row_group_files):
            group = inputs[start : start + row_group_files]
            table = read_bufr(group, columns, filters, required_columns, reader, output="arrow", tables=tables)
            last = table
            if table.num_rows == 0:
                continue
            if writer is None:
                writer = parquet.ParquetWriter(temporary, first_schema(pyarrow, table, columns, reader))
            table = conformed(pyarrow, table, writer.schema, group)
            writer.write_table(table, row_group_size=table.num_rows)
            rows += table.num_rows
        if writer is None:
            # No row anywhere: the file holds the columns of the last (empty) table.
            empty = last if last is not None else pyarrow.table({})
            writer = parquet.ParquetWriter(temporary, empty.schema.remove_metadata())
        writer.close()
        os.replace(temporary, target)
    except BaseException:
        if writer is not None:
            writer.close()
        os.unlink(temporary)
        raise
    return rows


def temporary_name(target: str) -> str:
    """A new empty file beside `target`, created with the permissions a new file
    gets (mkstemp's are the owner's only), to be renamed to it."""
    import secrets

    directory, name = os.path.split(target)
    while True:
        candidate = os.path.join(directory, f".{name}.{secrets.token_hex(4)}.tmp")
        try:
            os.close(os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        except FileExistsError:
            continue
        return candidate


def first_schema(pyarrow: Any, table: Any, columns: str | Iterable[str], reader: str) -> Any:
    """The schema of the first table written: its columns, those holding no value
    (null, from a key missing in every row) taken as numbers, the likelier; then
    the requested keys it lacks, which the generic reader may give later."""
    fields = [field.with_type(pyarrow.float64()) if pyarrow.types.is_null(field.type) else field for field in table.schema]
    if reader == "generic" and columns:
        pandas = optional_module("pandas", "to_parquet")
        fields += list(pyarrow.Schema.from_pandas(absent_columns(pandas, columns, table.column_names), preserve_index=False))
    return pyarrow.schema(fields)


def conformed(pyarrow: Any, table: Any, schema: Any, group: list[Any]) -> Any:
    """`table` with the columns of `schema`: those it lacks null, the others cast
    where no value changes."""
    names = set(schema.names)
    extra = [name for name in table.column_names if name not in names]
    if extra:
        raise ValueError(
            f"{input_names(group)}: column {extra[0]!r} is not among the columns of the first table written "
            f"({', '.join(schema.names)}); name the columns to write"
        )
    arrays = []
    for field in schema:
        if field.name not in table.column_names:
            arrays.append(pyarrow.nulls(table.num_rows, field.type))
            continue
        column = table.column(field.name)
        if column.type != field.type:
            try:
                column = column.cast(field.type, safe=True)
            except (pyarrow.ArrowInvalid, pyarrow.ArrowNotImplementedError) as error:
                raise ValueError(
                    f"{input_names(group)}: column {field.name!r} is {column.type}, which cannot be written as "
                    f"the {field.type} of the first table written: {error}"
                ) from None
        arrays.append(column)
    return pyarrow.Table.from_arrays(arrays, schema=schema)


def input_names(group: list[Any]) -> str:
    return ", ".join(os.fspath(item) if isinstance(item, (str, os.PathLike)) else "<bytes>" for item in group)
