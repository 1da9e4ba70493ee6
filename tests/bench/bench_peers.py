"""Downloads from one seeding engine over a slow link, against curl on the same link."""

from lab import Lab
from lab.engine import LOG_WARN
from lab.nginx import Nginx
from lab.swarm import PREFER_UTP, Swarm, lose_datagrams
from lab.torrent import Package

from . import MIB, RUNS, curl_rate, paired, stopwatch

NAME = "download.orvane.test"


def from_one_seed(title, megabits, config=None, loss_percent=0, **target):
    # Each run takes some 13 seconds at the link's full rate, and has a file of its own.
    packages = [Package.random(megabits * MIB * 3 // 2, seed=run, name=f"{run}.bin") for run in range(RUNS)]
    with Lab() as lab:
        swarm = Swarm(lab)
        seeder = swarm.engine("seed", log_level=LOG_WARN)
        client = swarm.engine("client", config=config, log_level=LOG_WARN)
        for package in packages:
            swarm.seed(seeder, package)
        lab.set_name(NAME, seeder.host.address)
        Nginx(seeder.host).put("reference.bin", packages[0].content)
        seeder.host.limit_rate(f"{megabits}mbit")
        if loss_percent:
            lose_datagrams(seeder.host, loss_percent)
            lose_datagrams(client.host, loss_percent)

        def engine_rate():
            package = packages.pop()
            with stopwatch() as seconds:
                content = client.download(name=package.name, size=package.size, file_id=package.file_id).result(900)
            assert content == package.content
            return package.size / MIB / seconds()

        return paired(title, engine_rate, lambda: curl_rate(client.host, f"http://{NAME}/reference.bin"), **target)


def figures():
    yield from_one_seed("TCP, 20 Mbit/s link: rate / curl's", 20, at_least=0.85)
    yield from_one_seed("uTP, 10 Mbit/s link: rate / curl's", 10, PREFER_UTP, at_least=0.7)
    yield from_one_seed("uTP, 10 Mbit/s link, 2 % loss each way: rate / curl's without loss", 10, PREFER_UTP, 2)
