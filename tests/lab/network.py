"""Hosts, the links between them, and their names."""

import contextlib
import ctypes
import functools
import itertools
import os
import signal
import socket
import subprocess
import tempfile
from pathlib import Path

from .process import Process, run, wait_until
from .wine import Wine

# A documentation range: to the engine it looks like the Internet, yet it is nobody's.
PUBLIC_NETWORK = "198.51.100"
CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def _join_network(namespace_file):
    if _libc.setns(namespace_file.fileno(), CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


class Host:
    """A machine of the lab: its own network stack, host name, name table and, on demand, Wine prefix."""

    def __init__(self, lab, name):
        self.lab = lab
        self.name = name
        self.address = None
        self.folder = lab.folder / name
        self.folder.mkdir()
        self._own_names = {}
        self._processes = []
        self._serial = itertools.count(1)

        self.write_names()
        (self.folder / "resolv.conf").write_text("nameserver 127.0.0.1\n")
        (self.folder / "host.conf").write_text("multi on\n")
        (self.folder / "nsswitch.conf").write_text("passwd: files\ngroup: files\nservices: files\nhosts: files dns\n")
        # X servers compile their keyboard map into a file of /var/lib/xkb, named alike on every host; a folder of its
        # own keeps one host's X server from spoiling another's as they start together.
        set_up = f"""
            for file in hosts resolv.conf host.conf nsswitch.conf; do mount --bind {self.folder}/$file /etc/$file; done
            mount -t tmpfs tmpfs /dev/shm
            [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb
            hostname {name}
            ip link set lo up
            echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6 || true
            echo ready
            exec cat"""
        # As a slave the host also sees what is mounted in the lab's folder later. A session of its own keeps the
        # terminal's Ctrl-C from it, so that the lab can still end what runs on the host.
        self._holder = subprocess.Popen(
            ["unshare", "--net", "--mount", "--uts", "--propagation", "slave", "sh", "-ec", set_up],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            start_new_session=True,
        )
        if self._holder.stdout.readline() != b"ready\n":
            raise RuntimeError(f"could not create host {name}")
        self.pid = self._holder.pid
        self._namespace = os.readlink(f"/proc/{self.pid}/ns/uts")

    @functools.cached_property
    def wine(self):
        """This host's 32-bit Windows. Assign `Wine(host, "win64")` beforehand for a 64-bit one."""
        return Wine(self)

    def _inside(self, command, cwd=None):
        return ["nsenter", "-t", self.pid, "--net", "--mount", "--uts", f"--wdns={cwd or self.folder}", *command]

    def run(self, *command, cwd=None, **options):
        """Runs a short Linux command on this host and returns its output."""
        return run(*self._inside(command, cwd), **options)

    def start(self, *command, name=None, cwd=None, **options):
        """Starts a Linux program on this host. It is ended with the lab, and not by the terminal's Ctrl-C."""
        log = self.folder / f"{name or Path(command[0]).name}-{next(self._serial)}.log"
        self._processes.append(Process(self._inside(command, cwd), log, start_new_session=True, **options))
        return self._processes[-1]

    @contextlib.contextmanager
    def entered(self):
        """Sockets that the calling thread makes inside this block belong to the host for good."""
        with open("/proc/thread-self/ns/net") as home, open(f"/proc/{self.pid}/ns/net") as there:
            _join_network(there)
            try:
                yield
            finally:
                _join_network(home)

    def socket(self, kind=socket.SOCK_STREAM):
        with self.entered():
            return self.lab.closing(socket.socket(socket.AF_INET, kind))

    def listens(self, port, udp=False):
        return bool(self.run("ss", "-Hlnu" if udp else "-Hlnt", f"sport = :{port}"))

    def wait_for_port(self, port, udp=False):
        wait_until(lambda: self.listens(port, udp), f"port {port} of {self.name}")

    def add_address(self):
        """Gives the host one more public address and returns it."""
        address = self.lab.next_address()
        self.run("ip", "address", "add", f"{address}/24", "dev", "eth0")
        return address

    def set_name(self, name, *addresses):
        """Overrides a name on this host alone; with no address it does not resolve here."""
        self._own_names[name] = addresses
        self.write_names()

    def write_names(self):
        names = {"localhost": ["127.0.0.1"], self.name: [self.address or "127.0.0.1"]}
        names |= self.lab.names | self._own_names
        table = "".join(f"{address} {name}\n" for name, addresses in names.items() for address in addresses)
        # In place and never empty: the file is mounted over /etc/hosts, and running programs read it.
        with open(os.open(self.folder / "hosts", os.O_WRONLY | os.O_CREAT, 0o644), "w") as file:
            file.write(table)
            file.truncate()

    def filter(self, rule, hook="input"):
        """Adds an nftables rule, such as "meta l4proto udp drop", to the "input", "output" or "forward" hook."""
        chain = f"chain {hook} {{ type filter hook {hook} priority 0; {rule}; }}"
        self.run("nft", "-f", "-", input=f"table ip lab {{\n{chain}\n}}\n")

    def clear_filters(self):
        self.run("nft", "delete table ip lab")

    def limit_rate(self, rate):
        """Limits what the host sends, for example to "8mbit"."""
        self.run(*f"tc qdisc replace dev eth0 root tbf rate {rate} burst 32kb latency 100ms".split())

    def process_ids(self):
        """Every live process on this host, daemons included."""
        ids = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            with contextlib.suppress(OSError):
                if int(entry) != self.pid and os.readlink(f"/proc/{entry}/ns/uts") == self._namespace:
                    ids.append(int(entry))
        return ids

    def kill_all(self):
        """Ends every program on the host at once, as a power cut would."""

        def all_gone():
            ids = self.process_ids()
            for pid in ids:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            return not ids

        wait_until(all_gone, f"the processes of {self.name} to end", interval=0.01)
        for process in self._processes:
            process.kill()

    def close(self):
        self.kill_all()
        self._holder.kill()
        self._holder.communicate()


class Router(Host):
    """A NAT between the public network (eth0) and a private one (lan0)."""

    def route(self, private_network, random_ports):
        self.private_network = private_network
        self.lan_address = f"{private_network}.1"
        self._numbers = itertools.count(10)
        self.run("sh", "-ec", f"""
            ip link add lan0 up type bridge mcast_snooping 0
            ip address add {self.lan_address}/24 dev lan0
            echo 1 >/proc/sys/net/ipv4/ip_forward""")
        self.run("nft", "-f", "-", input=f"""table ip nat {{
            chain out {{
                type nat hook postrouting priority 100; oifname eth0 masquerade {"fully-random" if random_ports else ""}
            }}
        }}\n""")
        # An unasked datagram that reached the router itself would leave a tracking entry that takes the port away.
        self.filter("iifname eth0 ct state new drop")

    def next_address(self):
        return f"{self.private_network}.{next(self._numbers)}"


class Lab:
    """One test's private world. It has no way out, and closing it ends all that was started in it."""

    def __init__(self):
        if os.environ.get("DIREDER_ISOLATED") != "1":
            raise RuntimeError("the lab runs only in the private network that the scripts set up")
        self.names = {}
        self.hosts = []
        self._numbers = itertools.count(10)
        self._private_networks = itertools.count(1)
        self._watched = []
        self._cleanup = contextlib.ExitStack()

        self.folder = Path(tempfile.mkdtemp(prefix="lab-"))
        self._cleanup.callback(self.folder.rmdir)
        run("mount", "--make-shared", "-t", "tmpfs", "-o", "mode=755", "tmpfs", self.folder)
        self._cleanup.callback(run, "umount", "--lazy", self.folder)
        self._switch = self.closing(Host(self, "switch"))
        self._switch.run(*"ip link add lan0 up type bridge mcast_snooping 0".split())

    def __enter__(self):
        return self

    def __exit__(self, *error):
        self._cleanup.close()

    def closing(self, thing):
        """Has `thing.close()` called when the lab ends."""
        self._cleanup.callback(thing.close)
        return thing

    def next_address(self):
        return f"{PUBLIC_NETWORK}.{next(self._numbers)}"

    def add_host(self, name, *names, behind=None):
        """A host on the public network, or behind a router, that every host can find under `names`."""
        host = self._connect(Host(self, name), behind)
        for full_name in names:
            self.set_name(full_name, *self.names.get(full_name, ()), host.address)
        return host

    def add_router(self, name, random_ports=False):
        router = self._connect(Router(self, name), None)
        router.route(f"192.168.{next(self._private_networks)}", random_ports)
        return router

    def set_name(self, name, *addresses):
        if not name.endswith(".test"):
            raise ValueError(f"{name} is not a test name")
        self.names[name] = addresses
        for host in self.hosts:
            host.write_names()

    def _connect(self, host, router):
        self.hosts.append(self.closing(host))
        host.address = (router or self).next_address()
        port = f"port{len(self.hosts)}"
        (router or self._switch).run("sh", "-ec", f"""
            ip link add {port} type veth peer name eth0 netns {host.pid}
            ip link set {port} master lan0 up""")
        host.run("sh", "-ec", f"""
            ip address add {host.address}/24 dev eth0
            ip link set eth0 up
            ip route add default {f"via {router.lan_address}" if router else "dev eth0"}""")
        host.write_names()
        return host

    def watch(self, folder, pattern, encoding="utf-8"):
        """Adds the files that match to the logs shown when a test fails."""
        self._watched.append((Path(folder), pattern, encoding))

    def logs(self, lines=40):
        """Titles and tails of every log that has something to say."""
        sections = []
        for folder, pattern, encoding in [(self.folder, "*/*.log", "utf-8"), *self._watched]:
            for file in sorted(folder.glob(pattern)):
                if tail := file.read_text(encoding, errors="replace").splitlines()[-lines:]:
                    sections.append((os.path.relpath(file, self.folder), "\n".join(line[:400] for line in tail)))
        return sections
