"""Real proxy servers, and the settings that send a host's engine through them."""

import re
import shutil
import struct
from collections import namedtuple

from .paths import BUILD
from .process import run

USER, PASSWORD = "alice", "opensesame"
ENGINE_KEY = r"HKLM\SOFTWARE\DuriRudateNuv"
INTERNET_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
CONNECTIONS_KEY = rf"{INTERNET_KEY}\Connections"

ProxyRequest = namedtuple("ProxyRequest", "client method url status user")


def _password_hash():
    return run("perl", "-e", "print crypt($ARGV[0], $ARGV[1])", PASSWORD, "$1$salt$")


class Squid:
    """An HTTP proxy that caches nothing. It knows the names that the lab had when it started.

    `auth` lists its schemes: "basic" admits only USER with PASSWORD, "ntlm" anyone who completes the handshake.
    """

    def __init__(self, host, auth=(), port=3128):
        self.host = host
        self.port = port
        folder = host.folder / f"squid-{port}"
        folder.mkdir()
        shutil.chown(folder, "proxy")
        self._access_log = folder / "access.log"
        host.lab.watch(folder, "access.log")
        (folder / "passwords").write_text(f"{USER}:{_password_hash()}\n")
        helpers = {"basic": f"basic_ncsa_auth {folder}/passwords", "ntlm": "ntlm_fake_auth"}
        lines = [
            f"http_port 0.0.0.0:{port}",
            f"access_log stdio:{self._access_log} logformat=lab",
            *("cache deny all", "cache_log /dev/null", "pid_filename none", "pinger_enable off"),
            *("visible_hostname squid", "max_filedescriptors 1024", "cache_mem 1 MB"),
            *(f"auth_param {scheme} program /usr/lib/squid/{helpers[scheme]}" for scheme in auth),
            *(["acl known proxy_auth REQUIRED", "http_access deny !known"] if auth else []),
            "http_access allow all",
        ]
        (folder / "squid.conf").write_text("\n".join(["logformat lab %>a %rm %ru %>Hs %un", *lines, ""]))
        host.start("squid", "-N", "-d", "0", "-n", f"lab{port}", "-f", folder / "squid.conf")
        host.wait_for_port(port)

    @property
    def address(self):
        return f"{self.host.address}:{self.port}"

    def requests(self):
        """The requests that have ended, oldest first, without connections that asked nothing. No user is "-"."""
        rows = (line.split(" ", 4) for line in self._access_log.read_text(errors="replace").split("\n")[:-1])
        return [ProxyRequest(*row[:3], int(row[3]), row[4]) for row in rows if row[1] != "-"]


class Dante:
    """A SOCKS4 and SOCKS5 proxy. With `password` it admits only USER with PASSWORD."""

    def __init__(self, host, password=False, port=1080):
        self.host = host
        self.port = port
        if password:
            self._add_account()
        configuration = host.folder / f"danted-{port}.conf"
        configuration.write_text(f"""
            logoutput: stderr
            internal: {host.address} port = {port}
            external: {host.address}
            user.privileged: root
            user.unprivileged: root
            clientmethod: none
            socksmethod: {"username" if password else "none"}
            client pass {{ from: 0.0.0.0/0 to: 0.0.0.0/0 }}
            socks pass {{ from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }}\n""")
        host.start("danted", "-f", configuration, "-p", host.folder / f"danted-{port}.pid")
        host.wait_for_port(port)

    def _add_account(self):
        # Dante asks the system about passwords, so this host gets account files of its own.
        accounts = {
            "passwd": f"root:x:0:0::/:/bin/false\n{USER}:x:4242:4242::/:/bin/false\n",
            "shadow": f"{USER}:{_password_hash()}:::::::\n",
        }
        for name, content in accounts.items():
            (self.host.folder / name).write_text(content)
            self.host.run("mount", "--bind", self.host.folder / name, f"/etc/{name}")

    @property
    def address(self):
        return f"{self.host.address}:{self.port}"


def cut_off(client, *servers):
    """Keeps a host from reaching these hosts by itself."""
    for server in servers:
        client.filter(f"ip daddr {server.address} reject", hook="output")


def use_ie_settings(host, proxy="", script_url="", auto_detect=False):
    """Sets Internet Explorer's proxy settings and has the engine follow them."""
    flags = 1 | 2 * bool(proxy) | 4 * bool(script_url) | 8 * auto_detect
    texts = b"".join(struct.pack("<I", len(text)) + text.encode() for text in (proxy, "", script_url))
    settings = struct.pack("<3I", 0x46, 1, flags) + texts + bytes(32)
    host.wine.set_registry(CONNECTIONS_KEY, {"DefaultConnectionSettings": settings})
    if proxy:
        # Wine's WinINet reads only this older form.
        host.wine.set_registry(INTERNET_KEY, {"ProxyEnable": 1, "ProxyServer": proxy})
    host.wine.set_registry(ENGINE_KEY, {"proxytype": 1})


def stored_credentials(host, user=USER, password=PASSWORD):
    """Credentials for Basic as the registry holds them, encrypted by OpenSSL instead of the engine."""
    key = re.search(r'PROXY_PASSWORD_KEY "(\w+)"', (BUILD / "generated/deployment.h").read_text())[1]
    adjusted = bytes((ord(character) + 8) % 128 for character in key).hex()
    plain, cipher, rest = host.folder / "plain", host.folder / "cipher", len(password) % 8
    plain.write_bytes(password.encode() + bytes(7 - rest) + bytes([rest]))
    # With three equal keys triple DES is DES, which OpenSSL no longer offers by default.
    run("openssl", "enc", "-des-ede3", "-nopad", "-K", adjusted * 3, "-in", plain, "-out", cipher)
    return f"{user};{cipher.read_bytes().hex().upper()};1"


def use_custom_proxy(host, proxy, credentials=""):
    """Names a `Squid`, a `Dante` or anything else with `host` and `port` in the engine's own settings."""
    socks = isinstance(proxy, Dante)
    record = f"{proxy.host.address};{proxy.port}" + (f";{credentials}" if credentials else "")
    values = {"proxytype": 2, "customproxytype": 2 if socks else 0, "customsocks" if socks else "customhttp": record}
    host.wine.set_registry(ENGINE_KEY, values)
