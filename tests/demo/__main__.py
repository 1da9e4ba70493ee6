"""Runs the installer against the demo's deployment and tells what happened."""

import os
import sys

from lab import Lab
from lab.deployment import EXIT_NORMAL, Machine
from lab.process import run

from .showcase import PRODUCTS, SEEDING_SECONDS, showcase

WATCHABLE_RATE = 100 * 1024
SILENT_TIMEOUT = 300
STATUS_MEANINGS = {
    6: "product page shown",
    7: "folder page shown",
    8: "browsed for a folder",
    9: "extra offer shown",
    10: "cancelled at the extra offer",
    11: "extra offer declined",
    12: "install started",
    13: "cancel pressed during the install",
    14: "cancel withdrawn",
    15: "cancel confirmed",
    16: "everything installed",
    17: "not everything installed",
    19: "cancelled at the folder page",
    23: "cancelled at the product page",
    24: "configuration loaded",
    39: "minimised",
}


def use_own_display(host):
    """Lets the host's windows appear on the user's screen, whose socket file is within reach of any network."""
    # A cookie is filed under the name of its machine, and the host has another: "ffff" makes it good for any.
    entries = run("xauth", "-i", "nlist", os.environ["DISPLAY"]).splitlines()
    authority = host.folder / "Xauthority"
    authority.touch(0o600)
    if entries:
        run("xauth", "-f", authority, "nmerge", "-", input="".join(f"ffff{entry[4:]}\n" for entry in entries))
    display = {"DISPLAY": os.environ["DISPLAY"], "XAUTHORITY": str(authority)}
    try:
        host.run("xdpyinfo", env=os.environ | display)
    except RuntimeError:
        sys.exit(f"demo: cannot open the local display {display['DISPLAY']}; scripts/demo --silent needs none")
    host.wine.environment |= display


def print_outcome(deployment, machine):
    """Returns the sections of the products that are installed."""
    installed = []
    print("\nInstalled:")
    for package in machine.runs():
        _, is_install, folder = package.parameters.partition("/D=")
        if is_install and (machine.wine.linux_path(folder) / f"{package.name}.exe").exists():
            installed.append(package.name)
            print(f"  {package.name:<10}{package.parameters.strip()}")
    if not installed:
        print("  nothing")
    print("\nReported to the statistics server:")
    for status in deployment.statuses():
        print(f"  status {status:<3}{STATUS_MEANINGS.get(status, '')}")
    print(f"  {len(deployment.download_reports())} download reports")
    return installed


def main(silent):
    with Lab() as lab:
        print("Starting the servers and a Windows machine in a private network (slow the first time)...")
        deployment = showcase(lab, rate=None if silent else WATCHABLE_RATE)
        machine = Machine(lab.add_host("pc"))
        if silent:
            print("Running DirEder.exe /S...")
        else:
            use_own_display(machine.host)
            print(f"Opening the wizard. After an install it seeds for {SEEDING_SECONDS} s from the notification area;")
            print("click its icon there to close it sooner, or press Ctrl-C here.")
        try:
            exit_code = machine.start("/S" if silent else "").wait(SILENT_TIMEOUT if silent else None)
        except KeyboardInterrupt:
            print_outcome(deployment, machine)
            return 130

        installed = print_outcome(deployment, machine)
        if exit_code == EXIT_NORMAL and (not silent or installed == [section for section, *_ in PRODUCTS]):
            return 0
        print(f"\nThe install failed; DirEder.exe ended with {exit_code}.")
        for title, tail in lab.logs():
            print(f"\n{title}:\n{tail}")
        return 1


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(main(silent="--silent" in sys.argv))
