"""Bases for stand-in servers that are written in Python and run as threads of the test."""

import contextlib
import socket
import threading


class TcpServer:
    """Calls `handler(connection)` on a thread of its own for each connection to a port of a host."""

    def __init__(self, host, port, handler, address="0.0.0.0"):
        self.host = host
        self.closed = threading.Event()
        self._handler = handler
        self._listener = host.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((address, port))
        self._listener.listen(128)
        self._connections = set()
        self.accepted = 0
        host.lab.closing(self)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        with contextlib.suppress(OSError):
            while True:
                connection, _ = self._listener.accept()
                self.accepted += 1
                self._connections.add(connection)
                threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        # A client that hangs up in mid-sentence is ordinary here.
        with connection, contextlib.suppress(OSError, EOFError):
            self._handler(connection)
        self._connections.discard(connection)

    def close(self):
        self.closed.set()
        for open_socket in [self._listener, *list(self._connections)]:
            with contextlib.suppress(OSError):
                open_socket.shutdown(socket.SHUT_RDWR)
        self._listener.close()


class UdpServer:
    """Calls `handler(datagram, sender)` for each datagram to a port of a host. Answer through `socket`."""

    def __init__(self, host, port, handler, address="0.0.0.0"):
        self.host = host
        self._handler = handler
        self.socket = host.socket(socket.SOCK_DGRAM)
        self.socket.bind((address, port))
        host.lab.closing(self)
        threading.Thread(target=self._receive, daemon=True).start()

    def _receive(self):
        with contextlib.suppress(OSError):
            while (received := self.socket.recvfrom(65536))[1]:
                self._handler(*received)

    def close(self):
        # Linux complains that the socket is not connected, but does wake the reader.
        with contextlib.suppress(OSError):
            self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()


def receive_exactly(connection, count):
    data = b""
    while len(data) < count:
        if not (part := connection.recv(count - len(data))):
            raise EOFError
        data += part
    return data
