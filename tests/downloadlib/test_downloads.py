"""The packed library against real and awkward servers. The jobs of one test run side by side in one process."""

import hashlib
import random
import re
import struct
from dataclasses import replace

import pytest

from lab import BUILD
from lab.nginx import Nginx
from lab.scripted_http import Reply, ScriptedHttp, in_turn, redirect

DATA = random.Random(2).randbytes(1_000_000)
MD5 = hashlib.md5(DATA).hexdigest()
GOOD = Reply(DATA)
SLOW = Reply(DATA, rate=200_000)


@pytest.fixture
def fetch(lab):
    """Runs jobs, given by name, and returns each one's results with the `content` of its file (None when absent)."""
    wine = lab.add_host("client").wine

    def run(**jobs):
        arguments = [
            "|".join(f"{key}={value}" for key, value in {"name": name, "file": f"C:\\下载{name}", **job}.items())
            for name, job in jobs.items()
        ]
        output = wine.run(BUILD / "tests/downloadlib/library_client.exe", *arguments, timeout=300)
        results = {}
        for line in re.findall(r"^name=.*?(?=\r?$)", output, re.MULTILINE):
            result = dict(field.split("=", 1) for field in line.split("|"))
            file = wine.drive_c / f"下载{result['name']}"
            results[result["name"]] = result | {"content": file.read_bytes() if file.exists() else None}
        assert results.keys() == jobs.keys()
        return results

    return run


def outcome(result):
    """Gives "exact" for the right file reported as success, and the error code for a failure that left no file."""
    if result["code"] == "0":
        return "exact" if result["content"] == DATA else "a wrong file"
    return int(result["code"]) if result["content"] is None else "a file left behind"


def test_fetches_exact_files_from_nginx(lab, fetch):
    servers = [Nginx(lab.add_host(name, f"{name}.orvane.test"), "limit_rate 100k;") for name in ("one", "two")]
    for server in servers:
        for path in ("single", "split", "planned"):
            server.put(path, DATA)
    servers[0].put("tiny", b"abc")
    servers[0].put("empty", b"")

    one, two = "http://one.orvane.test", "http://two.orvane.test"
    results = fetch(
        blocking={"mode": "blocking", "url": f"{one}/single", "timeout": -1},
        polled={"mode": "polled", "url": f"{one}/single", "timeout": 200},
        split={"url": f"{one}/split; {two}/split@cdn.orvane.test", "md5": MD5},
        planned={"url": f"{one}/planned", "size": len(DATA), "connections": 10},
        tiny={"url": f"{one}/tiny", "size": 3},
        empty={"url": f"{one}/empty"},
    )

    assert results["blocking"].items() >= {"ok": "1", "content": DATA}.items()
    polled = {"status": "1", "size": "1000000", "received": "1000000", "progress": "1", "second_start": "0"}
    assert results["polled"].items() >= (polled | {"content": DATA}).items()
    assert outcome(results["split"]) == outcome(results["planned"]) == "exact"
    assert results["split"].items() >= {"states": "124", "received": "1000000", "md5": MD5}.items()
    assert re.match(r"操作成功完成\(错误码: 0\) -- M0 B\d+ T\d+ S\d+ P\d+ R5, U2, V1021<R", results["split"]["text"])
    assert [(results[name]["code"], results[name]["content"]) for name in ("tiny", "empty")] == [("0", b"abc"), ("0", b"")]

    for server in servers:
        server.stop()
    split = [request for server in servers for request in server.requests() if request.target == "/split"]
    assert {request.host for request in split} == {"one.orvane.test", "cdn.orvane.test"}
    assert {request.range for request in split} >= {f"bytes={204800 * i}-" for i in range(2, 5)}


def test_resumes_after_a_cancel_only_under_the_same_tag(lab, fetch):
    Nginx(lab.add_host("web", "www.orvane.test"), "limit_rate 50k;").put("file", DATA)
    job = {"url": "http://www.orvane.test/file", "tag": "v1"}
    partial = fetch(same=job | {"cancel_at": 400_000}, other=job | {"cancel_at": 400_000})["same"]

    assert (partial["code"], len(partial["content"])) == ("-5", len(DATA))
    count, length, tag, digest, magic = struct.unpack("<IQ256s16sI", partial["content"][-288:])
    table = partial["content"][-288 - 28 * count : -288]
    assert (count, length, tag.rstrip(b"\0"), magic) == (5, len(DATA), b"v1", 0x4C5A4659)
    assert digest == hashlib.md5(table).digest()
    held = sum(position - start for start, _, position, _ in struct.iter_unpack("<QQQi", table))
    assert held > 390_000

    results = fetch(same=job, other=job | {"tag": "v2"})
    assert (outcome(results["same"]), results["same"]["resumed"]) == ("exact", str(held))
    assert (outcome(results["other"]), results["other"]["resumed"]) == ("exact", "0")


def shifted_ranges(request):
    """Answers every range with the right number of bytes from the wrong place."""
    if not request.range:
        return SLOW
    count = len(DATA) - request.range[0]
    return Reply(DATA[:count], 206, {"Content-Range": f"bytes 0-{count - 1}/{len(DATA)}"})


def ends_in_next_segment(request):
    """Of two segments, the first one's response breaks off just inside the second, whose own request gets nothing."""
    second = 507_904
    if not request.range:
        return replace(GOOD, close_after=second + 100)
    return replace(GOOD, stall_after=0) if request.range[0] == second else GOOD


