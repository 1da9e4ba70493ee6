"""Downloads over HTTP through the public API, from sound servers and from awkward ones."""

import threading
import time

from lab import wait_until
from lab.engine import FAILED, FINISHED, Engine, Task, task_url
from lab.nginx import Nginx
from lab.scripted_http import Reply, ScriptedHttp, redirect
from lab.torrent import META_HOST, MetaServer, Package

ERROR_CRC = 23
NO_USABLE_ADDRESS = 31104
FROM_META_SERVER = 3


def once(condition, reply):
    """A script that holds its reply back until the condition holds."""
    return lambda request: wait_until(condition, "a held-back reply's turn", timeout=120) and reply


def test_files_arrive_exact_from_nginx(lab):
    package = Package.random(3_000_001)
    # Throttled, so that every connection and both hosts get their share.
    one, two = (Nginx(lab.add_host(name, f"{name}.orvane.test"), "limit_rate 200k;") for name in ("one", "two"))
    for web in (one, two):
        web.put("/file", package.content)
    one.put("/tiny", b"x")
    MetaServer(lab, package)
    engine = Engine(lab.add_host("client"))
    url = "http://one.orvane.test/file"

    tasks = {
        "known size": engine.download(url, name="a", size=package.size),
        "unknown size": engine.download(url, name="安装 包.exe"),
        "two hosts": engine.download(url, "http://two.orvane.test/file", name="c", size=package.size),
        "torrent": engine.download(url, name="d", file_id=package.file_id),
    }
    for case, task in tasks.items():
        assert task.result() == package.content, case
        info = task.info()
        assert (info.record_size, info.size, info.held, info.http_bytes) == (596, *[package.size] * 3), case
        assert info.path == engine.host.wine.windows_path(task.target)
        assert not task.partial.exists()
    assert engine.download("http://one.orvane.test/tiny").result() == b"x"

    assert sum(request.sent for request in two.requests()) > 0
    assert any(request.status == 206 for request in one.requests())
    assert not tasks["known size"].resume_file(".mem").exists()

    checked = tasks["torrent"]
    wait_until(checked.resume_file(".trt").exists, "the torrent")
    report = checked.report()
    assert (report["ErrorCode"], report["LineNo"], report["IsTorrent"]) == (0, 1042, FROM_META_SERVER)
    assert checked.resume_file(".trt").read_bytes() == package.torrent
    assert checked.resume_file(".mem").read_bytes() == package.resume_data(range(len(package.piece_hashes)))


def test_a_late_torrent_catches_what_was_spoiled_before_it_came(lab):
    package = Package.random(400_000)
    spoiled = Reply(package.content, corrupt=True, stall_after=50_000)
    web = ScriptedHttp(lab.add_host("web", "web.orvane.test"), {"/file": spoiled})
    has_data = threading.Event()
    MetaServer(lab).routes[package.torrent_path] = once(has_data.is_set, Reply(package.torrent))
    engine = Engine(lab.add_host("client"))

    task = engine.download("http://web.orvane.test/file", file_id=package.file_id, h7=1)
    task.wait_for(lambda info: info.held > 0, "data")
    task.stop()
    has_data.set()
    wait_until(task.resume_file(".trt").exists, "the torrent")
    web.routes["/file"] = Reply(package.content)
    task.start()

    assert task.result() == package.content
    # Every piece has been checked by now, so the file is not read once more.
    assert f"[{task.id}.] Rename start" in engine.log()


def test_a_useless_answer_of_the_meta_server_is_not_held_against_the_sources(lab):
    package = Package.random(100_000)
    MetaServer(lab).routes[package.torrent_path] = Reply(package.torrent, chunked=True)
    engine = Engine(lab.add_host("client"))

    task = engine.download("http://web.orvane.test/file", file_id=package.file_id, h8=1000)
    wait_until(lambda: "[Meta] Error = 20506" in engine.log(), "the end of the meta download")
    report = task.report()
    assert (report["IsTorrent"], report["ErrorCode"], report["DnFailCount"]) == (0, 0, 0)


