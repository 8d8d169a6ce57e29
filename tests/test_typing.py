"""mypy reads the _quorva stubs and the quorva package's annotations.

Installed (`pip install .`), mypy finds the stub-only package `_quorva-stubs` in
site-packages; from the sources, the test lays the stubs out as `_quorva.pyi`.
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import PYTHON_SOURCES, ROOT

TYPING = ROOT / "tests" / "typing"


def run_mypy(target, tmp_path):
    search = tmp_path / "search"
    search.mkdir()
    (search / "_quorva.pyi").symlink_to(PYTHON_SOURCES / "_quorva-stubs" / "__init__.pyi")
    (search / "quorva").symlink_to(PYTHON_SOURCES / "quorva")
    environment = {**os.environ, "MYPYPATH": str(search)}
    command = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, str(target)]
    return subprocess.run(command, cwd=tmp_path, env=environment, capture_output=True, text=True)


def test_usage_type_checks(tmp_path):
    result = run_mypy(TYPING / "usage.py", tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_package_type_checks(tmp_path):
    result = run_mypy(PYTHON_SOURCES / "quorva", tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_wrong_uses_are_caught(tmp_path):
    result = run_mypy(TYPING / "errors.py", tmp_path)
    assert result.returncode == 1
    assert "Found 3 errors" in result.stdout, result.stdout


def module_is_installed():
    """Whether the _quorva under test was installed here, rather than being a development build."""
    import sysconfig

    import _quorva

    site = {Path(sysconfig.get_path(key)).resolve() for key in ("purelib", "platlib")}
    return Path(_quorva.__file__).resolve().parent in site


@pytest.mark.skipif(not module_is_installed(), reason="a development build of _quorva (pip install . to run)")
def test_installed_package_is_found_by_mypy(tmp_path):
    """PEP 561: after `pip install .`, mypy finds the stubs and the package markers alone."""
    usage = tmp_path / "usage.py"
    usage.write_text((TYPING / "usage.py").read_text())
    environment = {key: value for key, value in os.environ.items() if key not in ("MYPYPATH", "PYTHONPATH")}
    command = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, "usage.py"]
    result = subprocess.run(command, cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_match_the_built_module(tmp_path):
    """stubtest compares every stub signature with the module as built."""
    search = tmp_path / "search"
    search.mkdir()
    (search / "_quorva.pyi").symlink_to(PYTHON_SOURCES / "_quorva-stubs" / "__init__.pyi")
    allowlist = tmp_path / "allowlist"
    # Newer mypy asks for PEP 800's @disjoint_base, which older type checkers do not know.
    allowlist.write_text("_quorva.TableSet\n")
    import _quorva

    module_dir = os.path.dirname(_quorva.__file__)
    environment = {**os.environ, "MYPYPATH": str(search), "PYTHONPATH": os.pathsep.join([str(search), module_dir])}
    command = [sys.executable, "-m", "mypy.stubtest", "_quorva", "--allowlist", str(allowlist),
               "--ignore-unused-allowlist", "--mypy-config-file", os.devnull]
    result = subprocess.run(command, cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_name_every_module_attribute():
    import _quorva

    stub = (PYTHON_SOURCES / "_quorva-stubs" / "__init__.pyi").read_text()
    names = [name for name in dir(_quorva) if not name.startswith("_")]
    missing = [name for name in names if f"class {name}" not in stub and f"def {name}(" not in stub]
    assert not missing
