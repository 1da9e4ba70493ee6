"""Six silent installs at once, with one seed in the office and a slow link to the origin."""

import statistics

from lab import Lab, wait_until
from lab.deployment import EXIT_NORMAL, Machine
from lab.office import Office

from . import MIB, RUNS, Figure, stopwatch

DOWNLOADERS = 6


def one_round():
    """The peers' share of all bytes, and the seconds until the last installer and the last curl have the package."""
    with Lab() as lab:
        office = Office(lab, 16 * MIB)
        office.seed_from_tray()
        office.origin.host.limit_rate("8mbit")
        machines = [Machine(lab.add_host(f"pc{number}")) for number in range(DOWNLOADERS)]
        for machine in machines:
            machine.wine.boot()

        with stopwatch() as ours:
            installers = [machine.start("/S") for machine in machines]
            wait_until(lambda: all(machine.runs() for machine in machines), "every package to run", timeout=600)
        assert all(installer.wait() == EXIT_NORMAL for installer in installers)
        assert all(map(office.ran_exact_package, machines))
        from_peers = sum(office.sources_reported_by(machine.host.address)[1] for machine in machines)

        with stopwatch() as theirs:
            command = ("curl", "-sf", "--noproxy", "*", "-o", "/dev/null", office.url)
            for curl in [machine.host.start(*command) for machine in machines]:
                curl.check(timeout=600)
        return from_peers / (DOWNLOADERS * office.package.size), ours(), theirs()


def figures():
    shares, ours, theirs = zip(*(one_round() for _ in range(RUNS)))
    yield Figure("six installs, 16 MiB, origin at 8 Mbit/s: % from peers", 100 * statistics.median(shares), at_least=75)
    yield Figure(
        "the last of six curls / the last of the six installs",
        statistics.median(curls / installs for installs, curls in zip(ours, theirs)),
        at_least=3,
        detail=f"({statistics.median(theirs):.1f} against {statistics.median(ours):.1f} s)",
    )