def test_servers_are_asked_only_after_their_delays(lab):
    package = Package.random(20_000)
    asked = {}

    def noting(name, content):
        return lambda request: asked.setdefault(name, time.monotonic()) and Reply(content)

    routes = {f"/{name}": noting(name, package.content) for name in ("delayed", "peers-first")}
    ScriptedHttp(lab.add_host("web", "web.orvane.test"), routes)
    MetaServer(lab).routes[package.torrent_path] = noting("torrent", package.torrent)
    engine = Engine(lab.add_host("client"))
    engine.set_speed_limit(download=51200)

    start = time.monotonic()
    delayed = engine.download("http://web.orvane.test/delayed", name="a", h8=5)
    peers_first = engine.download("http://web.orvane.test/peers-first", name="b", file_id=package.file_id)
    assert delayed.result() == peers_first.result() == package.content
    wait_until(lambda: "torrent" in asked, "the request for the torrent")
    clock_step = 0.1
    for name, seconds in {"torrent": 3, "delayed": 5, "peers-first": 10}.items():
        assert asked[name] - start > seconds - clock_step, name


def test_awkward_servers_give_the_right_file_or_a_failure(lab):
    package = Package.random(600_000)
    sound = Reply(package.content, rate=400_000)
    corrupt = Reply(package.content, corrupt=True)
    with_id = {"file_id": package.file_id}
    # Name: the awkward server's reply, whether a sound server is listed too, further task fields, the error if any.
    cases = {
        "one corrupt": (corrupt, True, with_id, None),
        "one stalling": (Reply(package.content, stall_after=20_000), True, {}, None),
        "one closing early": (Reply(package.content, close_after=20_000), True, {}, None),
        "one missing": (Reply(status=404), True, {}, None),
        "one hanging up": (Reply(raw=b""), True, {}, None),
        "one with no content": (Reply(status=204), True, {}, None),
        "one with another file": (Reply(package.content + b"more"), True, {}, None),
        "redirect to another host": (redirect("http://sound.orvane.test/file"), False, {}, None),
        "redirect to the same host": (redirect("http://odd.orvane.test/file", 303), False, {}, None),
        "no ranges": (Reply(package.content, ranges=False, rate=400_000), False, {}, None),
        "missing": (Reply(status=404), False, {}, NO_USABLE_ADDRESS),
        "chunked": (Reply(package.content, chunked=True), False, {}, NO_USABLE_ADDRESS),
        "hanging up": (Reply(raw=b""), False, {}, NO_USABLE_ADDRESS),
        "no content": (Reply(status=204), False, {}, NO_USABLE_ADDRESS),
        "corrupt": (corrupt, False, with_id, ERROR_CRC),
        "corrupt, torrent too late": (corrupt, False, with_id | {"p9": 300}, ERROR_CRC),
        "corrupt, peers off": (corrupt, False, with_id | {"p6": 1}, ERROR_CRC),
    }
    odd = ScriptedHttp(lab.add_host("odd", "odd.orvane.test"), {"/file": sound})
    good = ScriptedHttp(lab.add_host("sound", "sound.orvane.test"), {"/file": sound})
    dead = lab.add_host("dead", "dead.orvane.test")
    MetaServer(lab, package)
    engine = Engine(lab.add_host("client"), {"PolicyControl1": {"TASKTIMEOUT": 10}})

    paths = {}

    def start(name, reply, with_sound, fields, _):
        """The awkward server waits for the torrent, if one is due, and the sound one until the other has answered."""
        path, answered = f"/{len(odd.routes)}", threading.Event()
        paths[name] = path
        torrent = Task(engine, 0, engine.target(name)).resume_file(".trt")
        held_back = once(lambda: fields != with_id or torrent.exists(), reply)

        def answer(request):
            reply = held_back(request)
            answered.set()
            return reply

        odd.routes[path], good.routes[path] = answer, once(answered.is_set, sound)
        urls = [f"http://odd.orvane.test{path}", *[f"http://sound.orvane.test{path}"] * with_sound]
        return engine.download(*urls, name=name, size=package.size, **fields)

    tasks = {name: start(name, *case) for name, case in cases.items()}
    for name, (*_, error) in cases.items():
        task = tasks[name]
        if error is None:
            assert task.result() == package.content, name
        else:
            assert (task.wait().status, task.report()["ErrorCode"]) == (FAILED, error), name
            assert not task.target.exists(), name
    # An answer that gives nothing cools the address down; the tenth gives it up. Those of the connections that were
    # out by then come on top.
    for name in ("hanging up", "no content"):
        assert 10 <= len(odd.requests_for(paths[name])) <= 15, name

    refused = threading.Event()
    good.routes["/one-dead"] = once(refused.is_set, sound)
    task = engine.download("http://dead.orvane.test/", "http://sound.orvane.test/one-dead", size=package.size)
    wait_until(lambda: task.report()["61Err"], "a refused connection")
    refused.set()
    assert task.result() == package.content
    assert (dead.address, 20303) in task.report()["hosts"]


