"""An office that installs together: the whole deployment with its peer network, and one product on a slow origin."""

import re
from urllib.parse import unquote

from .coturn import Coturn
from .deployment import Deployment, Machine, sample_package
from .nginx import Nginx
from .process import wait_until
from .tracker import Tracker
from .wizard import Wizard

ORIGIN_NAME = "origin.orvane.test"
PRODUCT = "Suite"


class Office:
    """`size` is about that of the package; `keys` add to the product's section."""

    def __init__(self, lab, size, **keys):
        self.lab = lab
        self.deployment = Deployment(lab)
        self.tracker = Tracker(lab.add_host("tracker"))
        Coturn(lab.add_host("stun"))
        self.origin = Nginx(lab.add_host("origin", ORIGIN_NAME))
        self.url = f"http://{ORIGIN_NAME}/{PRODUCT}.exe"
        content = sample_package(PRODUCT, payload=size)
        # However busy the test machine is, the engine is not to be given up for the fall-back library.
        keys = {"Urls": self.url, "P2PTimeup": 300} | keys
        self.package = self.deployment.add_product(PRODUCT, content=content, peers=True, **keys).package
        self.origin.put(self.package.name, content)

    def seed_from_tray(self):
        """A machine whose user has clicked through the wizard, which now seeds. Returns the machine and its process."""
        host = self.lab.add_host("seed")
        wizard, machine = Wizard(host), Machine(host)
        installer = machine.start()
        wizard.quick_install()
        wizard.finish()
        wait_until(wizard.has_tray_icon, "the tray icon")
        self.tracker.wait_until_listed(self.package.file_id)
        return machine, installer

    def ran_exact_package(self, machine):
        """Whether the package was run, and no other program. A sample package installs a copy of itself."""
        installed = machine.install_folder(PRODUCT) / self.package.name
        return {run.name for run in machine.runs()} == {PRODUCT} and installed.read_bytes() == self.package.content

    def sources_reported_by(self, address):
        """The bytes from the origin and from peers, by the download report that came from this address."""

        def reports():
            return [request for request in self.deployment.download_reports() if request.client == address]

        text = unquote(wait_until(reports, f"the download report of {address}")[-1].target)
        return tuple(int(re.search(rf"\b{key}\|(\d+)", text)[1]) for key in ("P2SS", "P2PS"))
