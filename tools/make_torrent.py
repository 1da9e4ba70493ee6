#!/usr/bin/python3
"""make_torrent.py PACKAGE [FOLDER]: writes a signed package's torrent, and prints the package's lines for setup.ini.

The torrent goes into the folder, by default the package's own, under the name that the meta server must give it.
"""

import functools
import hashlib
import math
import sys
from pathlib import Path


def piece_size(length):
    """The engine reckons with the low 32 bits of the length alone."""
    low = length & 0xFFFFFFFF
    if low <= 2 << 20:
        return 16384
    return 1024 << (math.isqrt(low // 4096).bit_length() - 1)


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(key) + bencode(value[key]) for key in sorted(value)) + b"e"
    if isinstance(value, list):
        return b"l" + b"".join(map(bencode, value)) + b"e"
    data = value.encode() if isinstance(value, str) else value
    return b"%d:%s" % (len(data), data)


class Torrent:
    """A file's `file_id` (40 hexadecimal digits) and the bytes of its `torrent`."""

    def __init__(self, content, name):
        self.content = content
        self.name = name
        self.size = len(content)
        self.piece_size = piece_size(self.size)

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


def main(package, folder=None):
    torrent = Torrent(Path(package).read_bytes(), Path(package).name)
    Path(folder or Path(package).parent, torrent.torrent_path.lstrip("/")).write_bytes(torrent.torrent)
    print(f"pdown=pdown://{torrent.size}|{torrent.file_id}|{torrent.name}")
    print(f"MD5FileID={hashlib.md5(torrent.content).hexdigest()}")


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]) if len(sys.argv) in (2, 3) else __doc__)
