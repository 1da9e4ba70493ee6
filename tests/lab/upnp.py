"""A real UPnP daemon for the lab's routers."""

import re

from .process import wait_until

HTTP_PORT = 5000
# The daemon forwards nothing while it takes its outer address for a reserved one. This one is only ever named in
# answers about the router itself.
_CLAIMED_ADDRESS = "11.0.0.1"


class MiniUpnpd:
    """Lets the hosts behind a `Router` map its ports."""

    def __init__(self, router):
        self.router = router
        router.run("nft", "-f", "-", input="""table inet filter {
            chain miniupnpd {}
            chain prerouting_miniupnpd {}
            chain postrouting_miniupnpd {}
            chain forward { type filter hook forward priority 0; jump miniupnpd; }
            chain prerouting { type nat hook prerouting priority -100; jump prerouting_miniupnpd; }
        }\n""")
        configuration = router.folder / "miniupnpd.conf"
        configuration.write_text(f"""
            ext_ifname=eth0
            ext_ip={_CLAIMED_ADDRESS}
            listening_ip=lan0
            http_port={HTTP_PORT}
            enable_natpmp=no
            ipv6_disable=yes
            force_igd_desc_v1=yes
            secure_mode=yes
            uuid=00000000-0000-0000-0000-000000000001
            allow 1024-65535 {router.private_network}.0/24 1024-65535
            deny 0-65535 0.0.0.0/0 0-65535
        """)
        # An engine waits only briefly for its answers, so the daemon must not queue for the processor.
        command = ["nice", "-n", "-10", "miniupnpd", "-d", "-f", configuration, "-P", router.folder / "miniupnpd.pid"]
        router.start(*command, name="miniupnpd")
        wait_until(lambda: router.listens(HTTP_PORT) and router.listens(1900, udp=True), "miniupnpd")

    def mappings(self):
        """What the router forwards: {outer port: (inner address, inner port)}."""
        rules = self.router.run(*"nft list chain inet filter prerouting_miniupnpd".split())
        found = re.findall(r"dport (\d+) dnat ip to ([\d.]+):(\d+)", rules)
        return {int(outer): (address, int(inner)) for outer, address, inner in found}
