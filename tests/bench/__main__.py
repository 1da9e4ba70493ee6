"""Runs the named benchmarks, or all; see scripts/bench."""

import importlib
import os
import sys
from pathlib import Path


def main(names):
    known = sorted(file.stem.removeprefix("bench_") for file in Path(__file__).parent.glob("bench_*.py"))
    if unknown := [name for name in names if name not in known]:
        return f"unknown benchmark '{unknown[0]}'; the benchmarks are: {' '.join(known)}"
    if os.environ.get("DIREDER_EMULATED"):
        print("32-bit code is emulated on this machine: figures that depend on the processor come out too low.")

    all_met = True
    for name in names or known:
        print(name, flush=True)
        for figure in importlib.import_module(f"bench.bench_{name}").figures():
            print(f"  {figure}", flush=True)
            all_met &= figure.met
    return 0 if all_met else 1


sys.exit(main(sys.argv[1:]))
