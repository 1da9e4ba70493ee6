"""The whole engine against the stand-in tracker."""

import socket

import pytest

from lab import tracker as wire
from lab import wait_until
from lab.coturn import PUBLIC_STUN_NAME, STUN_NAME, Coturn
from lab.engine import LOG_DEBUG, Engine
from lab.nginx import Nginx
from lab.servers import TcpServer
from lab.torrent import MetaServer, Package
from lab.tracker import Peer, Tracker

PACKAGE = Package.random(200_000)
PACKAGE_URL = "http://download.orvane.test/package.bin"


def listening_peer(lab, name):
    """A peer that only notes who calls it. Returns its tracker entry and the list of callers."""
    host, callers = lab.add_host(name), []
    TcpServer(host, 8090, lambda connection: callers.append(connection.getpeername()[0]))
    return Peer(b"NuvP0063" + name.encode().ljust(12, b"0"), host.address, 8090), callers


def wait_for_login(engine):
    """Also waits for the agent's address, whose lookup runs beside the login."""
    wait_until(lambda: (state := engine.state()).logged_in and state.agent_ip != "0.0.0.0", "the login")
    return engine.state()


def test_logs_in_shares_gets_peers_and_ignores_forgeries(lab):
    servers = lab.add_host("servers")
    tracker = Tracker(servers)
    Coturn(servers)
    wanted = Package.random(200_000, seed=2, name="wanted.bin")
    MetaServer(lab, PACKAGE, wanted)
    host = lab.add_host("pc")
    engine = Engine(host, login=True, log_level=LOG_DEBUG)

    state = wait_for_login(engine)
    assert (state.tracker_ip, state.agent_ip, state.tcp_port) == (servers.address, servers.address, 8090)
    (login,) = tracker.peers.values()
    assert (login.sender, login.lan_ip, login.listen_port) == ((host.address, 8090), host.address, 8090)
    assert login.peer_id.startswith(b"NuvP0063")

    engine.seed(PACKAGE)
    assert tracker.wait_for(wire.SHARE).file_id == PACKAGE.file_id

    peer, callers = listening_peer(lab, "listed")
    tracker.add_peer(wanted.file_id, peer)
    engine.download(name=wanted.name, size=wanted.size, file_id=wanted.file_id)
    assert wait_until(lambda: callers, "the call to the listed peer")[0] == host.address

    victim, victim_callers = listening_peer(lab, "victim")
    forger = lab.add_host("forger").socket(socket.SOCK_DGRAM)
    forger.bind(("0.0.0.0", wire.PORT))
    sequence = tracker.received(wire.GETPEER)[-1].sequence
    for forgery in (
        wire.login_reply(wire.REDIRECT, victim.ip, wire.PORT),
        wire.login_reply(wire.ID_TAKEN),
        wire.peer_list(wanted.file_id, [victim], sequence=sequence),
        wire.notify(wanted.file_id, victim),
    ):
        forger.sendto(forgery, login.sender)
    # The same from the tracker works, and shows that the forgeries have been dealt with.
    tracker.send(login, wire.notify("AB" * 20, peer))
    wait_until(lambda: "hash " + "AB" * 20 in engine.log(), "the tracker's own datagram")
    assert engine.state() == state and not victim_callers
    assert engine.log().count("Tracker Notify") == 1
    # A login that was merely repeated keeps its sequence.
    assert len({request.sequence for request in tracker.received(wire.LOGIN)}) == 1

    engine.uninit()
    assert tracker.wait_for(wire.LOGOUT).peer_id == login.peer_id
    assert not tracker.malformed


def test_logs_in_again_after_a_redirect_and_after_a_taken_id(lab):
    first, second = Tracker(lab.add_host("first")), Tracker(lab.add_host("second"), named=False)
    first.login_script = [(wire.REDIRECT, second.host.address, wire.PORT)]
    second.login_script = [(wire.ID_TAKEN, "0.0.0.0", 0)]
    engine = Engine(lab.add_host("pc"), login=True)

    assert wait_for_login(engine).tracker_ip == second.host.address
    refused, accepted = second.received(wire.LOGIN)[:2]
    assert refused.peer_id == first.received(wire.LOGIN)[0].peer_id != accepted.peer_id
    assert list(second.peers) == [accepted.peer_id] and not first.peers


# The second is longer than the 128 s between reports, which must not put the agent off.
@pytest.mark.parametrize("agent_time", [1, 130], ids=["at once", "after a report"])
def test_with_udp_blocked_peers_come_through_the_tunnel(lab, agent_time):
    tracker = Tracker(lab.add_host("tracker"))
    tracker.host.filter("meta l4proto udp drop")
    MetaServer(lab, PACKAGE)
    peer, callers = listening_peer(lab, "listed")
    tracker.add_peer(PACKAGE.file_id, peer)
    engine = Engine(lab.add_host("pc"), {"Network": {"TrackerAgentTime": agent_time}}, login=True)
    wait_until(
        lambda: f"[Use Tcp tracker Proxy] {tracker.host.address}:80" in engine.log(), "tunnel mode", agent_time + 60
    )

    engine.download(size=PACKAGE.size, file_id=PACKAGE.file_id)

    wait_until(lambda: callers, "the call to the listed peer")
    assert {(request.command, request.tunnelled) for request in tracker.requests} == {(wire.GETPEER, True)}
    assert not engine.state().logged_in


def test_downloads_and_uninit_do_not_wait_for_servers_that_never_answer(lab):
    Nginx(lab.add_host("web", "download.orvane.test")).put("/package.bin", PACKAGE.content)
    MetaServer(lab, PACKAGE)
    # No name resolves, and the DNS proxy swallows connects: each lookup hangs for minutes.
    host = lab.add_host("pc", behind=lab.add_router("router"))
    host.filter("ip daddr 127.0.0.3 drop")
    engine = Engine(host, login=True)

    def lookup_hangs():
        return "127.0.0.3:80" in host.run("ss", "-Hnt", "state", "syn-sent")

    wait_until(lookup_hangs, "the lookup of the STUN server")
    assert engine.download(PACKAGE_URL, size=PACKAGE.size, file_id=PACKAGE.file_id).result() == PACKAGE.content
    engine.uninit()
    assert lookup_hangs()

    # The answer now finds its owner gone.
    host.clear_filters()
    wait_until(lambda: not lookup_hangs(), "the lookup to fail", timeout=120)
    engine.close()
    assert "Login begin" not in engine.log()


def test_uninit_stops_a_login_that_nobody_answers(lab):
    silent = lab.add_host("silent", STUN_NAME, PUBLIC_STUN_NAME, wire.TRACKER_NAME, wire.AGENT_NAME)
    silent.filter("drop")
    Nginx(lab.add_host("web", "download.orvane.test")).put("/package.bin", PACKAGE.content)
    MetaServer(lab, PACKAGE)
    host = lab.add_host("pc", behind=lab.add_router("router"))
    engine = Engine(host, {"Network": {"UPnP": 1}}, login=True)
    task = engine.download(PACKAGE_URL, size=PACKAGE.size, file_id=PACKAGE.file_id)

    assert task.result() == PACKAGE.content
    port = wait_until(lambda: engine.state().tcp_port, "the listener")
    engine.uninit(timeout=20)
    assert not host.listens(port) and not host.listens(port, udp=True)
    engine.close()
