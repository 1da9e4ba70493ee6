"""Files on their way between engines, and between an engine and an independent peer.

A seeder with `poll=False` is like an installer in the tray: only what its peers send makes its task tick.
"""

import contextlib
import os
import queue
import struct
import threading
import time

import pytest

from lab import wait_until
from lab.nginx import Nginx
from lab.peer import (
    BITFIELD, CANCEL, HAVE, INTERESTED, META_REQ, META_RSP, REQUEST, SLICE, UNCHOKE, Seed, TcpStream, UtpStream,
    bitfield, new_peer_id,
)
from lab.swarm import PREFER_UTP, lose_datagrams
from lab.torrent import Package
from lab.tracker import PASSIVE_CONNECT, Peer

TCP, UTP = 1, 3
CONNECTED, CLOSED = 1, 2
ERROR_HANDLE_EOF = 38
ORIGIN = "download.orvane.test"


def download_with_origin_down(engine, package):
    """Checks that the file and its torrent come, and all of both from peers. Returns the task."""
    task = engine.download(f"http://{ORIGIN}/{package.name}", size=package.size, file_id=package.file_id)
    assert task.result() == package.content
    assert task.resume_file(".trt").read_bytes() == package.torrent
    assert task.info().peer_bytes == package.size
    return task


def test_seeds_over_tcp_and_reports_it(swarm):
    package = Package.random(5_000_000)
    assert package.piece_size > SLICE
    seeder, client = swarm.engine("seeder", poll=False), swarm.engine("client")
    seeding, listed = swarm.seed(seeder, package)
    task = download_with_origin_down(client, package)
    assert "tcp accept from" in seeder.log()

    wait_until(lambda: task.peer_stats().connections == 0, "the two seeds to part")
    (source,) = task.peers()
    assert (source.ip, source.port, source.peer_id) == (listed.ip, listed.port, b"NuvP0000" + listed.peer_id[8:])
    assert (source.state, source.version, source.is_seed) == (CLOSED, 63, 1)
    assert source.pieces_held == source.piece_count == len(package.piece_hashes)
    assert source.downloaded == task.peer_stats().downloaded == package.size

    served = seeding.peer_stats()
    assert (served.accepted, served.uploaded, served.last_ip) == (1, package.size, client.host.address)
    assert (served.meta_responses, served.meta_bytes) == (1, len(package.torrent))
    assert served.requests_received == -(-package.size // SLICE)


# A client that takes no uTP connections still makes its own.
@pytest.mark.parametrize("client_takes_calls", [1, 0], ids=["taking calls", "taking none"])
def test_seeds_over_utp_despite_loss(swarm, client_takes_calls):
    package = Package.random(1_000_000)
    config = {"PolicyControl1": {**PREFER_UTP["PolicyControl1"], "UTPENABLE_UP": client_takes_calls}}
    seeder, client = swarm.engine("seeder", poll=False), swarm.engine("client", config=config)
    swarm.seed(seeder, package)
    seeder.host.filter("meta l4proto tcp drop")
    lose_datagrams(seeder.host, 2)
    lose_datagrams(client.host, 2)
    download_with_origin_down(client, package)
    assert "counter packets 0 " not in client.host.run("nft", "list", "ruleset")


@pytest.mark.parametrize("client_behind_nat", [False, True], ids=["open client", "both behind NATs"])
def test_seed_behind_a_nat_calls_back_when_the_tracker_asks(lab, swarm, client_behind_nat):
    package = Package.random(300_000)
    seeder = swarm.engine("seeder", behind=lab.add_router("router"), poll=False)
    client = swarm.engine("client", behind=lab.add_router("other-router") if client_behind_nat else None)
    swarm.seed(seeder, package)
    task = download_with_origin_down(client, package)
    assert swarm.tracker.received(PASSIVE_CONNECT)[0].file_id == package.file_id
    assert task.peer_stats().accepted >= 1


def test_independent_peer_downloads_over_both_transports(lab, swarm):
    package = Package.random(200_000)
    engine = swarm.engine("seeder")
    task, listed = swarm.seed(engine, package)
    host = lab.add_host("peer")

    for protocol, kind in ((TCP, TcpStream), (UTP, UtpStream)):
        stream = kind.connect(host, listed).greet(package.info_hash)
        assert stream.receive() == (BITFIELD, bitfield(len(package.piece_hashes)))
        stream.send(BITFIELD, data=bitfield(len(package.piece_hashes), []))
        assert stream.receive() == (INTERESTED, b"")
        stream.write(bytes(4))
        stream.send(INTERESTED)
        assert stream.receive() == (UNCHOKE, b"")
        stream.send(META_REQ, data=package.info_hash)
        assert stream.receive() == (META_RSP, package.torrent)
        stream.send(CANCEL, 3, 16384, 100)
        assert stream.receive() == (CANCEL, struct.pack(">III", 3, 16384, 100))
        assert stream.download(package) == package.content

        row = task.peers()[-1]
        assert (row.protocol, row.state, row.port) == (protocol, CONNECTED, stream.socket.getsockname()[1])
        assert row.uploaded == package.size and row.transport_received > 0

    engine.uninit()
    stream.wait_until_closed()


def test_a_failed_read_for_a_peer_is_reported_with_the_systems_error(lab, swarm):
    package = Package.random(200_000)
    engine = swarm.engine("seeder")
    task, listed = swarm.seed(engine, package)
    stream = TcpStream.connect(lab.add_host("peer"), listed).greet(package.info_hash)
    assert stream.fetch(0, 0, SLICE) == package.content[:SLICE]

    # Another program cuts the file short behind the seed's back.
    os.truncate(task.target, SLICE)
    stream.send(REQUEST, 1, 0, SLICE)
    report = wait_until(lambda: (report := task.report())["LineNo"] == 1007 and report, "the failed read")
    assert report["ErrorCode"] == ERROR_HANDLE_EOF


def test_announces_each_new_piece_and_serves_it(lab, swarm):
    package = Package.random(100_000)
    count = len(package.piece_hashes)
    engine = swarm.engine("client")
    host = lab.add_host("peer")
    go = threading.Event()

    class Waiting(Seed):
        def answer_request(self, *request):
            go.wait()
            super().answer_request(*request)

    (listed,) = swarm.tracker.peers.values()
    seed = Waiting(host, swarm.tracker, package)
    swarm.tracker.add_peer(package.file_id, Peer(new_peer_id(), listed.ip, listed.port))
    task = engine.download(size=package.size, file_id=package.file_id)
    wait_until(task.resume_file(".trt").exists, "the torrent")
    assert [row.port for row in task.peers()] == [seed.peer.port], "the engine must not call itself"
    stream = TcpStream.connect(host, listed).greet(package.info_hash)
    assert stream.expect(BITFIELD) == bitfield(count, [])
    stream.send(BITFIELD, data=bitfield(count, []))
    stream.expect(INTERESTED)

    go.set()
    assert sorted(stream.expect(HAVE) for _ in range(count)) == [struct.pack(">I", piece) for piece in range(count)]
    assert stream.download(package) == package.content


def test_of_two_crossing_calls_that_of_the_lower_id_stays(lab, swarm):
    engine = swarm.engine("client")
    (listed,) = swarm.tracker.peers.values()
    host = lab.add_host("peer")
    calls, done = queue.Queue(), threading.Event()

    class Unanswering(Seed):
        def answer_handshake(self, stream):
            calls.put(stream)
            done.wait()

    for number, (letter, engine_yields) in enumerate([(b"0", True), (b"Z", False)]):
        peer_id = b"NuvP0063" + letter * 12
        package = Package.random(SLICE, seed=number, name=f"{number}.bin")
        Unanswering(host, swarm.tracker, package, peer_id)
        task = engine.download(name=package.name, size=package.size, file_id=package.file_id)
        calls.get(timeout=60)
        with contextlib.nullcontext() if engine_yields else pytest.raises((EOFError, ConnectionError)):
            TcpStream.connect(host, listed).greet(package.info_hash, peer_id)
        stats = task.peer_stats()
        assert (stats.connections, stats.accepted) == (1, engine_yields)
    done.set()


def test_http_and_a_seed_fill_one_file_and_the_seed_may_die(lab, swarm):
    package = Package.random(3_000_000)
    seeder, client = swarm.engine("seeder"), swarm.engine("client")
    swarm.seed(seeder, package)
    seeder.set_speed_limit(upload=100_000)
    web = Nginx(lab.add_host("web", ORIGIN))
    web.put(package.name, package.content)
    web.host.limit_rate("1mbit")

    task = client.download(f"http://{ORIGIN}/{package.name}", size=package.size, file_id=package.file_id)
    task.wait_for(lambda info: info.peer_bytes > 100_000 and info.http_bytes > 0, "data of both kinds")
    seeder.host.kill_all()
    web.host.limit_rate("100mbit")

    assert task.result() == package.content
    info = task.info()
    assert 0 < info.peer_bytes < package.size and info.http_bytes > 0


def test_speed_limits_hold_on_both_transports(lab, swarm):
    limit, seconds = 100_000, 6
    seeder = swarm.engine("seeder", poll=False)
    client = swarm.engine("client")
    # A second's budget is there at once, the first second may be a short one, and five slices can be under way.
    least_seconds = seconds - 3

    rows = [(config, *side) for side in ((seeder, "upload"), (client, "download")) for config in ({}, PREFER_UTP)]
    packages = [Package.random(limit * seconds, seed=row, name=f"{row}.bin") for row in range(len(rows))]
    for package, (config, limited, direction) in zip(packages, rows):
        swarm.seed(seeder, package)
        client.write_config(config)
        client.set_option(2)
        limited.set_speed_limit(**{direction: limit})
        start = time.monotonic()
        task = client.download(name=package.name, size=package.size, file_id=package.file_id)
        assert task.result() == package.content
        assert time.monotonic() - start > least_seconds, (config, direction)
        limited.set_speed_limit()


def test_what_a_seed_was_asked_for_when_it_left_is_fetched_from_others(lab, swarm):
    package = Package.random(40 * SLICE - 1000)
    count = len(package.piece_hashes)
    engine = swarm.engine("client")
    host = lab.add_host("peers")
    leechers_may_talk = threading.Event()

    class Leaving(Seed):
        """Serves enough to be given five requests at once, and leaves with them unanswered."""

        answered, left = 0, threading.Event()

        def _serve(self, connection):
            if not self.left.is_set():
                super()._serve(connection)

        def answer_request(self, stream, piece, begin, data):
            self.answered += 1
            if self.answered <= 6:
                super().answer_request(stream, piece, begin, data)
            elif self.answered == 11:
                self.left.set()
                raise EOFError

    class Leecher(Seed):
        """Has all but one piece, and talks only once the seed has gone."""

        def __init__(self, missing):
            self.missing = missing
            super().__init__(host, swarm.tracker, package)

        def answer_handshake(self, stream):
            assert leechers_may_talk.wait(60)
            super().answer_handshake(stream)

        def announce(self, stream):
            stream.send(BITFIELD, data=bitfield(count, set(range(count)) - {self.missing}))

    seed = Leaving(host, swarm.tracker, package)
    for missing in (0, 1):
        Leecher(missing)
    task = engine.download(size=package.size, file_id=package.file_id)
    assert seed.left.wait(60)
    wait_until(lambda: any(peer.port == seed.peer.port and peer.state == CLOSED for peer in task.peers()), "the close")
    leechers_may_talk.set()
    assert task.result(timeout=60) == package.content
