"""NAT detection against a real STUN server behind real NATs, and port mapping on a real UPnP daemon."""

import socket
import struct

import pytest

from lab import BUILD, wait_until
from lab import tracker as wire
from lab.coturn import PORT as STUN_PORT
from lab.coturn import PUBLIC_STUN_NAME, STUN_NAME, Coturn
from lab.engine import Engine
from lab.servers import TcpServer, UdpServer
from lab.tracker import Tracker
from lab.upnp import MiniUpnpd

OPEN, PORT_RESTRICTED, SYM, SYM_FIREWALL, BLOCKED, UNTESTED = 0, 3, 4, 5, 6, 7
DONE, NOT_OWNED, PORT_IN_USE, NOT_BEHIND_ROUTER = 0, 2, 3, 4
MAP_PORTS = BUILD / "tests/engine/discovery/map_ports.exe"
WITH_UPNP = {"Network": {"UPnP": 1}}
# Of the first host behind a router.
LAN_PORT = 10010


def announced_nat_type(login):
    return login.data[34]


def no_nat(lab):
    return lab.add_host("pc")


def firewall(lab):
    host = lab.add_host("pc")
    host.filter("iifname eth0 ct state new drop")
    return host


def masquerading(lab):
    return lab.add_host("pc", behind=lab.add_router("router"))


def random_ports(lab):
    return lab.add_host("pc", behind=lab.add_router("router", random_ports=True))


def stun_blocked(lab):
    host = lab.add_host("pc")
    host.filter(f"udp sport {{ {STUN_PORT}, {STUN_PORT + 1} }} drop")
    return host


@pytest.mark.parametrize(
    "make_host, expected",
    [
        (no_nat, OPEN),
        (firewall, SYM_FIREWALL),
        (masquerading, PORT_RESTRICTED),
        (random_ports, SYM),
        (stun_blocked, BLOCKED),
    ],
)
def test_the_login_announces_the_nat_type(lab, make_host, expected):
    servers = lab.add_host("servers")
    tracker = Tracker(servers)
    Coturn(servers)
    engine = Engine(make_host(lab), login=True)

    assert announced_nat_type(tracker.wait_for(wire.LOGIN)) == expected
    assert engine.state().nat_type == expected


def test_forged_answers_count_for_nothing_and_the_public_server_is_tried(lab):
    """The own server's answers carry only the test's number of each transaction id, as a blind forger's would."""
    tracker = Tracker(lab.add_host("tracker"))
    Coturn(lab.add_host("public"), PUBLIC_STUN_NAME)
    host = masquerading(lab)

    def forge(request, sender):
        mapped = struct.pack(">HHxBH4s", 1, 8, 1, sender[1], socket.inet_aton(host.address))
        forger.socket.sendto(struct.pack(">HH", 0x0101, len(mapped)) + request[4:5] + bytes(15) + mapped, sender)

    forger = UdpServer(lab.add_host("forger", STUN_NAME), STUN_PORT, forge)
    engine = Engine(host, login=True)

    assert announced_nat_type(tracker.wait_for(wire.LOGIN)) == PORT_RESTRICTED
    assert "Stun Nat Type : Blocked" in engine.log()


def test_a_failed_detection_is_repeated_after_the_login(lab):
    servers = lab.add_host("servers")
    tracker = Tracker(servers)
    Coturn(servers, name=None)
    tracker.login_script = [(wire.REFUSED, "0.0.0.0", 0)]
    Engine(no_nat(lab), login=True)
    first = tracker.wait_for(wire.LOGIN)
    assert announced_nat_type(first) == UNTESTED

    lab.set_name(STUN_NAME, servers.address)
    tracker.send(wire.Peer(first.peer_id, *first.sender), wire.login_reply(wire.ACCEPTED, *first.sender))

    wait_until(lambda: announced_nat_type(tracker.received(wire.LOGIN)[-1]) == OPEN, "the second login")


def test_the_router_holds_the_mapping_while_the_engine_runs(lab):
    servers = lab.add_host("servers")
    tracker = Tracker(servers)
    Coturn(servers)
    router = lab.add_router("router")
    upnp = MiniUpnpd(router)
    host = lab.add_host("pc", behind=router)
    engine = Engine(host, WITH_UPNP, login=True)

    wait_until(lambda: OPEN in map(announced_nat_type, tracker.received(wire.LOGIN)), "the login as an open host")
    assert upnp.mappings() == {LAN_PORT: (host.address, LAN_PORT)}
    servers.socket().connect((router.address, LAN_PORT))
    wait_until(lambda: f"tcp accept from {servers.address}" in engine.log(), "the call from outside")

    engine.uninit()
    # The request is out by now, but the engine does not wait long for the router to act on it.
    wait_until(lambda: not upnp.mappings(), "the mapping to go")


def test_the_mapper_tries_other_ports_only_when_asked_and_removes_only_its_own(lab):
    router = lab.add_router("router")
    upnp = MiniUpnpd(router)
    host = lab.add_host("pc", behind=router)
    # The router refuses outer ports below 1024.
    steps = {"add:80": PORT_IN_USE, "remove:80": NOT_OWNED, "add:0": DONE, "remove:0": DONE, "add-any:80": DONE}

    assert host.wine.run(MAP_PORTS, *steps).split() == [str(result) for result in steps.values()]
    ((outer_port, target),) = upnp.mappings().items()
    assert outer_port >= 2049 and target == (host.address, 20000)


def test_a_host_with_a_public_address_maps_nothing(lab):
    assert no_nat(lab).wine.run(MAP_PORTS, "add:0").split() == [str(NOT_BEHIND_ROUTER)]


@pytest.mark.parametrize("misleading", ["location", "control URL"])
def test_an_answer_to_the_search_cannot_send_the_engine_to_another_host(lab, misleading):
    router = lab.add_router("router")
    host, victim = lab.add_host("pc", behind=router), lab.add_host("victim", behind=router)
    calls, described = [], []
    TcpServer(victim, 80, calls.append)
    service = "urn:schemas-upnp-org:service:WANIPConnection:1"

    def answer_search(_, sender):
        location = victim.address if misleading == "location" else router.lan_address
        ssdp.socket.sendto(f"HTTP/1.1 200 OK\r\nST: {service}\r\nLOCATION: http://{location}/\r\n\r\n".encode(), sender)

    def describe(connection):
        described.append(connection.recv(4096))
        connection.sendall(
            f"HTTP/1.1 200 OK\r\n\r\n<URLBase>http://{victim.address}/</URLBase>"
            f"<service><serviceType>{service}</serviceType><controlURL>/ctl</controlURL></service>".encode()
        )

    TcpServer(router, 80, describe)
    ssdp = UdpServer(router, 1900, answer_search)
    group = socket.inet_aton("239.255.255.250") + socket.inet_aton(router.lan_address)
    ssdp.socket.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, group)
    engine = Engine(host, WITH_UPNP, login=True)

    wait_until(lambda: calls or "Can not found a UPnP Router" in engine.log(), "the search to end")
    if misleading == "control URL":
        # The engine gives a router only a moment, so it may have given up before this thread got to the request.
        wait_until(lambda: described, "the request for the description")
    assert not calls
