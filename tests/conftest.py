import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SHARED = ROOT.parent / "shared"
CORPUS = SHARED / "corpus"
WMO_CSV = SHARED / "wmo-bufr4"
ECCODES_DEFINITIONS = Path("/usr/share/eccodes/definitions")

PYTHON_SOURCES = ROOT / "python"

sys.path.insert(0, str(Path(__file__).resolve().parent))
# The quorva package is tested from its sources.
sys.path.insert(0, str(PYTHON_SOURCES))

# A development build can be tested without installing it.
if os.environ.get("QUORVA_BUILD_DIR"):
    sys.path.insert(0, os.environ["QUORVA_BUILD_DIR"])


def _engine_dirs() -> list[str]:
    """Where the engine module was built: the installed package, or a build directory."""
    found = [os.environ["QUORVA_BUILD_DIR"]] if os.environ.get("QUORVA_BUILD_DIR") else []
    for entry in sys.path[1:]:
        package = Path(entry or ".") / "quorva"
        if package != PYTHON_SOURCES / "quorva" and any(package.glob("_engine.*")):
            found.append(str(package))
    return found


# The package under test is the sources, which hold no built module: the engine
# is found where it was built.
import quorva  # noqa: E402

quorva.__path__.extend(_engine_dirs())


def subprocess_environment() -> dict[str, str]:
    """The environment for running `python -m quorva` on the sources under test."""
    paths = [str(PYTHON_SOURCES)]
    if os.environ.get("QUORVA_BUILD_DIR"):
        paths.append(os.path.abspath(os.environ["QUORVA_BUILD_DIR"]))
    if os.environ.get("PYTHONPATH"):
        paths.append(os.environ["PYTHONPATH"])
    return {**os.environ, "PYTHONPATH": os.pathsep.join(paths)}


def required_dir(path: Path, remedy: str) -> Path:
    """path, which must exist: a missing test input fails the run rather than leaving tests out."""
    if not path.is_dir():
        pytest.fail(f"{path} is missing: {remedy}", pytrace=False)
    return path


def corpus_files():
    files = sorted(required_dir(CORPUS, "the real messages belong in ../shared/corpus").glob("*.bufr"))
    if not files:
        pytest.fail(f"{CORPUS} holds no .bufr files", pytrace=False)
    return files


def message_ranges(data: bytes) -> list[tuple[int, int, int]]:
    """(offset, length, edition) of each message, found by its marker and declared length."""
    ranges, start = [], 0
    while (offset := data.find(b"BUFR", start)) >= 0 and offset + 8 <= len(data):
        length = int.from_bytes(data[offset + 4 : offset + 7], "big")
        ranges.append((offset, length, data[offset + 7]))
        start = offset + max(length, 4)
    return ranges


@pytest.fixture(scope="session")
def definitions_root() -> Path:
    required_dir(ECCODES_DEFINITIONS / "bufr", "install Debian's libeccodes-data")
    return ECCODES_DEFINITIONS


def pytest_configure(config):
    config.addinivalue_line("markers", "conformance: decoded values compared with ecCodes on the corpus")


def pytest_terminal_summary(terminalreporter):
    conformance = sys.modules.get("test_conformance")
    if conformance is None:
        return
    lines = conformance.pytest_terminal_summary_lines()
    if lines:
        terminalreporter.section("conformance with ecCodes")
        for line in lines:
            terminalreporter.write_line(line)
