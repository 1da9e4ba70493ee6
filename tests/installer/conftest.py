import pytest

from lab.deployment import Deployment, Machine


@pytest.fixture
def deployment(lab):
    """The maker's servers, with a from id in setup.ini, so that the steps are reported."""
    return Deployment(lab, From="test")


@pytest.fixture
def machine(lab):
    return Machine(lab.add_host("pc"))


@pytest.fixture
def machine_without_library(machine):
    """The same computer, with a second installer in which the packed download library cannot be found."""
    broken = Machine(machine.host, folder="broken")
    resource_type = "HTTPDOWNLIB".encode("utf-16-le")
    broken.program.write_bytes(broken.program.read_bytes().replace(resource_type, b"I\0" + resource_type[2:]))
    return broken
