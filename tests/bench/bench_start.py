"""What the user downloads, and how long it takes to show its first page."""

import statistics

from lab import BUILD, Lab, wait_until
from lab.deployment import INSTALLER, Deployment, Machine
from lab.wizard import Page, Wizard

from . import MIB, RUNS, Figure, stopwatch

EMPTY_PROGRAM = BUILD / "tests/bench/empty_window.exe"


def seconds_until(shown, start):
    with stopwatch() as seconds:
        process = start()
        wait_until(shown, "the window", interval=0.01)
    process.kill()
    wait_until(lambda: not shown(), "the window to go")
    return seconds()


def figures():
    yield Figure("the stripped executable, MiB", INSTALLER.stat().st_size / MIB, at_most=2)

    with Lab() as lab:
        Deployment(lab).add_product("Suite")
        host = lab.add_host("pc")
        wizard, machine = Wizard(host), Machine(host)
        wizard.windows()

        def pair():
            return (
                seconds_until(lambda: wizard.page() == Page.PRODUCTS, machine.start),
                seconds_until(lambda: wizard.find(text="empty"), lambda: host.wine.start(EMPTY_PROGRAM)),
            )

        pairs = [pair() for _ in range(RUNS)]
    ours, theirs = (statistics.median(values) for values in zip(*pairs))
    yield Figure(
        "seconds to the first page, beyond an empty Win32 program's",
        statistics.median(first - second for first, second in pairs),
        at_most=1,
        detail=f"({ours:.2f} against {theirs:.2f} s)",
    )
