import pytest

from lab.deployment import Deployment, Machine
from lab.wizard import Wizard


@pytest.fixture
def deployment(lab):
    """Servers without products yet, whose configuration turns the statistics on and seeds for one second."""
    return Deployment(lab, From="test", GermTime=1)


@pytest.fixture
def machine(lab):
    return Machine(lab.add_host("pc"))


@pytest.fixture
def antivirus_installed(machine):
    """Without this, the antivirus is always on offer and ticked."""
    machine.put_installed("Pellix")
    folder = machine.wine.windows_path(machine.install_folder("Pellix"))
    machine.wine.set_registry(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Pellix.exe", {"Path": folder})


@pytest.fixture
def wizard(machine):
    """The user at the machine's screen."""
    return Wizard(machine.host)
