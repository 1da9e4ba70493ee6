"""A peer of the download engine, over TCP or uTP, written from the wire layouts alone."""

import itertools
import os
import socket
import struct
import zlib
from collections import namedtuple

from .servers import TcpServer, receive_exactly
from .tracker import Peer

CHOKE, UNCHOKE, INTERESTED, NOT_INTERESTED, HAVE, BITFIELD, REQUEST, PIECE, CANCEL, META_REQ, META_RSP = range(11)
UTP_DATA, UTP_FIN, UTP_STATE, UTP_RST, UTP_SYN = range(5)
SLICE = 16384
TIMEOUT = 60

_ROTATIONS, _MASK, _TAIL_MASKS = (7, 19, 3, 26, 13, 22, 9, 29), 0x6B3D91C5, (0xA7, 0x4E, 0xD2)
_UTP_HEADER = struct.Struct(">BBHIIIHHH")

UtpPacket = namedtuple("UtpPacket", "type connection_id window seq_nr ack_nr extension payload")


def new_peer_id():
    return b"NuvP0063" + os.urandom(6).hex().upper().encode()


def handshake(info_hash, peer_id):
    return b"\x13NuvP protocol" + bytes(14) + info_hash + peer_id


def message(kind, *numbers, data=b""):
    payload = bytes([kind]) + struct.pack(f">{len(numbers)}I", *numbers) + data
    return struct.pack(">I", len(payload)) + payload


