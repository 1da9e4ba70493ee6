"""An origin server that the client can reach only through a proxy."""

import pytest

from lab.nginx import Nginx
from lab.proxies import cut_off
from lab.torrent import Package


class Site:
    def __init__(self, lab):
        self.package = Package.random(300_000)
        self.url = "http://origin.orvane.test/package.bin"
        self.origin = Nginx(lab.add_host("origin", "origin.orvane.test"))
        self.origin.put("/package.bin", self.package.content)
        self.proxy_host = lab.add_host("proxy", "proxy.corp.test")
        self.client = lab.add_host("client")
        cut_off(self.client, self.origin.host)
        self._downloads = 0

    def start_download(self, engine, **fields):
        """Each call makes a task and a file of its own."""
        self._downloads += 1
        return engine.download(f"{self.url}?{self._downloads}", name=f"{self._downloads}.bin", **fields)

    def check_download(self, engine, **fields):
        assert self.start_download(engine, **fields).result() == self.package.content


@pytest.fixture
def site(lab):
    return Site(lab)
