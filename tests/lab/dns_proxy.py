"""A stand-in for the deployment's DNS proxy."""

import socket
import struct

from .servers import TcpServer, receive_exactly

_REQUEST_TEXT = b"GET /index.html HTTP/1.0\r\nHost: "


class DnsProxy:
    """Answers on a host's port 80 from `names`, which maps a name to its addresses, or to the bytes of an odd reply."""

    def __init__(self, host, names):
        self.names = names
        self.asked = []
        # How livep.dat names this proxy: the value of nvalue in [LimitControl].
        self.nvalue = ~int.from_bytes(socket.inet_aton(host.address), "big") & 0xFFFFFFFF
        TcpServer(host, 80, self._serve)

    def _serve(self, connection):
        magic, reserved, length = struct.unpack("<H6sI", receive_exactly(connection, 12))
        text = receive_exactly(connection, length)
        if (magic, reserved) != (0x2324, bytes(6)) or not text.startswith(_REQUEST_TEXT) or not text.endswith(b"\0"):
            return
        name = text[len(_REQUEST_TEXT) : -1].decode()
        self.asked.append(name)
        answer = self.names.get(name, [])
        if not isinstance(answer, bytes):
            addresses = b"".join(map(socket.inet_aton, answer)).ljust(32, b"\0")
            answer = bytes(12) + b"HTTP/1.0 200 OK\r\nServer: " + addresses
        connection.sendall(answer)
