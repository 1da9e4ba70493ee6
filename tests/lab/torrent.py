"""Packages with their torrents, made independently of the engine, and the meta server that hands the torrents out."""

import random
import struct
import zlib

from make_torrent import Torrent

from .scripted_http import Reply, ScriptedHttp

META_HOST = "meta.orvane.test"


class Package(Torrent):
    """A file to download: its `content`, its `file_id` and its `torrent`."""

    def __init__(self, content, name="package.bin"):
        super().__init__(content, name)

    @classmethod
    def random(cls, size, seed=1, name="package.bin"):
        generator, step = random.Random(seed), 1 << 24
        return cls(b"".join(generator.randbytes(min(step, size - done)) for done in range(0, size, step)), name)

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
