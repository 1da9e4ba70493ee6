"""The download engine as a process on a lab host, steered through its public API.

A test folder that uses it says `tests_need(engine_host)` in its CMakeLists.txt.
"""

import re
import select
import shutil
import socket
import struct
import subprocess
import time
from collections import namedtuple
from pathlib import Path

from .paths import BUILD
from .process import wait_until

PROGRAM = BUILD / "tests/engine/host/engine_host.exe"
RUNNING, FINISHED, FAILED, PROXY_CANCELLED = 0, 1, 2, 4
LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR = range(4)


class _Record:
    """One of the API's records, described by its byte layout so that the engine's own declaration is checked."""

    def __init__(self, name, layout, fields):
        self.layout = struct.Struct("<" + layout)
        self._type = namedtuple(name, fields)

    def parse(self, text):
        return [self._type(*values) for values in self.layout.iter_unpack(bytes.fromhex(text))]


_TASK_INFO = _Record(
    "TaskInfo",
    "II6Q3I4B520s4x",
    "record_size task_id size held session_bytes uploaded http_bytes peer_bytes upload_rate peer_rate http_rate "
    "state status peer_connections http_connections path",
)
_ENGINE_STATE = _Record(
    "EngineState",
    "4xI4sIHIHIHH",
    "nat_type dns_proxy_ip tracker_ip tracker_port agent_ip agent_port logged_in tcp_port udp_port",
)
_PEER_STATS = _Record(
    "PeerStats",
    "4x16I4sHI8x",
    "connections seeds leechers accepted open_connections tracker_requests tracker_peers tracker_seeds download_rate "
    "upload_rate requests_received uploaded downloaded meta_responses meta_bytes last_piece last_ip last_port "
    "last_tracker_tick",
)
_PEER = _Record(
    "Peer",
    "4sH20s11I4x4I8x",
    "ip port peer_id nat_type version state protocol transport_sent transport_received downloaded pieces_received "
    "uploaded requests_received is_seed pieces_held piece_count last_data_tick last_request_tick",
)


def task_url(*urls, size=0, file_id=None, **keys):
    """The text that describes a task. `keys` are further fields, such as h7=1 for a single HTTP connection."""
    fields = [f"b2={size}", *([f"p2={file_id}"] if file_id else []), *([";".join(urls)] if urls else [])]
    return "PDown://" + "|".join(fields + [f"{key}={value}" for key, value in keys.items()])


