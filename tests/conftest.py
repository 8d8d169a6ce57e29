import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SHARED = ROOT.parent / "shared"
CORPUS = SHARED / "corpus"
WMO_CSV = SHARED / "wmo-bufr4"
ECCODES_DEFINITIONS = Path("/usr/share/eccodes/definitions")

sys.path.insert(0, str(Path(__file__).resolve().parent))

# A development build can be tested without installing it.
if os.environ.get("QUORVA_BUILD_DIR"):
    sys.path.insert(0, os.environ["QUORVA_BUILD_DIR"])


def corpus_files():
    return sorted(p for p in CORPUS.glob("*.bufr"))


@pytest.fixture(scope="session")
def definitions_root() -> Path:
    if not (ECCODES_DEFINITIONS / "bufr").is_dir():
        pytest.skip("ecCodes definitions (libeccodes-data) are not installed")
    return ECCODES_DEFINITIONS
