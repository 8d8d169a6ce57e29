"""Must NOT type-check: shows that mypy reads the stubs rather than treating _quorva as Any."""

import _quorva

_quorva.parse_bytes("not bytes")
_quorva.parse_file(b"/not/a/str/path")
length: str = _quorva.parse_bytes(b"").total_length