class Engine:
    """An initialised engine. `config` is livep.dat as {section: {key: value}}; `login` also brings the peer network up.

    Unless `poll` is false, the process keeps the engine ticking by itself, as the installer's progress timer does.
    A second `Engine` on the same host finds the files of the first.
    """

    def __init__(self, host, config=None, login=False, poll=True, log_level=LOG_INFO):
        self.host = host
        self.folder = host.wine.drive_c / "engine"
        self._log = self.folder / "ViziVozizoViv" / "P2SP_engine_host.log"
        if not self.folder.exists():
            self._log.parent.mkdir(parents=True)
            shutil.copy(PROGRAM, self.folder)
            host.lab.watch(self._log.parent, self._log.name, "gbk")
        self.write_config(config or {})

        program = host.wine.windows_path(self.folder / PROGRAM.name)
        self.process = host.wine.start(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self._unread = b""
        assert self.call("init") == 0
        self.set_option(0, struct.pack("<I", log_level))
        if login:
            self.call("login")
        if poll:
            self.call("poll", 1)

    def write_config(self, config):
        lines = []
        for section, values in config.items():
            lines += [f"[{section}]", *(f"{key}={value}" for key, value in values.items())]
        (self.folder / "livep.dat").write_text("\r\n".join(lines + [""]))

    def ask(self, *words, timeout=120):
        """Runs a command of engine_host.cpp and returns the fields of its answer."""
        pipe, deadline = self.process.popen.stdout, time.monotonic() + timeout
        self.process.popen.stdin.write("\t".join(map(str, words)).encode() + b"\n")
        while b"\n" not in self._unread:
            if select.select([pipe], [], [], 0.2)[0] and (part := pipe.read(65536)):
                self._unread += part
            elif not self.process.running():
                raise RuntimeError(f"the engine on {self.host.name} ended during {words[0]}:\n{self.process.output()}")
            elif time.monotonic() > deadline:
                raise TimeoutError(f"the engine on {self.host.name} does not answer {words[0]}")
        line, _, self._unread = self._unread.partition(b"\n")
        fields = dict(field.split("=", 1) for field in line.decode().rstrip("\r").split("\t"))
        return fields | {"result": int(fields["result"])}

    def call(self, *words, **options):
        return self.ask(*words, **options)["result"]

    def target(self, name="package.bin"):
        """The place of a download, as Linux sees it."""
        return self.folder / name

    def create(self, url, name="package.bin"):
        """Creates a task for a `task_url`. `name` is a file in the engine's folder, or any Linux path."""
        target = self.target(name)
        return Task(self, self.call("create", url, self.host.wine.windows_path(target)), target)

    def download(self, *urls, name="package.bin", **fields):
        """Creates and starts a task; the other arguments are those of `task_url`."""
        task = self.create(task_url(*urls, **fields), name)
        assert task.id > 0
        task.start()
        return task

    def seed(self, package):
        """Starts a task that finds a `torrent.Package` complete on the disk, as an earlier run would have left it."""
        task = Task(self, 0, self.target(package.name))
        task.target.write_bytes(package.content)
        task.resume_file(".trt").write_bytes(package.torrent)
        task.resume_file(".mem").write_bytes(package.resume_data(range(len(package.piece_hashes))))
        return self.download(name=package.name, size=package.size, file_id=package.file_id)

    def set_option(self, kind, data=b""):
        return self.call("option", kind, data.hex())

    def set_speed_limit(self, download=0, upload=0):
        assert self.call("speed_limit", download, upload) == 1

    def update_reg_info(self):
        self.call("update_reg_info")

    def state(self):
        (state,) = _ENGINE_STATE.parse(self.ask("state", _ENGINE_STATE.layout.size)["record"])
        return state._replace(
            dns_proxy_ip=socket.inet_ntoa(state.dns_proxy_ip),
            tracker_ip=socket.inet_ntoa(state.tracker_ip.to_bytes(4, "big")),
            agent_ip=socket.inet_ntoa(state.agent_ip.to_bytes(4, "big")),
        )

    def begin_proxy_test(self, host, port, url, user="", password="", socks=False, timeout_ms=60000, ex=True):
        self.call("begin_proxy_test", int(socks), host, port, user, password, url, timeout_ms, int(ex))

    def cancel_proxy_test(self):
        self.call("cancel_proxy_test")

    def proxy_test_result(self):
        """Waits for the test. Returns its result and the answer record's auth type, -1 if that was not written."""
        answer = self.ask("proxy_test_result")
        return answer["result"], int(answer["auth_type"])

    def check_proxy(self, *arguments, **options):
        self.begin_proxy_test(*arguments, **options)
        return self.proxy_test_result()

    def log(self):
        return self._log.read_text("gbk", errors="replace")

    def peak_memory(self):
        """The most memory, in bytes, that the process has had resident."""
        status = Path(f"/proc/{self.process.popen.pid}/status").read_text()
        return int(re.search(r"VmHWM:\s*(\d+)", status)[1]) * 1024

    def uninit(self, timeout=120):
        assert self.call("uninit", timeout=timeout) == 0

    def close(self):
        """Ends the process in good order."""
        self.process.popen.stdin.close()
        self.process.check()

    def kill(self):
        self.process.kill()


class Task:
    def __init__(self, engine, task_id, target):
        self.engine = engine
        self.id = task_id
        self.target = target
        self.partial = target.with_name(target.name + ".P2P")

    def resume_file(self, suffix):
        """The task's ".mem" or ".trt" file."""
        wine = self.engine.host.wine
        return wine.temp / (re.sub(r"[:\\]", "_", wine.windows_path(self.target)) + suffix)

    def start(self):
        self.engine.call("start", self.id)

    def stop(self):
        self.engine.call("stop", self.id)

    def stop_seed(self):
        self.engine.call("stop_seed", self.id)

    def remove(self):
        self.engine.call("remove", self.id)

    def info(self):
        """The task's status record, or None when the engine does not know the task."""
        answer = self.engine.ask("info", self.id)
        (info,) = _TASK_INFO.parse(answer["record"])
        return info._replace(path=info.path.decode("utf-16-le").split("\0")[0]) if answer["result"] else None

    def wait_for(self, condition, what, timeout=120):
        """Waits until `condition(info)` holds and returns that info."""
        return wait_until(lambda: condition(info := self.info()) and info, f"task {self.id}: {what}", timeout)

    def wait(self, timeout=120):
        """Waits until the task has finished or failed and returns its info."""
        return self.wait_for(lambda info: info.status != RUNNING, "its end", timeout)

    def result(self, timeout=120):
        """Waits for a successful end and returns the file's content."""
        assert self.wait(timeout).status == FINISHED, self.report()
        return self.target.read_bytes()

    def report(self):
        """The finish message as a dict of numbers; "hosts" lists the failed hosts as (address, close reason)."""
        text = self.engine.ask("finish_message", self.id, 1024)["text"]
        pairs = [(key, int(value)) for key, value in re.findall(r"(\w+)\|(-?\d+)", text)]
        addresses = [socket.inet_ntoa(struct.pack("<I", value)) for key, value in pairs if key == "IP"]
        hosts = list(zip(addresses, (value for key, value in pairs if key == "ER")))
        return {key: value for key, value in pairs if key not in ("IP", "ER")} | {"hosts": hosts}

    def peer_stats(self):
        (stats,) = _PEER_STATS.parse(self.engine.ask("detail", self.id, _PEER_STATS.layout.size)["record"])
        return stats._replace(last_ip=socket.inet_ntoa(stats.last_ip))

    def peers(self, most=100):
        rows = _PEER.parse(self.engine.ask("peers", self.id, most, _PEER.layout.size)["record"])
        return [row._replace(ip=socket.inet_ntoa(row.ip), port=socket.ntohs(row.port)) for row in rows]
