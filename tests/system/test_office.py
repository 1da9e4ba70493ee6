"""The built installer with every server of its deployment around it."""

import random

from lab import wait_until
from lab.deployment import EXIT_NORMAL, Deployment, Machine
from lab.office import Office
from lab.proxies import PASSWORD, USER, Squid, cut_off, use_ie_settings
from lab.wine import Wine
from lab.wizard import Wizard

MIB = 1 << 20


def test_silent_installs_take_their_bytes_from_a_colleague_who_seeds(lab):
    office = Office(lab, 3 * MIB)
    seed, seeding = office.seed_from_tray()
    office.origin.host.limit_rate("600kbit")
    router = lab.add_router("router")
    machines = [Machine(lab.add_host(name, behind=router if name == "home" else None)) for name in ("a", "b", "home")]

    installers = [machine.start("/S") for machine in machines]

    assert [installer.wait(timeout=240) for installer in installers] == [EXIT_NORMAL] * 3
    assert all(office.ran_exact_package(machine) for machine in [seed, *machines])
    for address in (machines[0].host.address, machines[1].host.address, router.address):
        from_origin, from_peers = office.sources_reported_by(address)
        assert from_peers > 0 and from_origin + from_peers == office.package.size
    assert seeding.running()
    assert office.tracker.malformed == []


def test_an_install_killed_again_and_again_never_runs_a_partial_package(lab):
    office = Office(lab, 4 * MIB)
    office.origin.host.limit_rate("4mbit")
    machine = Machine(lab.add_host("pc"))

    def sent():
        return int(office.origin.host.run("cat", "/proc/net/dev").split("eth0:")[1].split()[8])

    # The kills fall at random points of the transfer, and one right at its end, about the check and the rename.
    moments = random.Random(11)
    for kill_after in [moments.randrange(100_000, 1_000_000) for _ in range(4)]:
        installer, goal = machine.start("/S"), sent() + kill_after
        wait_until(lambda: sent() >= goal or not installer.running(), "some more of the download", 120, 0.01)
        installer.kill()
    assert machine.runs() == []
    installer = machine.start("/S")
    wait_until((machine.folder / office.package.name).exists, "the finished package", 120, 0.002)
    installer.kill()

    assert machine.start("/S").wait() == EXIT_NORMAL
    assert office.ran_exact_package(machine)


def test_install_behind_a_proxy_that_wants_a_password(lab):
    office = Office(lab, 1 * MIB)
    world = list(lab.hosts)
    squid = Squid(lab.add_host("proxy"), auth=["basic"])
    host = lab.add_host("pc")
    cut_off(host, *world)
    wizard, machine = Wizard(host), Machine(host)
    use_ie_settings(host, proxy=squid.address)

    def log_in(asked_before):
        """Answers the next password dialog, which is told from the earlier one by its window."""

        def new_dialog():
            field = wizard.find(kind="Edit", focused=True)
            return field and field.top.handle != asked_before and field.top.handle

        dialog = wait_until(new_dialog, "a password dialog", timeout=120)
        wizard.press("Home")
        wizard.display.type(USER)
        wizard.press("Tab")
        wizard.display.type(PASSWORD)
        wizard.press("Return")
        return dialog

    installer = machine.start("/S")
    # First the system asks, for the configuration; then the engine does, for the package.
    log_in(log_in(None))

    assert installer.wait() == EXIT_NORMAL
    assert office.ran_exact_package(machine)
    assert {request.client for request in office.origin.requests()} == {squid.host.address}
    assert any(request.url == office.url and request.user == USER for request in squid.requests())


def test_64_bit_windows_gets_the_64_bit_products(lab):
    deployment = Deployment(lab)
    deployment.add_product("Narrow")
    deployment.lists = deployment.sections["Product64"] = {}
    deployment.add_product("Wide")
    wide, narrow = lab.add_host("wide"), lab.add_host("narrow")
    wide.wine = Wine(wide, "win64")
    machines = [Machine(wide), Machine(narrow)]

    installers = [machine.start("/S") for machine in machines]

    assert [installer.wait(timeout=240) for installer in installers] == [EXIT_NORMAL] * 2
    assert [[run.name for run in machine.runs()] for machine in machines] == [["Wide"], ["Narrow"]]
