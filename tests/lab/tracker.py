"""A stand-in for the deployment's tracker and its TCP agent, written from the datagram layouts alone."""

import socket
import struct
import threading
from dataclasses import dataclass

from .process import wait_until
from .servers import TcpServer, UdpServer, receive_exactly

TRACKER_NAME, AGENT_NAME = "tracker.orvane.test", "agent.orvane.test"
PORT = 80

LOGIN, LOGOUT, LOGIN_STATE, SHARE, DEL_SHARE, IGNORED = 0x0301, 0x0302, 0x0303, 0x0304, 0x0305, 0x0307
NOTIFY, REPORT, GETPEER, PASSIVE_CONNECT = 0x0312, 0x0340, 0x0350, 0x02D4
KEEPALIVE = 0x3003  # as it stands on the wire, with its bytes swapped
ACCEPTED, ID_TAKEN, REDIRECT, REFUSED = 0, 2, 3, 4

# For each request, its size and what its length field says.
_SIZES = {
    LOGIN: (36, 36),
    LOGOUT: (28, 36),
    SHARE: (48, 48),
    DEL_SHARE: (48, 48),
    GETPEER: (56, 56),
    REPORT: (36, 36),
    KEEPALIVE: (8, 8),
    PASSIVE_CONNECT: (72, 72),
}
_NO_SEQUENCE = b"\xff" * 4


@dataclass
class Peer:
    """An engine as the tracker tells others of it."""

    peer_id: bytes
    ip: str
    port: int
    nat_type: int = 0
    lan_ip: str = ""
    listen_port: int = 0
    sender: tuple | None = None  # where its login came from

    def address_bytes(self):
        return socket.inet_aton(self.ip) + struct.pack(">HB", self.port, self.nat_type)


@dataclass
class Request:
    command: int
    sender: tuple
    data: bytes
    tunnelled: bool

    @property
    def sequence(self):
        return self.data[4:8]

    @property
    def peer_id(self):
        return self.data[8:28]

    @property
    def file_id(self):
        start = 48 if self.command == PASSIVE_CONNECT else 28
        return self.data[start : start + 20].hex().upper()


def datagram(command, body, sequence=_NO_SEQUENCE):
    return struct.pack(">HH", 8 + len(body), command) + sequence + body


def login_reply(result, ip="0.0.0.0", port=0, sequence=_NO_SEQUENCE):
    return datagram(LOGIN, socket.inet_aton(ip) + struct.pack(">HB", port, result), sequence)


def peer_list(file_id, peers, seeds=0, sequence=_NO_SEQUENCE):
    head = struct.pack(">20sBxBxII4x", bytes.fromhex(file_id), 0 if peers else 1, len(peers), len(peers), seeds)
    entries = (peer.peer_id[8:] + peer.address_bytes() + bytes([int(peer.peer_id[4:8])]) for peer in peers)
    return datagram(GETPEER, head + b"".join(entries), sequence)


def notify(file_id, asker):
    return datagram(NOTIFY, bytes.fromhex(file_id) + asker.peer_id + asker.address_bytes())


