"""The lab's own promises: separate machines, working links, no way out, nothing left behind."""

import os
import socket
from concurrent.futures import ThreadPoolExecutor

from lab import Lab
from lab.display import Display
from lab.nginx import Nginx
from lab.scripted_http import Reply, ScriptedHttp


def test_hosts_reach_servers_by_name_also_through_a_nat(lab):
    web = Nginx(lab.add_host("web", "www.orvane.test"))
    web.put("/file", b"0123456789")
    scripted = ScriptedHttp(lab.add_host("odd", "odd.orvane.test"), {"/file": Reply(b"0123456789")})
    router = lab.add_router("router")
    inside = lab.add_host("inside", behind=router)

    for name in ("www.orvane.test", "odd.orvane.test"):
        assert inside.run("curl", "-s", "--noproxy", "*", "-r", "2-4", f"http://{name}/file") == "234"
    assert scripted.requests[0].client == router.address


def test_the_switch_and_the_test_runner_have_no_link_to_the_outside(lab):
    host = lab.add_host("host")
    assert [name for _, name in socket.if_nameindex()] == ["lo"]
    assert host.run("ip", "-brief", "link").count("\n") == 2
    assert "via" not in host.run("ip", "route")


def test_each_host_is_a_windows_of_its_own(lab):
    first, second = lab.add_host("first"), lab.add_host("second")
    Display(first)
    first.wine.set_registry(r"HKCU\Software\Lab", {"Mark": "here"})
    assert "here" in first.wine.run("reg", "query", r"HKCU\Software\Lab")
    assert second.wine.start("reg", "query", r"HKCU\Software\Lab").wait() != 0


def test_hosts_start_their_screens_side_by_side(lab):
    """Each X server compiles its keyboard map into a file; hosts that shared the folder spoiled each other's."""
    workers = int(os.environ.get("PYTEST_XDIST_WORKER_COUNT", os.cpu_count()))
    for round in range(3):
        hosts = [lab.add_host(f"screen{round}-{number}") for number in range(workers)]
        with ThreadPoolExecutor(workers) as pool:
            displays = list(pool.map(Display, hosts))
        assert all(display.alive() for display in displays)


def test_closing_ends_daemons_and_removes_files():
    with Lab() as lab:
        host = lab.add_host("host")
        host.wine.boot()
        started = host.process_ids()
        assert started
    assert not [pid for pid in started if os.path.exists(f"/proc/{pid}/exe")]
    assert not lab.folder.exists()
