"""The engine reads torrents and resume files that Python wrote, and refuses broken ones."""

import struct

from lab import BUILD
from lab.torrent import Package
from make_torrent import bencode

PROBE = BUILD / "tests/engine/core/format_probe.exe"
LOADED = "name=package.bin encoding=1 id=1 content=1"


def checksum(package):
    x, y, z, word, shift = struct.unpack("<5I", package.info_hash)
    value = 0
    for mixed in (x & y | ~x & z, x & z | y & ~z, x ^ y ^ z, y ^ (x | ~z)):
        value = (value + mixed + word + package.size) % 2**32
        value = (x + (value << shift % 32 | value >> 32 - shift % 32)) % 2**32
    return value


def torrent(package, extra=None, **changes):
    """The package's torrent with keys of its info dictionary replaced, or dropped with None."""
    pieces = b"".join(package.piece_hashes)
    info = {"length": package.size, "name": package.name, "piece length": package.piece_size, "pieces": pieces}
    info |= {key.replace("_", " "): value for key, value in changes.items()}
    info = {key: value for key, value in info.items() if value is not None}
    return bencode({"encoding": "UTF-8", "info": info} | (extra or {}))


def padded(package, size):
    overhead = len(torrent(package, {"pad": bytes(100000)})) - 100000
    return torrent(package, {"pad": bytes(size - overhead)})


def test_torrents(lab):
    small, large = Package.random(40000), Package.random((4 << 20) + 1)
    good, pieces = small.torrent, b"".join(small.piece_hashes)
    loadable = {
        "plain": good,
        "unsigned checksum": torrent(small, checksum=checksum(small)),
        "signed checksum": torrent(small, checksum=checksum(small) - 2**32),
        "unknown keys": torrent(small, {"list": [1, "e", [{}], {"a": -3}], "empty": {}}),
        "largest file": padded(small, 204799),
    }
    malformed = {
        "empty": b"",
        "no length": b"de",
        "no pieces": torrent(small, pieces=None),
        "cut short": good[:-30] + b"e",
        "unclosed": good[:-1],
        "not a dictionary": b"l" + good + b"e",
        "part of a hash": torrent(small, pieces=pieces + bytes(10)),
        "a hash too many": torrent(small, pieces=pieces + bytes(20)),
        "other piece length": torrent(small, piece_length=32768, pieces=pieces[:40]),
        "zero piece length": torrent(small, piece_length=0),
        "negative length": torrent(small, length=-40000),
        "length that wraps": torrent(small, length=2**32 + 40000),
        "several files": torrent(small, files=[{"length": 40000}]),
        "wrong checksum": torrent(small, checksum=checksum(small) ^ 1),
        "integer as key": b"di1ei1e" + good[1:],
        "negative string length": b"d1:a-4:" + good[1:],
        "string length that wraps 32 bits": b"d1:a4294967297:x" + good[1:],
        "string length that wraps 64 bits": b"d1:a18446744073709551617:x" + good[1:],
        "deep lists": b"d1:a" + b"l" * 90000 + b"e" * 90000 + good[1:],
        "deep dictionaries": b"d" + b"0:d" * 50000 + b"e" * 50000 + good[1:],
        "file too large": padded(small, 204800),
    }
    cases = {name: (data, small.file_id, small, LOADED) for name, data in loadable.items()}
    cases |= {name: (data, small.file_id, small, "refused") for name, data in malformed.items()}
    cases["large, id in lower case"] = (large.torrent, large.file_id.lower(), large, LOADED)
    cases["another file's id"] = (good, large.file_id, small, LOADED.replace("id=1", "id=0"))

    wine = lab.add_host("pc").wine
    arguments = []
    for number, (data, file_id, package, _) in enumerate(cases.values()):
        (wine.drive_c / f"{number}.trt").write_bytes(data)
        (wine.drive_c / f"{package.size}.bin").write_bytes(package.content)
        arguments += [rf"C:\{number}.trt", file_id, rf"C:\{package.size}.bin"]
    answers = wine.run(PROBE, "torrent", *arguments).splitlines()
    assert dict(zip(cases, answers)) == {name: case[-1] for name, case in cases.items()}


def test_resume_files(lab):
    package = Package.random(10 * 16384)
    good = package.resume_data([3, 9])
    cases = {
        "good": (good, "0"),
        "flipped": (good[:12] + b"\x11" + good[13:], "32304"),
        "header": (good[:12], "-1"),
        "short": (good[:-1], "-1"),
        "long": (good + b"\0", "-1"),
        "count": (good[:8] + b"\xf9\xff\xff\xff" + good[14:], "-1"),
        "foreign": (package.torrent, "-1"),
    }
    wine = lab.add_host("pc").wine
    for name, (data, _) in cases.items():
        (wine.temp / f"C__Setup_{name}.exe.mem").write_bytes(data)
    answers = wine.run(PROBE, "resume", *(rf"C:\Setup\{name}.exe" for name in cases)).splitlines()
    assert dict(zip(cases, answers)) == {name: answer for name, (_, answer) in cases.items()}
    assert (wine.temp / "C__Setup_good.exe.mem").read_bytes() == package.resume_data([0, 3, 9])
