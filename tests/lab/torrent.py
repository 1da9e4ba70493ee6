"""Packages with their torrents, made independently of the engine, and the meta server that hands the torrents out."""

import functools
import hashlib
import math
import random
import struct
import zlib

from .scripted_http import Reply, ScriptedHttp

META_HOST = "meta.orvane.test"


def piece_size(length):
    if length <= 2 << 20:
        return 16384
    return 1024 << (math.isqrt((length & 0xFFFFFFFF) // 4096).bit_length() - 1)


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(key) + bencode(value[key]) for key in sorted(value)) + b"e"
    if isinstance(value, list):
        return b"l" + b"".join(map(bencode, value)) + b"e"
    data = value.encode() if isinstance(value, str) else value
    return b"%d:%s" % (len(data), data)


class Package:
    """A file to download: its `content`, its `file_id` (40 hex digits) and its `torrent`."""

    def __init__(self, content, name="package.bin"):
        self.content = content
        self.name = name
        self.size = len(content)
        self.piece_size = piece_size(self.size)

    @classmethod
    def random(cls, size, seed=1, name="package.bin"):
        generator, step = random.Random(seed), 1 << 24
        return cls(b"".join(generator.randbytes(min(step, size - done)) for done in range(0, size, step)), name)

    @functools.cached_property
    def piece_hashes(self):
        content, step = memoryview(self.content), self.piece_size
        return [hashlib.sha1(content[offset : offset + step]).digest() for offset in range(0, self.size, step)]

    @functools.cached_property
    def info_hash(self):
        return hashlib.sha1(b"".join(self.piece_hashes)).digest()

    @property
    def file_id(self):
        return self.info_hash.hex().upper()

    @property
    def torrent(self):
        pieces = b"".join(self.piece_hashes)
        info = {"length": self.size, "name": self.name, "piece length": self.piece_size, "pieces": pieces}
        return bencode({"encoding": "UTF-8", "info": info})

    @property
    def torrent_path(self):
        """Where the meta server keeps the torrent."""
        return f"/{self.file_id}.trt"

    def resume_data(self, pieces):
        """The content of a ".mem" file that says these pieces are held."""
        count = len(self.piece_hashes)
        bitmap = bytearray((count + 7) // 8)
        for piece in pieces:
            bitmap[piece // 8] |= 0x80 >> piece % 8
        data = struct.pack("<QI", self.size, count) + bitmap
        return data + struct.pack("<I", zlib.crc32(data))


class MetaServer(ScriptedHttp):
    """The meta server, on a new host of the lab."""

    def __init__(self, lab, *packages):
        super().__init__(lab.add_host("meta", META_HOST))
        for package in packages:
            self.add(package)

    def add(self, package):
        self.routes[package.torrent_path] = Reply(package.torrent)
