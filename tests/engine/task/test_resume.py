"""What a task makes of the files that an earlier run left behind."""

from lab import wait_until
from lab.engine import FAILED, FINISHED, Engine, Task, task_url
from lab.scripted_http import Reply, ScriptedHttp
from lab.torrent import MetaServer, Package

URL = "http://web.orvane.test/file"
ERROR_CRC = 23
PACKAGE = Package.random(500_000)
HELD_PIECES = 12
HELD = HELD_PIECES * PACKAGE.piece_size


def leave_behind(engine, name, content=PACKAGE.content[:HELD], torrent=PACKAGE.torrent):
    """The files of a download of PACKAGE that was cut off after HELD bytes."""
    task = Task(engine, 0, engine.target(name))
    task.partial.write_bytes(content.ljust(PACKAGE.size, b"\0"))
    task.resume_file(".mem").write_bytes(PACKAGE.resume_data(range(HELD_PIECES)))
    if torrent:
        task.resume_file(".trt").write_bytes(torrent)
    return task


def test_resumes_after_kill_without_fetching_again_what_it_held(lab):
    web = ScriptedHttp(lab.add_host("web", "web.orvane.test"), {"*": Reply(PACKAGE.content, stall_after=HELD + 100)})
    meta = MetaServer(lab, PACKAGE)
    host = lab.add_host("client")
    cases = {"plain": {}, "checked": {"size": PACKAGE.size, "file_id": PACKAGE.file_id}}

    engine = Engine(host)
    tasks = [engine.download(URL, name=name, h7=1, **fields) for name, fields in cases.items()]
    saved = {task.resume_file(".mem"): PACKAGE.resume_data(range(HELD_PIECES)) for task in tasks}
    saved[tasks[1].resume_file(".trt")] = PACKAGE.torrent
    wait_until(lambda: all(file.exists() and file.read_bytes() == data for file, data in saved.items()), "resume data")
    engine.kill()

    meta.close()
    web.routes["*"] = Reply(PACKAGE.content)
    web.requests.clear()
    engine = Engine(host)
    for name, fields in cases.items():
        task = engine.download(URL, name=name, **fields)
        assert task.result() == PACKAGE.content, name
        assert task.info().session_bytes == PACKAGE.size - HELD, name
    assert all(request.range[0] >= HELD for request in web.requests)


def test_what_was_left_behind_never_makes_a_wrong_file(lab):
    longer, shorter = Package.random(510_000, seed=2), Package.random(100_000, seed=3)
    routes = {
        "/file": Reply(PACKAGE.content),
        "/no-ranges": Reply(PACKAGE.content, ranges=False),
        "/longer": Reply(longer.content),
        "/shorter": Reply(shorter.content),
    }
    ScriptedHttp(lab.add_host("web", "web.orvane.test"), routes)
    MetaServer(lab, PACKAGE)
    engine = Engine(lab.add_host("client"))
    damaged = b"damage" + PACKAGE.content[6:HELD]

    leave_behind(engine, "damaged", damaged)
    task = engine.download(URL, name="damaged", file_id=PACKAGE.file_id)
    assert (task.wait().status, task.report()["ErrorCode"]) == (FAILED, ERROR_CRC)
    assert not task.target.exists()
    # The next attempt does not trust the same data again.
    task.stop()
    task.stop_seed()
    assert engine.download(URL, name="damaged", file_id=PACKAGE.file_id).result() == PACKAGE.content

    leave_behind(engine, "foreign torrent", damaged, longer.torrent)
    task = engine.download(URL, name="foreign torrent", file_id=PACKAGE.file_id.lower())
    assert task.result() == PACKAGE.content

    leave_behind(engine, "cut", torrent=None).partial.write_bytes(PACKAGE.content[:1000])
    assert engine.download(URL, name="cut").result() == PACKAGE.content

    # Read whole, a damaged ".mem" file of 2 GiB would not fit in memory.
    mem_file = leave_behind(engine, "huge", torrent=None).resume_file(".mem")
    with mem_file.open("r+b") as file:
        file.write(b"damage")
        file.truncate(2**31 - 1)
    task = engine.download(URL, name="huge", size=PACKAGE.size)
    assert task.result() == PACKAGE.content
    assert task.info().session_bytes == PACKAGE.size

    for name, package in {"longer": longer, "shorter": shorter, "no-ranges": PACKAGE}.items():
        leave_behind(engine, name, torrent=None)
        task = engine.download(f"http://web.orvane.test/{name}", name=name)
        assert task.result() == package.content, name
    assert task.info().session_bytes == PACKAGE.size - HELD


def test_a_target_that_exists_already(lab):
    engine = Engine(lab.add_host("client"))

    complete = engine.seed(PACKAGE)
    assert (complete.info().status, complete.info().held, complete.report()["LineNo"]) == (FINISHED, PACKAGE.size, 138)

    engine.target("unknown").write_bytes(b"old")
    seed_only = engine.download(name="unknown", file_id=PACKAGE.file_id, p8=1)
    report = seed_only.report()
    assert (report["FStatus"], report["ErrorCode"], report["LineNo"]) == (FAILED, 32401, 145)
    assert seed_only.target.read_bytes() == b"old"

    engine.target("read-only").write_bytes(b"old")
    engine.target("read-only").chmod(0o444)
    assert engine.create(task_url(URL), "read-only").id == 0
    assert "ErrorCode= 31301" in engine.log()
