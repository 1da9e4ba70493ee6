"""The API's proxy test."""

from lab import wait_until
from lab.engine import Engine
from lab.proxies import PASSWORD, USER, Dante, Squid
from lab.scripted_http import Reply, ScriptedHttp, in_turn, redirect

SUCCESS, FAILED, REFUSED = 0, 1, 2
UNWRITTEN, BASIC, NEGOTIATE = -1, 1, 3


def refusal(scheme):
    return Reply(status=407, headers={"Proxy-Authenticate": scheme})


def test_tells_how_a_proxy_answers(site):
    basic, ntlm = Squid(site.proxy_host, auth=["basic"]), Squid(site.proxy_host, auth=["ntlm"], port=3129)
    dante = Dante(site.proxy_host, password=True)
    routes = {
        "/moved": redirect("http://origin.orvane.test/here"),
        "/here": Reply(b"here"),
        "/never": in_turn(refusal("NTLM"), refusal("Negotiate")),
    }
    ScriptedHttp(site.proxy_host, routes, port=8080)
    engine = Engine(site.client)

    cases = [
        (basic.port, "/package.bin", PASSWORD, SUCCESS, UNWRITTEN),
        (basic.port, "/package.bin", "wrong", REFUSED, BASIC),
        (basic.port, "/missing", PASSWORD, FAILED, BASIC),
        (ntlm.port, "/package.bin", PASSWORD, SUCCESS, UNWRITTEN),
        (dante.port, "/package.bin", PASSWORD, SUCCESS, UNWRITTEN),
        (dante.port, "/package.bin", "wrong", REFUSED, BASIC),
        (dante.port, "/package.bin", "p" * 2000, REFUSED, BASIC),
        (8080, "/moved", "", SUCCESS, UNWRITTEN),
        (8080, "/never", PASSWORD, REFUSED, NEGOTIATE),
        (9, "/package.bin", "", FAILED, BASIC),
    ]
    for port, path, password, *expected in cases:
        url = "http://origin.orvane.test" + path
        answer = engine.check_proxy(site.proxy_host.address, port, url, USER, password, socks=port == dante.port)
        assert list(answer) == expected, (port, path)


def test_ends_with_its_budget_or_a_cancel(site):
    silent = ScriptedHttp(site.proxy_host, {"*": Reply(raw=b"", stall_after=0)}, port=8080)
    engine = Engine(site.client)

    engine.begin_proxy_test(site.proxy_host.address, 8080, site.url, timeout_ms=600_000, ex=False)
    wait_until(lambda: silent.requests, "the request")
    engine.cancel_proxy_test()
    assert engine.proxy_test_result() == (FAILED, UNWRITTEN)
    assert "[PROXY RESULT] exit" in engine.log()

    # The old cancel does not reach into the next test.
    assert engine.check_proxy(site.proxy_host.address, 8080, site.url, timeout_ms=200) == (FAILED, BASIC)
    assert "[PROXY RESULT] connect proxy timeout" in engine.log()
