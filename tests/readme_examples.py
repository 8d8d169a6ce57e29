"""The Python examples of a README section, each with the output it prints."""

from __future__ import annotations

import re

import pytest

from conftest import ROOT


def readme_examples(title: str) -> list:
    """Each Python block of the README section `title`, with the output block that
    follows it after "which prints", if any."""
    text = (ROOT / "README.md").read_text()
    section = text.split(f"\n## {title}", 1)[1].split("\n## ", 1)[0]
    found = [
        pytest.param(match.group(1), match.group(3), id=f"example {number}")
        for number, match in enumerate(
            re.finditer(r"```python\n(.*?)```(\n\nwhich prints\n\n```\n(.*?)```)?", section, re.S), 1)
    ]
    assert found, f"the README's section {title!r} has examples"
    return found