class Tracker:
    """Answers on a host's UDP and TCP port 80. Unless `named` is false, the tracker's and agent's names lead to it.

    An engine is listed for a file once it has shared it or asked for it: an idle seed may share late. File ids are 40
    hexadecimal digits.
    """

    def __init__(self, host, named=True):
        self.host = host
        self.requests = []
        # Datagrams that fit no request's layout.
        self.malformed = []
        # Answers (result, ip, port) for the next logins; after them every login is accepted.
        self.login_script = []
        # False: passive-connect requests are acknowledged but not passed on.
        self.relays = True
        self.peers = {}
        self._files = {}  # file id -> peer id -> whether it has shared the file
        self._lock = threading.RLock()
        with self._lock:
            self._udp = UdpServer(host, PORT, self._on_datagram, host.address)
        self._agent = TcpServer(host, PORT, self._serve_tunnel, host.address)
        if named:
            host.lab.set_name(TRACKER_NAME, host.address)
            host.lab.set_name(AGENT_NAME, host.address)

    def add_peer(self, file_id, peer, seed=True):
        """Lists a `Peer` that has not logged in, such as one played by a test."""
        with self._lock:
            self.peers[peer.peer_id] = peer
            self._files.setdefault(file_id.upper(), {})[peer.peer_id] = seed

    def listed(self, file_id):
        """The peers that a GETPEER for the file would be told of."""
        with self._lock:
            return [self.peers[peer_id] for peer_id in self._files.get(file_id.upper(), {}) if peer_id in self.peers]

    def received(self, command):
        return [request for request in self.requests if request.command == command]

    def wait_for(self, command, count=1, timeout=60):
        """Waits until that many requests of a kind have come and returns the last of them."""
        wait_until(lambda: len(self.received(command)) >= count, f"tracker request {command:#06x}", timeout)
        return self.received(command)[count - 1]

    def wait_until_listed(self, file_id, count=1, timeout=60):
        wait_until(lambda: len(self.listed(file_id)) >= count, f"{count} peers of {file_id}", timeout)
        return self.listed(file_id)

    def send(self, peer, data):
        self._udp.socket.sendto(data, peer.sender or (peer.ip, peer.port))

    def close(self):
        self._udp.close()
        self._agent.close()

    def _on_datagram(self, data, sender):
        if reply := self._answer(data, sender, tunnelled=False):
            self._udp.socket.sendto(reply, sender)

    def _serve_tunnel(self, connection):
        while True:
            length = receive_exactly(connection, 2)
            data = length + receive_exactly(connection, int.from_bytes(length, "big") - 2)
            connection.sendall(self._answer(data, connection.getpeername(), tunnelled=True) or b"")

    def _answer(self, data, sender, tunnelled):
        length, command = struct.unpack(">HH", data[:4].ljust(4, b"\0"))
        if _SIZES.get(command) != (len(data), length):
            self.malformed.append(data)
            return None
        request = Request(command, sender, data, tunnelled)
        handlers = {
            LOGIN: self._login,
            LOGOUT: self._logout,
            SHARE: self._share,
            DEL_SHARE: self._del_share,
            GETPEER: self._get_peers,
            REPORT: lambda _: datagram(IGNORED, b"", request.sequence),
            KEEPALIVE: lambda _: None,
            PASSIVE_CONNECT: self._passive_connect,
        }
        with self._lock:
            reply = handlers[command](request)
            self.requests.append(request)
        return reply

    def _login(self, request):
        if self.login_script:
            return login_reply(*self.login_script.pop(0), sequence=request.sequence)
        lan_ip, listen_port, nat_type = struct.unpack_from(">4sHB", request.data, 28)
        ip, port = request.sender
        # Whoever is open can be called on the port it listens on; the others only through their NAT's mapping.
        public_port = port if nat_type else listen_port
        self.peers[request.peer_id] = Peer(
            request.peer_id, ip, public_port, nat_type, socket.inet_ntoa(lan_ip), listen_port, request.sender
        )
        return login_reply(ACCEPTED, ip, port, request.sequence)

    def _logout(self, request):
        self.peers.pop(request.peer_id, None)

    def _acknowledge(self, request, result=0):
        return datagram(request.command, bytes.fromhex(request.file_id) + bytes([result]), request.sequence)

    def _share(self, request):
        self._files.setdefault(request.file_id, {})[request.peer_id] = True
        return self._acknowledge(request)

    def _del_share(self, request):
        self._files.get(request.file_id, {}).pop(request.peer_id, None)
        return self._acknowledge(request)

    def _get_peers(self, request):
        holders = self._files.setdefault(request.file_id, {})
        holders.setdefault(request.peer_id, False)
        others = [peer for peer in self.listed(request.file_id) if peer.peer_id != request.peer_id]
        return peer_list(request.file_id, others, sum(holders[peer.peer_id] for peer in others), request.sequence)

    def _passive_connect(self, request):
        # Peer lists carry only the tail of an id.
        wanted = next((peer for peer in self.peers.values() if peer.peer_id[8:] == request.data[36:48]), None)
        listen_port, nat_type = struct.unpack_from(">HB", request.data, 68)
        asker = Peer(request.peer_id, request.sender[0], listen_port or request.sender[1], nat_type)
        if wanted and self.relays:
            self.send(wanted, notify(request.file_id, asker))
        return self._acknowledge(request, 0 if wanted else 1)
