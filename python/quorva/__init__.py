"""quorva: a fast, strict BUFR edition 4 decoder.

The extension module `_quorva` decodes one message at a time and never looks beyond
its arguments. This package adds what a caller of many messages needs: iterating over
the messages of a file with their own bytes, choosing and caching tables per message
header, tolerating the common section 3 pad byte, and grouping values by subset.
"""

# The one place the version is written: the build reads it from here (pyproject.toml).
__version__ = "0.1.0"

from .decoding import Decoded, decode_message, iter_decoded, split_subsets
from .messages import Message, PadByteWarning, iter_messages
from .tables import DefinitionsNotFoundError, Tables, find_definitions_root

__all__ = [
    "Decoded",
    "DefinitionsNotFoundError",
    "Message",
    "PadByteWarning",
    "Tables",
    "decode_message",
    "find_definitions_root",
    "iter_decoded",
    "iter_messages",
    "split_subsets",
]
