"""quorva: a BUFR decoder that reads what real files hold.

The engine module `quorva._engine` frames editions 2, 3 and 4, acts on the operators
real data use, and records where each subset begins. This package adds what a caller
of many messages needs: iterating over the messages of a file with their own bytes,
choosing and caching tables per message header, and reporting every lenient reading
(a skipped pad byte, a table fallback) as a warning; and decoding whole inputs
into columns (`read_columns`, `Message.array`) that Arrow readers and NumPy take
without a Python object per value. The frozen module `_quorva`
(edition 4, strict) stays as it is; `split_subsets` groups its flat value lists.
"""

# The one place the version is written: the build reads it from here (pyproject.toml).
__version__ = "0.1.0"

# The sources and the built engine module can lie in different directories (a
# checkout on sys.path, its build installed in site-packages): the package spans
# every `quorva` directory on sys.path.
from pkgutil import extend_path

__path__ = extend_path(__path__, __name__)


from .columns import Columns, read_columns
from .decoding import Decoded, DecodeWarning, decode_message, iter_decoded
from .messages import Message, PadByteWarning, iter_messages
from .observations import read_bufr
from .subsets import split_subsets
from .tables import DefinitionsNotFoundError, Tables, find_definitions_root

__all__ = [
    "Columns",
    "Decoded",
    "DecodeWarning",
    "DefinitionsNotFoundError",
    "Message",
    "PadByteWarning",
    "Tables",
    "decode_message",
    "find_definitions_root",
    "iter_decoded",
    "iter_messages",
    "read_bufr",
    "read_columns",
    "split_subsets",
    "to_parquet",
]


def __getattr__(name: str) -> object:
    # quorva.dask needs dask, and to_parquet pyarrow: each is imported when first used.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    if name == "to_parquet":
        from .parquet import to_parquet

        return to_parquet
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
