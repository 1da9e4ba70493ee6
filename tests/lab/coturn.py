"""A real STUN server."""

import os
import socket

from .process import wait_until

STUN_NAME, PUBLIC_STUN_NAME = "stun.orvane.test", "stun.nuv.test"
PORT, OTHER_PORT = 3478, 3479


class Coturn:
    """Answers classic STUN on two addresses and two ports of a host, as the NAT tests need. `name` leads to it."""

    def __init__(self, host, name=STUN_NAME):
        self.host = host
        self.addresses = [host.address, host.add_address()]
        options = "-n --stun-only --no-tcp --no-tls --no-dtls --no-cli --relay-threads=0 --log-file=stdout"
        listen = [word for address in self.addresses for word in ("-L", address)]
        files = [f"--pidfile={host.folder}/turnserver.pid", f"--userdb={host.folder}/turndb"]
        # An engine waits only briefly for its answers, so the server must not queue for the processor.
        self._process = host.start(
            "nice", "-n", "-10", "turnserver", *options.split(), *listen, *files, name="turnserver"
        )
        wait_until(self._answers_everywhere, "the STUN server")
        if name:
            host.lab.set_name(name, host.address)

    def _answers_everywhere(self):
        with self.host.socket(socket.SOCK_DGRAM) as probe:
            probe.settimeout(0.2)
            try:
                for address in self.addresses:
                    for port in (PORT, OTHER_PORT):
                        probe.sendto(b"\0\1\0\0" + os.urandom(16), (address, port))
                        probe.recv(2048)
            except TimeoutError:
                return False
        return True

    def stop(self):
        self._process.kill()