def test_an_origin_that_gives_nothing_at_once_is_given_up_soon(lab):
    """Origins that end each connection as soon as they take it, or answer each range with less than a block: alone,
    each fails its task with few connections; beside a sound origin, the file comes whole."""
    package = Package.random(600_000)
    sound = Reply(package.content, rate=400_000)
    kinds = {
        "closing at once": {"hang_up": "close"},
        "resetting at once": {"hang_up": "reset"},
        "answering 1000 bytes a range": {"routes": {"/file": Reply(package.content, cap=1000)}},
    }
    good = ScriptedHttp(lab.add_host("sound", "sound.orvane.test"))
    engine = Engine(lab.add_host("client"), {"PolicyControl1": {"TASKTIMEOUT": 10}})
    origins, tasks = {}, {}
    for number, (kind, options) in enumerate(kinds.items()):
        for beside in (False, True):
            name = f"odd{number}{int(beside)}"
            origin = origins[kind, beside] = ScriptedHttp(lab.add_host(name, f"{name}.orvane.test"), **options)
            good.routes[f"/{name}"] = once(lambda origin=origin: origin.connections > 0, sound)
            urls = [f"http://{name}.orvane.test/file", *[f"http://sound.orvane.test/{name}"] * beside]
            tasks[kind, beside] = engine.download(*urls, name=name, size=package.size)
    deadline = time.monotonic() + 60
    for (kind, beside), task in tasks.items():
        if beside:
            assert task.result() == package.content, kind
        else:
            info = task.wait(timeout=max(1, deadline - time.monotonic()))
            assert (info.status, task.report()["ErrorCode"]) == (FAILED, NO_USABLE_ADDRESS), kind
        # The tenth answer gives the origin up; the connections that were out by then come on top.
        connections = origins[kind, beside].connections
        assert (beside or connections >= 10) and connections <= 30, (kind, beside, connections)


def test_the_backup_zone_opens_when_a_task_stays_slow(lab):
    package = Package.random(300_000)
    ScriptedHttp(lab.add_host("web", "web.orvane.test"), {"/file": Reply(package.content, stall_after=0)})
    ScriptedHttp(lab.add_host("spare", "spare.orvane.test"), {"/file": Reply(package.content)})
    zones = {"DomainControl": {"BackupZone": "spare.orvane.test", "BackupZoneDelay": 2}}
    engine = Engine(lab.add_host("client"), zones | {"PolicyControl1": {"TASKTIMEOUT": 10}})

    start = time.monotonic()
    task = engine.download("http://web.orvane.test/file", "http://spare.orvane.test/file", size=package.size, h7=2)
    task.wait_for(lambda info: info.held > 0, "data")
    assert time.monotonic() - start > 2
    assert task.result() == package.content


