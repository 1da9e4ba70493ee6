import pytest

from lab.swarm import Swarm


@pytest.fixture
def swarm(lab):
    """A tracker and a STUN server in an otherwise empty lab."""
    return Swarm(lab)
