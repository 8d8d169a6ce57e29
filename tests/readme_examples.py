"""The Python examples of a README section, each with the output it prints."""

from __future__ import annotations

import re
import subprocess
import sys

import pytest

from conftest import ROOT, subprocess_environment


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


def assert_example_prints(code: str, output: str) -> None:
    """Runs an example as a user would, from the project root, and checks that it
    succeeds and prints `output`."""
    completed = subprocess.run([sys.executable, "-c", code], cwd=ROOT, env=subprocess_environment(),
                               capture_output=True, text=True)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == output
