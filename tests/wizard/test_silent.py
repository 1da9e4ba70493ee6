"""/S on a machine that has a screen, on which nothing may appear."""

import re
import subprocess

import pytest

from lab import ROOT, wait_until
from lab.deployment import EXIT_NORMAL, OPTIONAL
from lab.display import Display


@pytest.fixture
def windows_ever_shown(machine):
    """Listens to the window manager, which hears of every window however briefly it shows."""
    display = Display(machine.host)
    spy = machine.host.start("xprop", "-root", "-spy", "_NET_CLIENT_LIST", env=display.environment)
    wait_until(spy.output, "xprop to listen")
    return lambda: set(re.findall(r"0x[0-9a-f]+", spy.output()))


def test_installs_without_a_window_and_leaves_nothing_behind(deployment, machine, windows_ever_shown):
    on_disk = deployment.add_product("OnDisk", SetupParam="/quiet")
    deployment.add_product("Failing", MD5FileID="0" * 32)
    deployment.add_product("Fetched", OPTIONAL, Checked=1)
    deployment.add_product("Unticked", OPTIONAL)
    deployment.set_page("Install", PageState="Minimized")
    machine.put_package(on_disk)

    assert machine.start("/S").wait() == EXIT_NORMAL

    assert [(run.name, run.parameters.strip()) for run in machine.runs()] == [
        ("OnDisk", r"/quiet /S /D=C:\Program Files\Nuv\OnDisk"),
        ("Fetched", r"/S /D=C:\Program Files\Nuv\Fetched"),
    ]
    assert (machine.install_folder("Fetched") / "Fetched.exe").exists()
    assert not deployment.server.requests_for(on_disk.path)
    assert deployment.statuses() == [24, 6, 12]
    assert windows_ever_shown() == set()
    assert machine.temp_files() == []
    assert sorted(file.name for file in machine.folder.glob("*.*")) == ["DirEder.exe", "Fetched.exe", "OnDisk.exe"]
    wait_until(lambda: not any(map(machine.is_running, ["DirEder.exe", "OnDisk.exe", "Fetched.exe"])), "all to end")


def test_skipped_page_neither_asks_nor_installs_twice(deployment, machine, windows_ever_shown, antivirus_installed):
    deployment.add_product("Alpha")
    deployment.set_page("SelectProduct", PageState="Hide")
    assert machine.start("/S").wait() == EXIT_NORMAL
    assert deployment.statuses() == [24, 12]

    # Alpha is up to date now, so nothing is ticked and the skipped page refuses to go on.
    deployment.add_product("Unticked", OPTIONAL)
    assert machine.start("/S").wait() == EXIT_NORMAL
    assert deployment.statuses() == [24, 12, 24, 6]
    assert [run.name for run in machine.runs()] == ["Alpha"]
    assert windows_ever_shown() == set()


def test_silent_demo_installs_and_says_so():
    demo = subprocess.run([ROOT / "scripts/demo", "--silent"], capture_output=True, text=True)
    assert demo.returncode == 0, demo.stdout + demo.stderr
    assert re.findall(r"^  (\w+) +/S /D=", demo.stdout, re.MULTILINE) == ["Console", "Endpoint", "Patches", "Browser"]
    assert re.findall(r"status (\d+)", demo.stdout) == ["24", "6", "12"]