def bitfield(count, pieces=None):
    """The bits of a file with `count` pieces, by default all set."""
    bits = bytearray((count + 7) // 8)
    for piece in range(count) if pieces is None else pieces:
        bits[piece // 8] |= 0x80 >> piece % 8
    return bytes(bits)


def scramble(data, undo=False):
    head, result, index = data[:20], b"", 0
    words = len(head) // 4
    for word in struct.unpack_from(f"<{words}I", head):
        turn = 32 - _ROTATIONS[index] if undo else _ROTATIONS[index]
        source = word ^ _MASK if undo else word
        turned = (source >> turn | source << 32 - turn) & 0xFFFFFFFF
        result += struct.pack("<I", turned if undo else turned ^ _MASK)
        index = (turned if undo else word) >> 24 & 7
    tail = bytes(byte ^ mask for byte, mask in zip(reversed(head[4 * words :]), _TAIL_MASKS))
    return result + tail[::-1] + data[20:]


def _utp_checksum(body):
    return zlib.crc32(body, 1) ^ 0xFFFFFFFF


def utp_datagram(kind, connection_id, seq_nr, ack_nr=0, payload=b"", identity=b"", version=1):
    body = _UTP_HEADER.pack(
        kind << 4 | version, 3 if identity else 0, connection_id, 0, 1000, 1 << 20, seq_nr, ack_nr, len(payload)
    )
    body += (b"\0\x28" + identity if identity else b"") + payload
    return struct.pack(">II", 0, _utp_checksum(body)) + body


def parse_utp(datagram):
    zero, checksum = struct.unpack_from(">II", datagram)
    first, extension, connection_id, _, _, window, seq_nr, ack_nr, length = _UTP_HEADER.unpack_from(datagram, 8)
    assert (zero, first & 15) == (0, 1)
    assert checksum == (0 if first >> 4 == UTP_RST else _utp_checksum(datagram[8:]))
    end = 32 + datagram[31] if extension else 30
    assert len(datagram) == end + length <= 1408
    return UtpPacket(first >> 4, connection_id, window, seq_nr, ack_nr, (extension, datagram[32:end]), datagram[end:])


class Stream:
    """What is the same on both transports. Reading raises EOFError, or an OSError, once the engine has closed."""

    def send(self, kind, *numbers, data=b""):
        self.write(message(kind, *numbers, data=data))

    def receive_handshake(self):
        """Returns the info hash and the peer id."""
        data = self.decode(self.read(68))
        assert data[:28] == handshake(b"", b"")
        return data[28:48], data[48:]

    def receive(self):
        """Returns the id and the payload of the next message."""
        start = self.read(4)
        data = self.decode(start + self.read(int.from_bytes(self.decode(start), "big")))
        return data[4], data[5:]

    def expect(self, wanted):
        """Skips to the next message of a kind and returns its payload."""
        while (received := self.receive())[0] != wanted:
            assert received[0] != PIECE, "a piece that was not expected"
        return received[1]

    def greet(self, info_hash, peer_id=None):
        self.write(handshake(info_hash, peer_id or new_peer_id()))
        assert self.receive_handshake()[0] == info_hash
        return self

    def fetch(self, piece, begin, length):
        self.send(REQUEST, piece, begin, length)
        payload = self.expect(PIECE)
        assert payload[:8] == struct.pack(">II", piece, begin)
        return payload[8:]

    def download(self, package):
        offsets = range(0, package.size, SLICE)
        return b"".join(self.fetch(*divmod(at, package.piece_size), min(SLICE, package.size - at)) for at in offsets)

    def wait_until_closed(self):
        try:
            while True:
                self.read(1)
        except (EOFError, ConnectionError):
            pass


class TcpStream(Stream):
    def __init__(self, connection):
        self.socket = connection
        connection.settimeout(TIMEOUT)

    @classmethod
    def connect(cls, host, peer):
        stream = cls(host.socket())
        stream.socket.connect((peer.ip, peer.port))
        return stream

    def decode(self, data):
        return scramble(data, undo=True)

    def read(self, count):
        return receive_exactly(self.socket, count)

    def write(self, data, times=1):
        self.socket.sendall(scramble(data) * times)

    def wait_until_closed(self):
        try:
            while self.socket.recv(1 << 20):
                pass
        except ConnectionError:
            pass


class UtpStream(Stream):
    """Sends one packet at a time and takes only what comes in order, which is enough on a link without loss."""

    # The engine tells the connections of one address apart by their ids alone. The first pair wraps.
    _ids = itertools.count(0xFFFF, 2)

    def __init__(self, host, peer):
        connection_id = next(self._ids) & 0xFFFF
        self.socket = host.socket(socket.SOCK_DGRAM)
        self.socket.settimeout(TIMEOUT)
        self.socket.connect((peer.ip, peer.port))
        self._receive_id, self._send_id = connection_id, (connection_id + 1) & 0xFFFF
        self._seq_nr, self._ack_nr, self._acked = 2, 0, 0
        self._unread = b""
        self.deaf = False  # Whether the engine's data is left unacknowledged.

    @classmethod
    def connect(cls, host, peer):
        stream = cls(host, peer)
        stream.send_syn()
        answer = stream.next_packet()
        assert (answer.type, answer.ack_nr, answer.extension) == (UTP_STATE, 1, (2, bytes(8)))
        return stream

    def send_syn(self):
        self.socket.send(utp_datagram(UTP_SYN, self._receive_id, 1, identity=bytes(20) + new_peer_id()))

    def next_packet(self):
        return parse_utp(self.socket.recv(2048))

    def _take_packet(self):
        packet = self.next_packet()
        if packet.type in (UTP_FIN, UTP_RST):
            raise EOFError
        assert packet.connection_id == self._receive_id
        self._acked = max(self._acked, packet.ack_nr)
        if packet.type == UTP_DATA and not self.deaf:
            if packet.seq_nr == self._ack_nr + 1:
                self._ack_nr += 1
                self._unread += packet.payload
            self.socket.send(utp_datagram(UTP_STATE, self._send_id, self._seq_nr, self._ack_nr))

    def decode(self, data):
        return data

    def read(self, count):
        while len(self._unread) < count:
            self._take_packet()
        data, self._unread = self._unread[:count], self._unread[count:]
        return data

    def write(self, data, times=1):
        data *= times
        for start in range(0, len(data), 1378):
            payload = data[start : start + 1378]
            self.socket.send(utp_datagram(UTP_DATA, self._send_id, self._seq_nr, self._ack_nr, payload))
            while self._acked < self._seq_nr:
                self._take_packet()
            self._seq_nr += 1


class Seed:
    """Serves a `torrent.Package` over TCP and has the tracker list it. Override a step to make it misbehave."""

    _ports = itertools.count(7000)

    def __init__(self, host, tracker, package, peer_id=None):
        self.package = package
        self.peer = Peer(peer_id or new_peer_id(), host.address, next(self._ports))
        self.served = 0
        TcpServer(host, self.peer.port, self._serve)
        tracker.add_peer(package.file_id, self.peer)

    def answer_handshake(self, stream):
        stream.write(handshake(self.package.info_hash, self.peer.peer_id))

    def announce(self, stream):
        stream.send(BITFIELD, data=bitfield(len(self.package.piece_hashes)))

    def answer_meta_request(self, stream):
        stream.send(META_RSP, data=self.package.torrent)

    def answer_request(self, stream, piece, begin, data):
        stream.send(PIECE, piece, begin, data=data)

    def _serve(self, connection):
        stream = TcpStream(connection)
        connection.settimeout(None)
        assert stream.receive_handshake()[0] == self.package.info_hash
        self.answer_handshake(stream)
        self.announce(stream)
        while True:
            self._on_message(stream, *stream.receive())

    def _on_message(self, stream, kind, payload):
        if kind == INTERESTED:
            stream.send(UNCHOKE)
        elif kind == META_REQ:
            self.answer_meta_request(stream)
        elif kind == REQUEST:
            piece, begin, length = struct.unpack(">III", payload)
            offset = piece * self.package.piece_size + begin
            self.answer_request(stream, piece, begin, self.package.content[offset : offset + length])
            self.served += 1
