"""The track log on its way to the statistics server."""

import email
import re
import zlib

from lab import wait_until
from lab.engine import Engine
from lab.scripted_http import Reply, ScriptedHttp
from lab.torrent import Package

SAMPLE_ALL = {"PolicyControl1": {"PROBABILITY2": 1}, "LimitControl": {"TrackFile": 1}}
URL = "http://web.orvane.test/file"


def form_of(request):
    head = f"Content-Type: {request.headers['content-type']}\r\n\r\n"
    parts = email.message_from_bytes(head.encode() + request.body).get_payload()
    return {part.get_param("name", header="content-disposition"): part.get_payload(decode=True) for part in parts}


def test_a_sampled_task_uploads_its_diary(lab):
    package = Package.random(200_000)
    web = ScriptedHttp(lab.add_host("web", "web.orvane.test"), {"/file": Reply(package.content)})
    # The server never answers, so the engine also has to give up an upload at its end.
    server = ScriptedHttp(lab.add_host("log", "log.orvane.test"), {"*": Reply(raw=b"", stall_after=0)})
    engine = Engine(lab.add_host("client"), SAMPLE_ALL)

    untracked, tracked = engine.download(URL, name="a"), engine.download(URL, name="b", s2=1)
    for task in (untracked, tracked):
        task.result()
        task.stop_seed()
    (request,) = wait_until(lambda: server.requests, "the upload")

    assert (request.method, request.target) == ("POST", "/uplog.php?ver=63")
    form = form_of(request)
    assert list(form) == ["md5", "cpsign", "info"]
    assert re.fullmatch(b"[0-9a-f]{32}", form["md5"]) and form["cpsign"] == b"1"
    text = zlib.decompress(form["info"]).decode("gbk")
    info, events, samples = re.fullmatch("<INFO>(.*)</INFO><EVENT>(.*)</EVENT><TIME>(.*)</TIME>", text).groups()
    assert info.startswith("<FIELD:VALUE>,HTTPTIMEOUT:6,TASKTIMEOUT:30,P2PHAVESIZE:10485760,")
    for field in ("PROBABILITY2:1,Pdown:PDown://", "Size:200000,App:1,", "HttpData:200000,", "FinishTRLoginTime:-1,"):
        assert field in info
    assert f"DNSOK:web.orvane.test-{web.host.address}-LOCAL>," in events
    assert re.search(rf"<\d+ CIDCONN:ID\(\d+\)-TYPE\(http\)-IP\({web.host.address}\)-PORT\(80\)>,", events)
    assert re.search(r"CIDCLOSE:ID\(\d+\)-Host\(web.orvane.test\)[^>]*REASON\(PIECEMGR\)", events)
    assert re.search(r"-200000/\d+-0/0-100%>,$", samples)

    (copy,) = (engine.folder / "ViziVozizoViv").glob("track-*.log")
    assert copy.read_bytes().endswith(b"] " + text.encode("gbk") + b"\r\n")

    # The log of a task that is released at the engine's end goes nowhere.
    engine.download(URL, name="c", s2=0).result()
    engine.uninit(timeout=15)
    engine.close()
    assert len(server.requests) == 1 and list(copy.parent.glob("track-*.log")) == [copy]


def test_an_upload_that_gets_no_answer_holds_up_no_later_one(lab):
    package = Package.random(100_000)
    ScriptedHttp(lab.add_host("web", "web.orvane.test"), {"*": Reply(package.content)})
    server = ScriptedHttp(lab.add_host("log", "log.orvane.test"), {"*": Reply(raw=b"", stall_after=0)})
    # The shortest silence that the settings allow, in place of the usual 30 s.
    engine = Engine(lab.add_host("client"), {"PolicyControl1": {"PROBABILITY2": 1, "TASKTIMEOUT": 10}})

    for count, name in enumerate(("a", "b"), 1):
        task = engine.download(f"http://web.orvane.test/{name}", name=name, s2=1)
        task.result()
        task.stop_seed()
        wait_until(lambda: len(server.requests) == count, f"the upload of {name}")
