import os
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"


def cache():
    """The folder in which the scripts keep slow things between runs."""
    return Path(os.environ["DIREDER_CACHE"])
