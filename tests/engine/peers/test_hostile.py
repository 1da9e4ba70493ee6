"""Peers that lie, break the format or try to exhaust the engine."""

import contextlib
import hashlib
import itertools
import socket
import struct
import threading
import time

import pytest

from lab import wait_until
from lab.engine import FAILED, FINISHED, LOG_WARN, Task
from lab.peer import (
    BITFIELD, HAVE, INTERESTED, META_REQ, META_RSP, PIECE, REQUEST, SLICE, UNCHOKE, UTP_DATA, UTP_FIN, UTP_RST,
    UTP_STATE, UTP_SYN, Seed, TcpStream, UtpStream, bitfield, handshake, message, new_peer_id, utp_datagram,
)
from lab.scripted_http import Reply, ScriptedHttp
from lab.torrent import META_HOST, Package
from make_torrent import bencode

MIB = 1 << 20
ORIGIN = "download.orvane.test"


class WrongBytes(Seed):
    def answer_request(self, stream, piece, begin, data):
        super().answer_request(stream, piece, begin, bytes(len(data)))


class WrongBytesAndNoTorrent(WrongBytes):
    """Its pieces can be checked only later. It offers half: a file complete without a torrent fails as a whole."""

    def announce(self, stream):
        count = len(self.package.piece_hashes)
        stream.send(BITFIELD, data=bitfield(count, range(count // 2)))

    def answer_meta_request(self, stream):
        pass


class UnrequestedData(Seed):
    """Does not even claim to have a piece, and then overwrites every one."""

    def announce(self, stream):
        for piece in [*range(len(self.package.piece_hashes) + 1), 0xFFFFFFFF]:
            stream.send(PIECE, piece, 0, data=bytes(SLICE))
        self.served += 1


class MisplacedAnswers(Seed):
    def answer_request(self, stream, piece, begin, data):
        stream.send(PIECE, piece, begin, data=bytes(len(data) + 1))
        stream.send(PIECE, piece, begin + 1, data=bytes(len(data) - 1))
        stream.send(PIECE, piece, 0xFFFFFFFF, data=bytes(2))
        stream.send(PIECE, piece - 1, begin, data=bytes(SLICE))
        stream.send(PIECE, piece, begin)


class Silent(Seed):
    def answer_request(self, stream, piece, begin, data):
        pass


class FalseTorrents(Seed):
    def answer_meta_request(self, stream):
        hashes = b"".join(self.package.piece_hashes)
        shorter = {"length": self.package.size - 1, "piece length": SLICE, "pieces": hashes}
        for torrent in (b"", b"d" * 100_000, Package.random(self.package.size, seed=99).torrent, bencode(shorter)):
            stream.send(META_RSP, data=torrent)
        self.served += 1

    def announce(self, stream):
        stream.send(BITFIELD, data=b"\xff" * 100_000)
        stream.send(HAVE, 0xFFFFFFFF)


class Honest(Seed):
    """Holds back until the other seed has had its turn."""

    def __init__(self, host, tracker, other):
        self.other = other
        self.heard = threading.Event()
        super().__init__(host, tracker, other.package)

    def answer_handshake(self, stream):
        wait_until(lambda: self.other.served, "the hostile seed's turn")
        super().answer_handshake(stream)

    def _on_message(self, stream, kind, payload):
        self.heard.set()
        super()._on_message(stream, kind, payload)


def patient(hostile, honest):
    """Has the hostile seed answer a request for the second time only once the engine talks to the honest one.

    A piece that fails three times while no other source has it fails the task, rightly; a fast hostile seed could
    bring that about before the engine has even read the honest seed's handshake.
    """
    answered, answer = set(), hostile.answer_request

    def answer_again_only_beside_another_source(stream, piece, begin, data):
        if (piece, begin) in answered:
            assert honest.heard.wait(60), "the engine never turned to the honest seed"
        answered.add((piece, begin))
        answer(stream, piece, begin, data)

    hostile.answer_request = answer_again_only_beside_another_source


def test_file_ends_exact_beside_a_hostile_seed(lab, swarm):
    engine = swarm.engine("client")
    hostile_host, honest_host = lab.add_host("hostile"), lab.add_host("honest")
    kinds = [WrongBytes, WrongBytesAndNoTorrent, UnrequestedData, MisplacedAnswers, Silent, FalseTorrents]
    for number, kind in enumerate(kinds):
        package = Package.random(500_000, seed=number, name=f"{kind.__name__}.bin")
        hostile = kind(hostile_host, swarm.tracker, package)
        patient(hostile, Honest(honest_host, swarm.tracker, hostile))
        task = engine.download(name=package.name, size=package.size, file_id=package.file_id)
        assert task.result() == package.content, kind.__name__
        assert task.resume_file(".trt").read_bytes() == package.torrent, kind.__name__


def half_downloaded(swarm, engine, package, held):
    """Starts a task that holds some pieces; the rest of its file is what others must never see."""
    task = Task(engine, 0, engine.target(package.name))
    content = bytearray(b"secret!!" * (package.size // 8))
    for piece in held:
        content[piece * SLICE : (piece + 1) * SLICE] = package.content[piece * SLICE : (piece + 1) * SLICE]
    task.partial.write_bytes(content)
    task.resume_file(".trt").write_bytes(package.torrent)
    task.resume_file(".mem").write_bytes(package.resume_data(held))
    engine.download(size=package.size, file_id=package.file_id)
    return swarm.tracker.wait_until_listed(package.file_id)[0]


def test_serves_only_what_it_holds_and_closes_on_bad_streams(lab, swarm):
    package = Package.random(4 * SLICE + 1000)
    listed = half_downloaded(swarm, swarm.engine("client"), package, held=[0, 2, 4])
    host = lab.add_host("hostile")
    refused = [
        (1, 0, SLICE), (0, 0, SLICE + 1), (0, 1, SLICE), (0, SLICE, 1), (0, 0, 0), (0, 0, 0xFFFFFFFF),
        (0, 0xFFFFFFFF, 2), (4, 0, 1001), (5, 0, 1), (0x40000, 0, SLICE), (0xFFFFFFFF, 0, 1),
    ]
    for kind in (TcpStream, UtpStream):
        stream = kind.connect(host, listed).greet(package.info_hash)
        for request in refused:
            stream.send(REQUEST, *request)
        assert stream.fetch(4, 0, 1000) == package.content[-1000:]

        for length in (128 * 1024 - 3, 0x80000000, 0xFFFFFFFC, 0xFFFFFFFF):
            stream = kind.connect(host, listed).greet(package.info_hash)
            with contextlib.suppress(EOFError):
                stream.write(struct.pack(">I", length))
                stream.wait_until_closed()

        for opening in (handshake(bytes(20), new_peer_id()), b"GET / HTTP/1.1\r\n" * (5 if kind is TcpStream else 1)):
            stream = kind.connect(host, listed)
            with pytest.raises((EOFError, ConnectionError)):
                stream.write(opening)
                stream.read(1)

        peer_id = new_peer_id()
        first = kind.connect(host, listed).greet(package.info_hash, peer_id)
        second = kind.connect(host, listed).greet(package.info_hash, peer_id)
        first.wait_until_closed()
        assert second.fetch(2, 100, 5) == package.content[2 * SLICE + 100 :][:5]


def test_answers_utp_strays_once_and_resets_never(lab, swarm):
    engine = swarm.engine("seeder")
    package = Package.random(SLICE)
    _, listed = swarm.seed(engine, package)
    stream = UtpStream(lab.add_host("hostile"), listed)
    marks = itertools.count(1000)

    def answers(*datagrams):
        """A last stray, which is always answered, marks the end."""
        mark = next(marks)
        for datagram in (*datagrams, utp_datagram(UTP_DATA, mark, mark)):
            stream.socket.send(datagram)
        packets = []
        while (packet := stream.next_packet()).connection_id != mark:
            packets.append((packet.type, packet.connection_id, packet.ack_nr))
        return packets

    stray, syn = utp_datagram(UTP_DATA, 1, 7), utp_datagram(UTP_SYN, 2, 1)
    assert answers(stray, stray, stray, utp_datagram(UTP_FIN, 1, 8)) == [(UTP_RST, 1, 7), (UTP_RST, 1, 8)]
    assert answers(utp_datagram(UTP_RST, 1, 9), utp_datagram(UTP_DATA, 1, 10, version=2), stray[:29]) == []
    assert answers(syn[:-3] + b"\1\0\0") == []
    # A second socket for the repeated SYN would outlive the reset and take the data.
    assert answers(syn, syn, utp_datagram(UTP_RST, 2, 0), utp_datagram(UTP_DATA, 3, 2)) == [
        (UTP_STATE, 2, 1), (UTP_STATE, 2, 1), (UTP_RST, 3, 2),
    ]

    engine.write_config({"PolicyControl1": {"UTPENABLE_UP": 0}})
    engine.set_option(2)
    engine.state()
    assert answers(syn, utp_datagram(UTP_RST, 2, 0)) == [(UTP_RST, 2, 1)]


def is_closed(connection):
    try:
        while connection.recv(1 << 20, socket.MSG_DONTWAIT):
            pass
    except BlockingIOError:
        return False
    except ConnectionError:
        pass
    return True


def test_floods_leave_memory_bounded_and_the_seed_working(lab, swarm):
    package = Package.random(2 * MIB)
    engine = swarm.engine("seeder", log_level=LOG_WARN)
    task, listed = swarm.seed(engine, package)
    host = lab.add_host("hostile")
    honest = TcpStream.connect(host, listed).greet(package.info_hash)
    honest.fetch(0, 0, SLICE)
    before = engine.peak_memory()

    def wait_until_only_honest_is_left():
        wait_until(lambda: task.peer_stats().connections == 1, "the flooding peer to be closed")

    # Unanswered, each of these would be hundreds of megabytes.
    for limit, request in [
        (0, message(REQUEST, 0, 0, SLICE)),
        (0, message(META_REQ, data=package.info_hash)),
        (SLICE, message(REQUEST, 0, 0, SLICE)),
    ]:
        engine.set_speed_limit(upload=limit)
        stream = TcpStream.connect(host, listed).greet(package.info_hash)
        with contextlib.suppress(ConnectionError):
            stream.write(request, times=100_000)
        wait_until_only_honest_is_left()
    engine.set_speed_limit()

    # An unchoke has only five bytes, but each is kept as a packet of its own.
    for request, times in [(message(REQUEST, 0, 0, SLICE), 1000), (message(INTERESTED), 16_000)]:
        stream = UtpStream.connect(host, listed).greet(package.info_hash)
        stream.deaf = True
        with contextlib.suppress(EOFError):
            stream.write(request, times)
        wait_until_only_honest_is_left()

    for flood, times in [(message(PIECE, 0, 0, data=bytes(130_000)), 800), (message(HAVE, 1), 20_000)]:
        stream = TcpStream.connect(host, listed).greet(package.info_hash)
        stream.write(flood, times)
        stream.send(INTERESTED)
        stream.expect(UNCHOKE)
        stream.socket.close()

    def open_many(count, greet):
        connections = []
        for _ in range(count):
            stream = TcpStream.connect(host, listed)
            if greet:
                with contextlib.suppress(EOFError, ConnectionError):
                    stream.greet(package.info_hash)
            # This keeps it from being idle, and us from overrunning the listener's short backlog.
            honest.fetch(0, 0, 1)
            stream.socket.settimeout(None)
            connections.append(stream.socket)
        return connections

    mute = open_many(80, greet=False)
    wait_until(lambda: all(map(is_closed, mute[:16])), "the oldest mute connections to be closed", timeout=15)
    datagrams = UtpStream(host, listed).socket
    for connection_id in range(0, 2000, 2):
        datagrams.send(utp_datagram(UTP_SYN, connection_id, 1))
        datagrams.send(utp_datagram(UTP_DATA, connection_id + 1, 9, payload=bytes(60_000)))
        honest.fetch(0, 0, 1)
    open_many(110, greet=True)
    assert task.peer_stats().connections == 100

    assert honest.download(package) == package.content
    assert engine.peak_memory() - before < 32 * MIB


def torrent_checksum(pieces, length):
    """The checksum that a torrent may carry. It has no key: whoever has the piece hashes makes one for any length."""
    words, mask = struct.unpack("<5I", hashlib.sha1(pieces).digest()), 0xFFFFFFFF
    rounds = (
        lambda x, y, z: (x & y) | (~x & z),
        lambda x, y, z: (x & z) | (y & ~z),
        lambda x, y, z: x ^ y ^ z,
        lambda x, y, z: y ^ (x | ~z),
    )
    checksum, shift = 0, words[4] % 32
    for mix in rounds:
        value = (checksum + (mix(*words[:3]) & mask) + words[3] + (length & mask)) & mask
        checksum = (words[0] + ((value << shift | value >> (32 - shift)) & mask)) & mask
    return checksum


class TorrentSeed(Seed):
    """Answers for the torrent with the package's true piece hashes under a length of its choosing, with or without a
    checksum made for that length."""

    def __init__(self, host, tracker, package, length, with_checksum):
        pieces = b"".join(package.piece_hashes)
        torrent = {"info": {"length": length, "piece length": package.piece_size, "pieces": pieces}}
        if with_checksum:
            torrent["checksum"] = torrent_checksum(pieces, length)
        self.torrent = bencode(torrent)
        super().__init__(host, tracker, package)

    def answer_meta_request(self, stream):
        stream.send(META_RSP, data=self.torrent)


def once_a_peers_torrent_is_read(engine, reply):
    def answer(request):
        wait_until(lambda: "p2p load" in engine.log(), "the peer's torrent")
        return reply

    return answer


@pytest.mark.parametrize("with_checksum", [False, True], ids=["without checksum", "with a checksum made for it"])
def test_a_peers_torrent_of_another_length_sets_no_length_while_the_origin_can(lab, swarm, with_checksum):
    """It answers first, with the true hashes and a length 100 bytes short."""
    package = Package.random(500_000)
    engine = swarm.engine("client")
    TorrentSeed(lab.add_host("hostile"), swarm.tracker, package, package.size - 100, with_checksum)
    origin = {f"/{package.name}": once_a_peers_torrent_is_read(engine, Reply(package.content))}
    ScriptedHttp(lab.add_host("web", ORIGIN), origin)
    task = engine.download(f"http://{ORIGIN}/{package.name}", size=0, file_id=package.file_id)
    assert task.result() == package.content


def test_an_honest_peers_torrent_without_checksum_is_taken_once_the_origin_tells_the_length(lab, swarm):
    """With no meta server to be reached, the peer's torrent is all that gives the task its piece hashes."""
    package = Package.random(500_000)
    assert b"checksum" not in package.torrent
    engine = swarm.engine("client")
    Seed(lab.add_host("seed"), swarm.tracker, package)
    origin = {f"/{package.name}": once_a_peers_torrent_is_read(engine, Reply(package.content))}
    ScriptedHttp(lab.add_host("web", ORIGIN), origin)
    task = engine.download(f"http://{ORIGIN}/{package.name}", size=0, file_id=package.file_id)
    assert task.result() == package.content
    assert task.report()["IsTorrent"] == 2, "the task has no piece hashes"
    assert task.resume_file(".trt").read_bytes() == package.torrent


@pytest.mark.parametrize("with_checksum", [False, True], ids=["without checksum", "with checksum"])
def test_a_peers_only_task_takes_a_peers_torrent_once_the_meta_server_has_failed(lab, swarm, with_checksum):
    package = Package.random(500_000)
    engine = swarm.engine("client")
    TorrentSeed(lab.add_host("seed"), swarm.tracker, package, package.size, with_checksum)
    meta = {package.torrent_path: once_a_peers_torrent_is_read(engine, Reply(status=404))}
    ScriptedHttp(lab.add_host("meta", META_HOST), meta)
    task = engine.download(size=0, file_id=package.file_id)
    assert task.result() == package.content


@pytest.mark.parametrize("with_checksum", [False, True], ids=["without checksum", "with checksum"])
def test_an_origin_that_never_answers_holds_a_peers_torrent_only_for_a_while(lab, swarm, with_checksum):
    """The origin drops every connection attempt, and there is no meta server: only the seed can tell the length."""
    timeout = 10
    package = Package.random(500_000)
    engine = swarm.engine("client", config={"PolicyControl1": {"TASKTIMEOUT": timeout}})
    TorrentSeed(lab.add_host("seed"), swarm.tracker, package, package.size, with_checksum)
    lab.add_host("web", ORIGIN).filter("tcp dport 80 drop")
    started = time.monotonic()
    task = engine.download(f"http://{ORIGIN}/{package.name}", size=0, file_id=package.file_id)
    assert task.result(timeout=timeout + 30) == package.content
    assert time.monotonic() - started >= timeout, "it did not wait for the origin"
    assert task.report()["IsTorrent"] == 2


class TellsOnceSeen(TorrentSeed):
    """Answers for the torrent only once the engine's log shows `text`."""

    def __init__(self, host, tracker, package, length, with_checksum, engine, text):
        self.engine, self.text = engine, text
        super().__init__(host, tracker, package, length, with_checksum)

    def answer_meta_request(self, stream):
        wait_until(lambda: self.text in self.engine.log(), f"'{self.text}' in the engine's log")
        super().answer_meta_request(stream)


@pytest.mark.parametrize("with_checksum", [False, True], ids=["without checksum", "with a checksum made for it"])
def test_a_strangers_torrent_of_another_length_never_makes_a_file_of_that_length(lab, swarm, with_checksum):
    """A peers-only task whose meta server fails. The stranger has the true hashes and is first to answer."""
    package = Package.random(500_000)
    engine = swarm.engine("client")
    strangers = f"filesize: {package.size - 100}"
    TorrentSeed(lab.add_host("hostile"), swarm.tracker, package, package.size - 100, with_checksum)
    TellsOnceSeen(lab.add_host("seed"), swarm.tracker, package, package.size, False, engine, strangers)
    meta = {package.torrent_path: once_a_peers_torrent_is_read(engine, Reply(status=404))}
    ScriptedHttp(lab.add_host("meta", META_HOST), meta)
    task = engine.download(size=0, file_id=package.file_id)
    info = task.wait()
    assert strangers in engine.log(), "the stranger's torrent was never read"
    assert info.status in (FINISHED, FAILED), task.report()
    if info.status == FINISHED:
        assert task.target.read_bytes() == package.content
    else:
        assert not task.target.exists()


def test_a_slow_seed_cannot_hold_a_piece_that_it_spoiled(lab, swarm):
    package = Package.random(16 * MIB)
    assert package.piece_size == 4 * SLICE
    spoiled = len(package.piece_hashes) - 1
    engine = swarm.engine("client")
    host = lab.add_host("seeds")

    class SlowAfterSpoiling(Seed):
        """Spoils a piece, and when asked for it again, which gives it the piece to itself, sends a slice every 12 s."""

        answered, asked_again = set(), threading.Event()

        def answer_request(self, stream, piece, begin, data):
            if piece == spoiled and (piece, begin) in self.answered:
                self.asked_again.set()
                time.sleep(12)
            elif piece == spoiled:
                data = bytes(len(data))
            self.answered.add((piece, begin))
            super().answer_request(stream, piece, begin, data)

    class Fast(Seed):
        """Comes once the piece has been given to the other, and notes what it is asked for."""

        asked = set()

        def answer_handshake(self, stream):
            assert slow.asked_again.wait(60)
            super().answer_handshake(stream)

        def answer_request(self, stream, piece, begin, data):
            self.asked.add(piece)
            super().answer_request(stream, piece, begin, data)

    slow = SlowAfterSpoiling(host, swarm.tracker, package)
    fast = Fast(host, swarm.tracker, package)
    task = engine.download(size=package.size, file_id=package.file_id)
    assert task.result() == package.content
    assert spoiled in fast.asked


def test_late_bytes_for_a_failed_piece_stay_out_of_its_refill(lab, swarm):
    package = Package.random(4 * MIB + 4 * SLICE)
    assert package.piece_size == 2 * SLICE
    spoiled = 5
    first = spoiled * package.piece_size
    engine = swarm.engine("client")
    refill = threading.Event()

    def slowly(request):
        if request.range and request.range[0] == first and len(web.requests_for(f"/{package.name}")) > 1:
            refill.set()
        return Reply(package.content, rate=2048)

    class LateAnswer(Seed):
        """Spoils the second slice of the piece. Of the first, which the origin fetches as well, it sends a little at
        once, and the rest, wrong, only once the origin is fetching that slice anew."""

        answered = set()

        def answer_request(self, stream, piece, begin, data):
            if (piece, begin) == (spoiled, SLICE) and (piece, begin) not in self.answered:
                data = bytes(len(data))
            elif (piece, begin) == (spoiled, 0) and not refill.is_set():
                stream.send(PIECE, piece, begin, data=data[:1000])
                assert refill.wait(60)
                time.sleep(1.5)
                data, begin = bytes(len(data) - 1000), 1000
            self.answered.add((piece, begin))
            super().answer_request(stream, piece, begin, data)

    earlier = Task(engine, 0, engine.target(package.name))
    end = first + package.piece_size
    earlier.partial.write_bytes(package.content[:first] + bytes(package.piece_size) + package.content[end:])
    earlier.resume_file(".trt").write_bytes(package.torrent)
    earlier.resume_file(".mem").write_bytes(package.resume_data(set(range(len(package.piece_hashes))) - {spoiled}))
    web = ScriptedHttp(lab.add_host("web", ORIGIN), {f"/{package.name}": slowly})
    LateAnswer(lab.add_host("hostile"), swarm.tracker, package)
    task = engine.download(f"http://{ORIGIN}/{package.name}", size=package.size, file_id=package.file_id, h7=1)
    assert task.result() == package.content
    failures = engine.log().count(f"Index = {spoiled} ErrorCode")
    assert failures == 1, "the origin's refill failed as well"
