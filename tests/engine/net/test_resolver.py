"""Names go to the system first, and to the DNS proxy when that gives nothing usable."""

from lab import BUILD
from lab.dns_proxy import DnsProxy


def addresses(count):
    return [f"203.0.113.{number}" for number in range(1, count + 1)]


def test_the_dns_proxy_answers_what_the_system_cannot(lab):
    server, client = lab.add_host("dns"), lab.add_host("client")
    lab.set_name("known.test", *addresses(2))
    lab.set_name("many.test", *addresses(40))
    lab.set_name("blocked.test", "127.0.0.1")
    lab.set_name("also-local.test", "127.0.0.1", "203.0.113.1")
    proxy = DnsProxy(
        server,
        {
            "blocked.test": addresses(1),
            "full.test": addresses(8),
            "gap.test": ["203.0.113.1", "0.0.0.0", "203.0.113.2"],
            "short.test": b"\1" * 68,
        },
    )
    expected = {
        "127.0.0.1": ("system", 1),
        "known.test": ("system", 2),
        "many.test": ("system", 32),
        "also-local.test": ("system", 2),
        "blocked.test": ("proxy", 1),
        "full.test": ("proxy", 8),
        "gap.test": ("proxy", 1),
        "short.test": ("proxy", 0),
        "unknown.test": ("proxy", 0),
    }

    output = client.wine.run(BUILD / "tests/engine/net/resolve.exe", server.address, *expected)

    answers = {name: (source, found) for name, source, *found in map(str.split, output.splitlines())}
    assert {name: (source, len(found)) for name, (source, found) in answers.items()} == expected
    assert answers["full.test"][1] == addresses(8)
    assert sorted(answers["known.test"][1]) == addresses(2)
    assert sorted(proxy.asked) == sorted(name for name, (source, _) in expected.items() if source == "proxy")
