"""Benchmarks. Each module bench_NAME.py has a function `figures()` that yields a `Figure` for every target it measures.

Speeds are ratios to a reference that is measured in the same run, so they mean the same on any machine.
"""

import contextlib
import os
import statistics
import time
from dataclasses import dataclass

RUNS = int(os.environ.get("BENCH_RUNS", 3))
MIB = 1 << 20


@dataclass
class Figure:
    """A measured value and its target. Without a target it is only reported."""

    title: str
    value: float
    at_least: float | None = None
    at_most: float | None = None
    detail: str = ""

    @property
    def met(self):
        return (self.at_least is None or self.value >= self.at_least) and (
            self.at_most is None or self.value <= self.at_most
        )

    def __str__(self):
        bounds = {">=": self.at_least, "<=": self.at_most}
        target = " ".join(f"{sign} {bound:g}" for sign, bound in bounds.items() if bound is not None)
        verdict = "" if not target else "ok" if self.met else "SHORT"
        return f"{self.title:<66} {self.value:7.2f}  {target:<8} {verdict:<5}  {self.detail}"


def paired(title, subject, reference, unit="MiB/s", **target):
    """Runs the two measurements in turn, `RUNS` times. The figure is the median of subject / reference."""
    pairs = [(subject(), reference()) for _ in range(RUNS)]
    ours, theirs = (statistics.median(values) for values in zip(*pairs))
    ratio = statistics.median(first / second for first, second in pairs)
    return Figure(title, ratio, detail=f"({ours:.2f} against {theirs:.2f} {unit})", **target)


@contextlib.contextmanager
def stopwatch():
    """Gives a function that tells the seconds that the block took."""
    start = time.monotonic()
    yield lambda: end - start
    end = time.monotonic()


def curl_rate(host, url):
    """MiB/s of one plain download."""
    report = host.run("curl", "-sf", "--noproxy", "*", "-o", "/dev/null", "-w", "%{size_download} %{time_total}", url)
    size, seconds = map(float, report.split())
    return size / MIB / seconds