def test_a_full_disk_fails_the_task_with_its_error(lab):
    error_disk_full = 112
    ScriptedHttp(lab.add_host("web", "web.orvane.test"), {"/file": Reply(Package.random(1_000_000).content)})
    engine = Engine(lab.add_host("client"))
    small = engine.target("small")
    small.mkdir()
    engine.host.run("mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", small)

    task = engine.download("http://web.orvane.test/file", name="small/file")
    assert (task.wait().status, task.report()["ErrorCode"]) == (FAILED, error_disk_full)


def test_the_download_limit_holds(lab):
    limit, package = 200_000, Package.random(1_200_000)
    ScriptedHttp(lab.add_host("web", "web.orvane.test"), {"/file": Reply(package.content)})
    engine = Engine(lab.add_host("client"))
    engine.set_speed_limit(download=limit)

    start = time.monotonic()
    task = engine.download("http://web.orvane.test/file", size=package.size)

    def within_limit(info):
        # The budget is per second of the clock, and the download starts somewhere within one.
        assert info.held <= limit * (time.monotonic() - start + 2)
        return info.status == FINISHED

    task.wait_for(within_limit, "its end")
    assert task.result() == package.content


def test_the_life_of_tasks(lab):
    package = Package.random(400_000)
    url = "http://web.orvane.test/file"
    web = ScriptedHttp(lab.add_host("web", "web.orvane.test"), {"/file": Reply(package.content, stall_after=50_000)})
    engine = Engine(lab.add_host("client"))

    task = engine.create(task_url(url, h7=1))
    # The installer takes the file of the task that answers for a known URL from its status record.
    assert engine.create(task_url(url, h7=1), "elsewhere").id == task.id
    assert engine.create(task_url(url, h7=2)).id == 0
    assert (task.info().state, task.info().path, web.requests) == (0, engine.host.wine.windows_path(task.target), [])

    task.start()
    task.wait_for(lambda info: info.held > 0, "data")
    task.stop()
    assert (task.info().state, task.info().http_connections) == (3, 0)
    web.routes["/file"] = Reply(package.content)
    task.start()
    assert task.result() == package.content
    assert web.requests[-1].range[0] > 0
    assert engine.ask("finish_message", task.id, 12)["text"] == f"TaskID|{task.id},Er"

    # Started again after its file has vanished, it downloads anew.
    task.target.unlink()
    task.start()
    assert task.result() == package.content

    task.remove()
    assert task.info() is None and task.target.exists()
    assert engine.call("finish_message", task.id, 100) == -1

    web.routes["/file"] = Reply(package.content, stall_after=50_000)
    unfinished = engine.download(url, h7=1)
    # The removed task's file is closed on the disk thread, and a deleted file lasts until its last handle is closed.
    wait_until(lambda: not task.target.exists(), "the old target to go")
    wait_until(unfinished.resume_file(".mem").exists, "resume data")
    unfinished.remove()
    wait_until(lambda: not unfinished.partial.exists() and not unfinished.resume_file(".mem").exists(), "the clean-up")


def test_uninit_returns_with_live_tasks_and_the_engine_can_start_again(lab):
    package = Package.random(400_000)
    routes = {"/stalls": Reply(package.content, stall_after=50_000), "/file": Reply(package.content)}
    ScriptedHttp(lab.add_host("web", "web.orvane.test"), routes)
    lab.add_host("silent", "silent.orvane.test", META_HOST).filter("drop")
    engine = Engine(lab.add_host("client"))
    engine.download("http://silent.orvane.test/file", name="connecting", file_id=package.file_id)
    task = engine.download("http://web.orvane.test/stalls", h7=1)
    held = task.wait_for(lambda info: info.held > 0, "data").held

    # Shorter than any of the engine's own waits that a deadlock would run into.
    engine.uninit(timeout=15)
    assert task.partial.read_bytes()[:held] == package.content[:held]
    assert task.info() is None and engine.create(task_url("http://web.orvane.test/file")).id == -1

    assert engine.call("init") == 0
    assert engine.download("http://web.orvane.test/file").result() == package.content
    engine.close()
