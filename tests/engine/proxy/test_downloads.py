"""Downloads through each kind of proxy, found in each of the ways that the engine knows."""

import base64
import hmac
import re
import struct
import zlib
from types import SimpleNamespace

from lab import BUILD, wait_until
from lab.engine import FAILED, LOG_DEBUG, LOG_INFO, Engine
from lab.proxies import ENGINE_KEY, PASSWORD, USER, Dante, Squid
from lab.proxies import cut_off, stored_credentials, use_custom_proxy, use_ie_settings
from lab.scripted_http import Reply, ScriptedHttp
from lab.servers import TcpServer
from lab.torrent import MetaServer

NTLM, NEGOTIATE = 2, 3


def script(answer):
    condition = 'dnsDomainIs(host, ".orvane.test") && shExpMatch(url, "http://*/package.*")'
    return f'function FindProxyForURL(url, host) {{ return {condition} ? "{answer}" : "DIRECT"; }}'.encode()


def stored_scheme(site):
    return int(site.client.wine.run("reg", "query", ENGINE_KEY, "/v", "customhttp").rpartition(";")[2])


def reload_script(engine):
    loads = engine.log().count("SetPacScript")
    engine.update_reg_info()
    wait_until(lambda: engine.log().count("SetPacScript") > loads, "the script")


def test_finds_the_proxy_in_internet_explorers_settings(site):
    squid, dante = Squid(site.proxy_host), Dante(site.proxy_host)
    engine = Engine(site.client)
    assert site.start_download(engine).wait().status == FAILED

    for setting in (f"http=proxy.corp.test:{squid.port};https=other.test:1", f"socks={dante.address}"):
        use_ie_settings(site.client, proxy=setting)
        engine.update_reg_info()
        site.check_download(engine)
    wait_until(squid.requests, "Squid's log")
    assert {request.url.partition("?")[0] for request in squid.requests()} == {site.url}


def test_finds_the_proxy_through_a_script(lab, site):
    squid, dante = Squid(site.proxy_host), Dante(site.proxy_host)
    routes = {"/proxy.pac": Reply(script(f"SOCKS {dante.address}"))}
    scripts = ScriptedHttp(lab.add_host("scripts", "wpad.corp.test"), routes)
    use_ie_settings(site.client, script_url="http://wpad.corp.test/proxy.pac", auto_detect=True)
    site.client.wine.set_registry(ENGINE_KEY, {"LogLevel": LOG_INFO})
    site.client.wine.set_registry(r"HKLM\System\CurrentControlSet\Services\Tcpip\Parameters", {"Domain": "corp.test"})

    engine = Engine(site.client)
    wait_until(lambda: "SetPacScript" in engine.log(), "the script")
    assert [request.path for request in scripts.requests] == ["/wpad.dat", "/proxy.pac"]
    site.check_download(engine)
    assert not squid.requests()

    scripts.routes["/wpad.dat"] = Reply(script(f"PROXY {squid.address}; DIRECT"))
    reload_script(engine)
    site.check_download(engine)
    wait_until(squid.requests, "Squid's log")


def test_a_script_server_that_never_answers_holds_up_no_later_fetch(lab, site):
    dante, squid = Dante(site.proxy_host), Squid(site.proxy_host)
    routes = {"/wpad.dat": Reply(raw=b"", stall_after=0), "/proxy.pac": Reply(script(f"SOCKS {dante.address}"))}
    scripts = ScriptedHttp(lab.add_host("scripts", "wpad.corp.test"), routes)
    use_ie_settings(site.client, script_url="http://wpad.corp.test/proxy.pac", auto_detect=True)
    site.client.wine.set_registry(r"HKLM\System\CurrentControlSet\Services\Tcpip\Parameters", {"Domain": "corp.test"})

    # The shortest silence that the settings allow, in place of the usual 30 s.
    engine = Engine(site.client, {"PolicyControl1": {"TASKTIMEOUT": 10}})
    wait_until(lambda: "SetPacScript" in engine.log(), "the script from the address after WPAD's")
    assert [request.path for request in scripts.requests] == ["/wpad.dat", "/proxy.pac"]
    site.check_download(engine)

    scripts.routes["/wpad.dat"] = Reply(script(f"PROXY {squid.address}; DIRECT"))
    reload_script(engine)
    assert [request.path for request in scripts.requests][2:] == ["/wpad.dat"]
    site.check_download(engine)
    wait_until(squid.requests, "Squid's log")


def test_logs_in_with_stored_credentials(site):
    engine = Engine(site.client, log_level=LOG_DEBUG)
    for proxy in (Squid(site.proxy_host, auth=["basic"]), Dante(site.proxy_host, password=True)):
        use_custom_proxy(site.client, proxy, stored_credentials(site.client))
        engine.update_reg_info()
        site.check_download(engine, size=site.package.size)
    assert PASSWORD not in engine.log()


def test_climbs_from_basic_to_ntlm_for_package_torrent_and_track_log(lab, site):
    meta = MetaServer(lab, site.package)
    collector = ScriptedHttp(lab.add_host("log", "log.orvane.test"), {"*": Reply()})
    cut_off(site.client, meta.host, collector.host)
    squid = Squid(site.proxy_host, auth=["ntlm"])
    use_custom_proxy(site.client, squid, stored_credentials(site.client, user=rf"corp\{USER}"))
    # Slow enough for the torrent to be of use.
    site.origin.host.limit_rate("1mbit")

    engine = Engine(site.client, config={"PolicyControl1": {"PROBABILITY2": 1}})
    task = site.start_download(engine, file_id=site.package.file_id, s2=1)
    assert task.result() == site.package.content
    wait_until(lambda: task.report()["IsTorrent"] == 3, "the torrent")
    task.stop()

    (upload,) = wait_until(lambda: collector.requests, "the track log")
    track_log = zlib.decompressobj().decompress(upload.body.partition(b'name="info"\r\n\r\n')[2]).decode("gbk")
    assert "DETECTPXY" in track_log and PASSWORD not in track_log
    users = {request.user.lower() for request in squid.requests() if request.status in (200, 206)}
    assert users and all(user.startswith("corp") and user.endswith(USER) for user in users)
    assert stored_scheme(site) == NTLM