def test_awkward_servers_give_the_right_file_or_an_error(lab, fetch):
    no_ranges, no_length = replace(SLOW, ranges=False), replace(GOOD, ranges=False, length=False)
    one = {"connections": 1}
    # The server's script, the job, and the right outcome.
    cases = {
        "no_ranges": (no_ranges, {}, "exact"),
        "no_length": (no_length, {}, "exact"),
        "chunked": (replace(GOOD, chunked=True), {}, "exact"),
        "redirect": (redirect("http://odd.orvane.test/good"), {}, "exact"),
        "closes_early_once": (lambda request: replace(GOOD, close_after=None if request.range else 5000), one, "exact"),
        "closes_early_unranged": (in_turn(replace(no_ranges, close_after=5000), no_ranges), one, "exact"),
        "closes_in_next_segment": (ends_in_next_segment, {"size": len(DATA), "connections": 2}, "exact"),
        "closes_early_always": (replace(GOOD, close_after=0), {"failures": 2}, -20),
        "shorter_than_expected": (replace(no_length, close_after=5000), {"size": len(DATA), "failures": 2}, -20),
        "longer_than_expected": (no_length, {"size": 500_000, "connections": 1}, -12),
        "other_size": (GOOD, {"size": 900_000, "connections": 1}, -8),
        "only_a_part": (Reply(DATA[:1000], 206, {"Content-Range": "bytes 0-999/1000000"}), {}, -8),
        "shifted_ranges": (shifted_ranges, {}, "exact"),
        "stalls_at_once": (in_turn(replace(GOOD, stall_after=0), GOOD), one, "exact"),
        "stalls_midway": (in_turn(replace(GOOD, stall_after=100_000), GOOD), one, "exact"),
        "crawls_unranged": (in_turn(no_length, replace(no_length, rate=100), no_length), one, "exact"),
        "wrong_bytes": (replace(GOOD, corrupt=True), {"md5": MD5}, -15),
        "not_found": (Reply(status=404), {}, -7),
        "busy_once": (in_turn(Reply(status=500), GOOD), {}, "exact"),
        "busy_always": (Reply(status=504), {"failures": 2}, -7),
        "second_server": (no_length, {"url": "http://odd.orvane.test/second_server;http://odd.orvane.test/good"}, "exact"),
        "refused_by_callback": (SLOW, {"refuse": 1}, -5),
        "own_headers": (GOOD, {"agent": "Tester", "headers": "X-One: 1\r\nX-Two: 2\r\n"}, "exact"),
    }
    routes = {f"/{name}": script for name, (script, _, _) in cases.items()} | {"/good": GOOD}
    server = ScriptedHttp(lab.add_host("odd", "odd.orvane.test"), routes)

    results = fetch(**{name: {"url": f"http://odd.orvane.test/{name}"} | job for name, (_, job, _) in cases.items()})

    assert {name: outcome(result) for name, result in results.items()} == {name: case[2] for name, case in cases.items()}
    assert results["not_found"]["states"] == "84"
    assert results["not_found"]["text"].startswith("第1连接的第1个url返回码为404(错误码: -7)")
    assert server.requests_for("/closes_early_once")[-1].range == (5000, None)
    sent = server.requests_for("/own_headers")[0].headers
    assert sent.items() >= {"user-agent": "Tester", "x-one": "1", "x-two": "2", "accept": "*/*"}.items()


def test_a_download_that_breaks_after_two_minutes_starts_over(lab, fetch):
    """The overall average is judged from the restart: the new start holds nothing yet, and is not too slow for it."""
    unranged = replace(GOOD, ranges=False)
    breaks_late = replace(unranged, rate=8000, close_after=990_000)
    ScriptedHttp(lab.add_host("odd", "odd.orvane.test"), {"/file": in_turn(breaks_late, unranged)})
    assert outcome(fetch(late={"url": "http://odd.orvane.test/file", "connections": 1})["late"]) == "exact"


def test_wrapper_reports_silent_and_failing_servers(lab, fetch):
    routes = {
        "/silent": Reply(raw=b"", stall_after=0),
        "/stalls": replace(GOOD, stall_after=100_000),
        "/asks": Reply(status=401, headers={"WWW-Authenticate": 'Basic realm="files"'}),
        # Breaks off after two seconds, so the library starts again from byte 0 after the time-out has passed.
        "/breaks_late": in_turn(replace(SLOW, ranges=False, close_after=400_000), replace(GOOD, ranges=False)),
    }
    ScriptedHttp(lab.add_host("odd", "odd.orvane.test"), routes)
    results = fetch(
        silent={"mode": "polled", "url": "http://odd.orvane.test/silent", "timeout": 1},
        missing={"mode": "polled", "url": "http://odd.orvane.test/missing", "timeout": 200},
        stalls={"mode": "blocking", "url": "http://odd.orvane.test/stalls", "timeout": 3000},
        asks={"mode": "blocking", "url": "http://odd.orvane.test/asks", "timeout": 8000},
        refused={"mode": "blocking", "url": "http://odd.orvane.test/missing", "timeout": 200_000},
        breaks_late={"mode": "polled", "url": "http://odd.orvane.test/breaks_late", "timeout": 1},
    )
    assert results["silent"].items() >= {"status": "3", "later": "3", "content": None}.items()
    assert results["missing"].items() >= {"status": "2", "later": "2", "content": None}.items()
    assert results["stalls"].items() >= {"ok": "0", "timed_out": "1", "content": None}.items()
    # Nobody answers the password dialog, so the cancel has to close it.
    assert results["asks"].items() >= {"ok": "0", "timed_out": "1", "content": None}.items()
    assert results["refused"].items() >= {"ok": "0", "timed_out": "0", "content": None}.items()
    # Once the server has answered, its connect time-out is over.
    assert results["breaks_late"].items() >= {"status": "1", "later": "1", "content": DATA}.items()
