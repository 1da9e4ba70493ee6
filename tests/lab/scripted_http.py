"""An HTTP server that does as it is told: the one place where awkward servers are played."""

import re
import socket
import struct
import time
from dataclasses import dataclass, field
from urllib.parse import parse_qsl, urlsplit

from .servers import TcpServer


@dataclass
class Request:
    client: str
    method: str
    target: str
    headers: dict  # names in lower case
    body: bytes

    @property
    def path(self):
        return urlsplit(self.target).path

    @property
    def query(self):
        return dict(parse_qsl(urlsplit(self.target).query, keep_blank_values=True))

    @property
    def range(self):
        """The first and the last byte asked for (None for "to the end"), or None without a Range header."""
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("range", ""))
        return match and (int(match[1]), int(match[2]) if match[2] else None)


@dataclass
class Reply:
    """How to answer. With only `content` given, the answer is that of a sound server with ranges."""

    content: bytes = b""
    status: int = 200
    headers: dict = field(default_factory=dict)
    ranges: bool = True
    length: bool = True  # False: no Content-Length; the close ends the body
    chunked: bool = False
    corrupt: bool = False  # every byte of the body inverted
    close_after: int | None = None  # bytes of the body before the connection is closed
    stall_after: int | None = None  # bytes of the body before the server falls silent
    rate: int | None = None  # bytes per second
    cap: int | None = None  # most bytes given of a range or of the file, as a whole answer to a shorter range
    raw: bytes | None = None  # sent in place of a response, followed by a close or, with `stall_after`, silence


def redirect(location, status=302):
    return Reply(status=status, headers={"Location": location})


def in_turn(*replies):
    """A script that gives the replies one after another, and the last one from then on."""
    waiting = list(replies)
    return lambda request: waiting.pop(0) if len(waiting) > 1 else waiting[0]


class ScriptedHttp:
    """Answers from `routes`: path (or "*") to a `Reply`, or to a function from a `Request` to one. Keeps `requests`.

    With `hang_up` "close" or "reset" it reads nothing and ends each connection as soon as it has taken it, in good
    order or with a reset."""

    def __init__(self, host, routes=None, port=80, address="0.0.0.0", hang_up=None):
        self.host = host
        self.routes = dict(routes or {})
        self.requests = []
        self._hang_up = hang_up
        self._log = host.folder / f"http-{port}.log"
        self._server = TcpServer(host, port, self._serve, address)

    @property
    def connections(self):
        """How many it has taken."""
        return self._server.accepted

    def close(self):
        self._server.close()

    def requests_for(self, path):
        return [request for request in self.requests if request.path == path]

    def _serve(self, connection):
        if self._hang_up == "reset":
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        if self._hang_up:
            return
        with connection.makefile("rb") as stream:
            while request := self._read(connection, stream):
                with open(self._log, "a") as log:
                    print(request.client, request.method, request.target, request.headers.get("range", ""), file=log)
                self.requests.append(request)
                route = self.routes.get(request.path) or self.routes.get("*") or Reply(status=404)
                if not self._answer(connection, request, route(request) if callable(route) else route):
                    return

    @staticmethod
    def _read(connection, stream):
        words = stream.readline().decode("latin-1").split(" ")
        if len(words) < 3:
            return None
        headers = {}
        while line := stream.readline().decode("latin-1").strip():
            name, _, value = line.partition(":")
            headers[name.lower()] = value.strip()
        body = stream.read(int(headers.get("content-length", 0)))
        return Request(connection.getpeername()[0], words[0], " ".join(words[1:-1]), headers, body)

    def _answer(self, connection, request, reply):
        """Returns whether the connection can take another request."""
        head, body = (reply.raw, b"") if reply.raw is not None else self._compose(request, reply)
        connection.sendall(head)
        cut = reply.close_after if reply.stall_after is None else reply.stall_after
        self._send_body(connection, body[:cut], reply.rate)
        if reply.stall_after is not None and (reply.raw is not None or cut < len(body)):
            self._server.closed.wait()
        complete = reply.raw is None and (cut is None or cut >= len(body))
        return complete and reply.length and request.headers.get("connection", "").lower() != "close"

    @staticmethod
    def _compose(request, reply):
        status, body, headers = reply.status, reply.content, {}
        if status == 200 and reply.ranges:
            headers["Accept-Ranges"] = "bytes"
            # A capped server answers a request for the whole file with its first bytes too.
            if wanted := request.range or (reply.cap and (0, None)):
                first, last = wanted
                if reply.cap:
                    last = min(len(body) - 1 if last is None else last, first + reply.cap - 1)
                status, body = 206, body[first : None if last is None else last + 1]
                span = f"{first}-{first + len(body) - 1}" if body else "*"
                headers["Content-Range"] = f"bytes {span}/{len(reply.content)}"
                if not body:
                    status = 416
        if reply.corrupt:
            body = body.translate(bytes(range(255, -1, -1)))
        if reply.chunked:
            headers["Transfer-Encoding"] = "chunked"
            body = (b"%x\r\n%s\r\n" % (len(body), body) if body else b"") + b"0\r\n\r\n"
        elif reply.length:
            headers["Content-Length"] = len(body)
        else:
            headers["Connection"] = "close"
        lines = [f"HTTP/1.1 {status} Scripted", *(f"{name}: {value}" for name, value in (headers | reply.headers).items())]
        return "\r\n".join(lines + ["", ""]).encode("latin-1"), b"" if request.method == "HEAD" else body

    @staticmethod
    def _send_body(connection, body, rate):
        if not rate:
            connection.sendall(body)
            return
        step = max(1, rate // 20)
        for offset in range(0, len(body), step):
            connection.sendall(body[offset : offset + step])
            time.sleep(step / rate)