def negotiating_proxy(content):
    """A route for those who prove, by NTLMv2 under the name Negotiate, that their password is "Password"."""
    nt_hash, challenge = bytes.fromhex("a4f49c406510bdcab6824ee7c30fd852"), b"12345678"

    def refuse(token=b""):
        value = f"Negotiate {base64.b64encode(token).decode()}".strip()
        return Reply(b"go away " * 500, status=407, headers={"Proxy-Authenticate": value})

    def answer(request):
        scheme, _, text = request.headers.get("proxy-authorization", "").partition(" ")
        if scheme != "Negotiate":
            return refuse()
        token = base64.b64decode(text)
        if token[8] == 1:
            names = struct.pack("<HH", 2, 2) + b"D\0" + bytes(4)
            head = struct.pack("<8sIHHII8s8xHHI", b"NTLMSSP", 2, 0, 0, 48, 0x60888235, challenge, 10, 10, 48)
            return refuse(head + names)

        def field(position):
            length, _, offset = struct.unpack_from("<HHI", token, position)
            return token[offset : offset + length]

        response, domain, user = field(20), field(28), field(36)
        key = hmac.digest(nt_hash, user.upper() + domain, "md5")
        return Reply(content) if response[:16] == hmac.digest(key, challenge + response[16:], "md5") else refuse()

    return answer


def test_completes_negotiate_and_fails_on_an_unknown_scheme(site):
    proxy = ScriptedHttp(site.proxy_host, {"*": negotiating_proxy(site.package.content)}, port=8080)
    credentials = stored_credentials(site.client, password="Password")
    use_custom_proxy(site.client, SimpleNamespace(host=site.proxy_host, port=8080), credentials)
    engine = Engine(site.client)
    site.check_download(engine, h7=1)

    proxy.routes["*"] = Reply(status=407, headers={"Proxy-Authenticate": 'Digest realm="x"'})
    task = site.start_download(engine)
    assert task.wait().status == FAILED
    assert task.report()["ErrorCode"] == 31106
    assert stored_scheme(site) == NEGOTIATE


def test_a_url_that_gives_nothing_through_a_proxy_is_given_up_after_ten_answers(site):
    """Through a proxy there is no address to cool down, so each answer counts against the URL. A sound URL beside a
    useless one serves the download meanwhile."""
    size = site.package.size
    loop = Reply(status=302, headers={"Location": "http://origin.orvane.test/loop"})
    # Path: the proxy's answer, and how many requests each connection makes.
    cases = {
        "/204": (Reply(status=204), 1),
        "/not-a-number": (Reply(raw=b"HTTP/1.1 abc X\r\n\r\n"), 1),
        "/bad-header": (Reply(raw=b"garbage in\r\n\r\n"), 1),
        "/chunked": (Reply(site.package.content, chunked=True, headers={"Content-Length": size}), 1),
        "/gzip": (Reply(site.package.content, headers={"Content-Encoding": "gzip"}), 1),
        "/wrong-length": (Reply(site.package.content + b"more"), 1),
        "/loop": (loop, 5),
        "/hang-up": (Reply(raw=b""), 1),
    }
    asked = {}

    def answer(request):
        asked[request.target] = asked.get(request.target, 0) + 1
        return Reply(site.package.content) if request.path == "/sound" else cases[request.path][0]

    ScriptedHttp(site.proxy_host, {"*": answer}, port=8080)
    use_custom_proxy(site.client, SimpleNamespace(host=site.proxy_host, port=8080))
    engine = Engine(site.client)
    tasks = {path: engine.download(f"http://origin.orvane.test{path}", name=path[1:], size=size) for path in cases}
    beside = engine.download("http://mirror.orvane.test/hang-up", "http://origin.orvane.test/sound", size=size)

    assert beside.result() == site.package.content
    for path, (_, requests) in cases.items():
        assert (tasks[path].wait().status, tasks[path].report()["ErrorCode"]) == (FAILED, 31104), path
        # Ten answers, and those of the connections that were already out when the tenth came.
        count = asked[f"http://origin.orvane.test{path}"]
        assert 10 * requests <= count <= 15 * requests, (path, count)


def test_the_layer_speaks_socks4_and_bind_with_a_real_server(site):
    Dante(site.proxy_host)
    TcpServer(site.origin.host, 7, lambda connection: connection.sendall(b"hello"))
    probe, proxy = BUILD / "tests/engine/proxy/socks_probe.exe", site.proxy_host.address
    socks4, socks5 = 1, 3
    output = site.client.wine.run(probe, socks4, proxy, site.origin.host.address, 7)
    assert output.splitlines()[-1] == "connect 0, write, read hello"

    for kind in (socks4, socks5):
        listener = site.client.wine.start(probe, kind, proxy, "-", 0)
        bound = wait_until(lambda: re.search(r"bound ([\d.]+):(\d+)\s", listener.output()), "the bound address")
        with site.origin.host.socket() as caller:
            caller.connect((bound[1], int(bound[2])))
            caller.sendall(b"hello")
        assert listener.check().splitlines()[-1].endswith("accept 0, write, read hello")
