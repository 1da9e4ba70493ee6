"""The calls of the API that are not about downloading."""

import struct

from lab.engine import LOG_DEBUG, Engine, task_url

OPTION_LOG_LEVEL, OPTION_SPEED_LIMIT, OPTION_RELOAD = range(3)


def test_options_and_queries(lab):
    engine = Engine(lab.add_host("client"), poll=False, log_level=LOG_DEBUG)
    task = engine.create(task_url("http://web.orvane.test/file"))

    engine.set_option(OPTION_LOG_LEVEL, struct.pack("<I", 4))
    engine.set_option(OPTION_SPEED_LIMIT, struct.pack("<2i", 0, 1111))
    engine.set_option(OPTION_SPEED_LIMIT, struct.pack("<3i", 0, 2222, 3333))
    engine.write_config({"LimitControl": {"nvalue": ~0x0A000001}})
    engine.set_option(OPTION_RELOAD)
    assert engine.state().dns_proxy_ip == "10.0.0.1"
    changes = [line.partition("-->")[2] for line in engine.log().splitlines() if "speed limit" in line]
    assert changes == ["upload speed limit change to 3333 Byte/s", "download speed limit change to 2222 Byte/s"]

    answers = {
        ("state", 31): 0,
        ("detail", task.id, 86): 1,
        ("detail", task.id, 85): 0,
        ("detail", task.id + 1, 86): 0,
        ("peers", task.id, 1, 98): 1,
        ("peers", task.id, 1, 97): 0,
        ("peers", task.id + 1, 1, 98): 0,
        ("init",): -1,
    }
    assert {call: engine.call(*call) for call in answers} == answers

    engine.uninit()
    assert (engine.set_option(OPTION_RELOAD), engine.call("stop_seed", task.id), engine.call("state", 32)) == (0, 0, 0)
    engine.close()
