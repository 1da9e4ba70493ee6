"""The engine's HTTP downloads: against a throttling server, beside broken mirrors, from an origin that closes at once
and one that closes idle connections, on a slow link, flat out, and with a large file."""

import contextlib

from lab import BUILD, Lab, wait_until
from lab.engine import FINISHED, LOG_WARN, Engine
from lab.nginx import Nginx
from lab.scripted_http import Reply, ScriptedHttp
from lab.torrent import MetaServer, Package

from . import MIB, Figure, curl_rate, paired, stopwatch

NAME = "download.orvane.test"
MIRROR = "mirror.orvane.test"
HASTY = "hasty.orvane.test"
BARE_DOWNLOAD = BUILD / "tests/bench/bare_download.exe"


def url_of(package, name=NAME):
    return f"http://{name}/{package.name}"


def serve(lab, size_mib, directives=""):
    """A server that holds one package, and an engine on another host."""
    package = Package.random(size_mib * MIB)
    web = Nginx(lab.add_host("web", NAME), directives)
    web.put(package.name, package.content)
    return package, web, Engine(lab.add_host("client"), log_level=LOG_WARN)


def engine_rate(engine, package, *urls, **fields):
    """MiB/s from the creation of a task to its finished file, which is checked and deleted."""
    with stopwatch() as seconds:
        task = engine.download(*(urls or [url_of(package)]), size=package.size, **fields)
        info = task.wait(timeout=900)
    assert info.status == FINISHED and task.target.read_bytes() == package.content, task.report()
    task.remove()
    wait_until(lambda: task.info() is None, "the task's removal")
    task.target.unlink()
    return package.size / MIB / seconds()


def against_curl(title, engine, package, **target):
    url = url_of(package)
    return paired(title, lambda: engine_rate(engine, package), lambda: curl_rate(engine.host, url), **target)


def throttled_server(lab):
    package, _, engine = serve(lab, 64, "limit_rate 2m;")
    yield against_curl("2 MiB/s per connection, 64 MiB: rate / curl's", engine, package, at_least=4)


# How a mirror that gives nothing behaves, and the name of its case.
BROKEN_MIRRORS = {
    "hang-up": {"routes": {"*": Reply(raw=b"")}},
    "204": {"routes": {"*": Reply(status=204)}},
    "closing at once": {"hang_up": "close"},
}


def broken_mirror(lab):
    package, _, engine = serve(lab, 64, "limit_rate 2m;")
    # Each connection to the last one holds its range until the idle kick, so it has no target yet.
    mirrors = BROKEN_MIRRORS | {"1000-byte ranges": {"routes": {"*": Reply(package.content, cap=1000)}}}
    for number, (kind, options) in enumerate(mirrors.items()):
        name = f"{number}.{MIRROR}"
        ScriptedHttp(lab.add_host(f"mirror{number}", name), **options)
        urls = url_of(package, name), url_of(package)
        title = f"{kind} mirror listed first, 2 MiB/s per connection: rate / alone's"
        target = {"at_least": 0.9} if kind in BROKEN_MIRRORS else {}
        yield paired(title, lambda: engine_rate(engine, package, *urls), lambda: engine_rate(engine, package), **target)


def closing_origin(lab):
    """A lone origin that ends every connection as soon as it takes it, before our request can reach it."""
    origin = ScriptedHttp(lab.add_host("web", NAME), hang_up="close")
    engine = Engine(lab.add_host("client"), log_level=LOG_WARN)
    task = engine.download(f"http://{NAME}/file", size=4 * MIB)
    with contextlib.suppress(TimeoutError):
        task.wait(timeout=20)
    yield Figure("connections in 20 s to a lone origin that closes at once", origin.connections, at_most=30)


def hasty_server(lab):
    """The spare connection that waits for a range is closed by the server's own request time-out."""
    package, web, engine = serve(lab, 64, "limit_rate 300k;")
    Nginx(lab.add_host("hasty", HASTY), "limit_rate 300k; client_header_timeout 3s;").put(package.name, package.content)
    title = "300 KB/s per connection, idle ones closed at 3 s: rate / default's"
    hasty = url_of(package, HASTY)
    yield paired(title, lambda: engine_rate(engine, package, hasty), lambda: engine_rate(engine, package), at_least=0.95)


def slow_link(lab):
    package, web, engine = serve(lab, 128)
    web.host.limit_rate("100mbit")
    yield against_curl("100 Mbit/s link, 128 MiB: rate / curl's", engine, package, at_least=0.9)


def loopback(lab):
    package = Package.random(512 * MIB)
    host = lab.add_host("client", NAME)
    Nginx(host).put(package.name, package.content)
    engine = Engine(host, log_level=LOG_WARN)

    def bare_rate():
        file = host.wine.drive_c / "bare.bin"
        report = host.wine.run(BARE_DOWNLOAD, host.address, f"/{package.name}", r"C:\bare.bin")
        file.unlink()
        size, milliseconds = map(int, report.split()[-2:])
        return size / MIB / (milliseconds / 1000)

    title = "loopback, 512 MiB: rate / a bare recv and WriteFile loop's"
    yield paired(title, lambda: engine_rate(engine, package), bare_rate, at_least=0.5)


def large_file(lab):
    small, web, engine = serve(lab, 128)
    large = Package.random(1024 * MIB, name="large.bin")
    web.put(large.name, large.content)
    MetaServer(lab, small, large)
    idle = engine.peak_memory()

    def cost(package):
        return lambda: 1000 / engine_rate(engine, package, file_id=package.file_id)

    title = "with a file id: cost per byte of 1 GiB / of 128 MiB"
    yield paired(title, cost(large), cost(small), "ms/MiB", at_most=1.25)
    title = "with a file id: peak memory above an idle engine's, MiB"
    yield Figure(title, (engine.peak_memory() - idle) / MIB, at_most=64)


def figures():
    for scene in (throttled_server, broken_mirror, closing_origin, hasty_server, slow_link, loopback, large_file):
        with Lab() as lab:
            yield from scene(lab)
