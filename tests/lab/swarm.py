"""The servers that engines need to find each other, and engines that are logged in to them."""

from .coturn import Coturn
from .engine import Engine
from .process import wait_until
from .tracker import Tracker

# Has an engine call even open peers over uTP.
PREFER_UTP = {"PolicyControl1": {"UTPENABLE_NAT0": 1}}


class Swarm:
    """A tracker and a STUN server. There is no origin and no meta server unless a test adds them."""

    def __init__(self, lab):
        self.lab = lab
        self.tracker = Tracker(lab.add_host("tracker"))
        Coturn(lab.add_host("stun"))

    def engine(self, name, behind=None, **options):
        """An engine on a new host; the options are those of `Engine`."""
        engine = Engine(self.lab.add_host(name, behind=behind), login=True, **options)
        wait_until(lambda: engine.state().logged_in, f"the login of {name}")
        return engine

    def seed(self, engine, package):
        """Has the engine seed the package. Returns the task, and the engine as the tracker lists it."""
        known = self.tracker.listed(package.file_id)
        task = engine.seed(package)
        listed = self.tracker.wait_until_listed(package.file_id, len(known) + 1)
        return task, next(peer for peer in listed if peer not in known)


def lose_datagrams(host, percent):
    """Drops that share of the UDP datagrams that reach the host."""
    host.filter(f"meta l4proto udp numgen random mod 100 < {percent} counter drop")
