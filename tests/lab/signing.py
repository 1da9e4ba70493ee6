"""Signs sample packages with the build's development keys.

`sign_with_tool` runs our signing program. `sign` shares no code with the product and needs no Wine, so it is both the
quick way to a signed package and the independent witness of the format.
"""

import hashlib
import struct
import time

from .paths import BUILD

KEYS = BUILD / "keys"
SIGN_TOOL = BUILD / "tools" / "sign_file.exe"
OWN_CERTIFICATE_TYPE = 0xF000
SECONDS_FROM_1601_TO_1970 = 11644473600


def sign_with_tool(host, path, *options, key=1):
    """Signs a file in place on a lab host. The tests' CMakeLists.txt must say tests_need(sign_file)."""
    wine = host.wine
    wine.run(SIGN_TOOL, wine.windows_path(path), wine.windows_path(KEYS / f"key{key}.private"), *options)


def sign(image, key=1, kind=1, signer="Orvane", expires=None):
    """The signed form of a PE file that has no certificate table yet. `expires` is a time as of time.time()."""
    if certificate_table(image)[1]:
        raise ValueError("the file already has a certificate table")
    image = padded(image)
    signed_part = tlv(7, (signer + "\0").encode("utf-16-le")) + tlv(8, filetime(time.time()))
    if expires is not None:
        signed_part += tlv(9, filetime(expires))
    entry = certificate(tlv(kind + 1, rsa_sign(image_digest(image, signed_part), key)) + signed_part)
    return with_table(image + entry, len(image), len(entry))


def image_digest(image, signed_part):
    checksum, directory = field_offsets(image)
    covered = image[:checksum] + image[checksum + 4 : directory] + image[directory + 8 :]
    return hashlib.md5(covered + signed_part).digest()


def rsa_sign(data, key):
    return rsa_private(b"\0\1" + b"\xff" * (125 - len(data)) + b"\0" + data, key)


def rsa_private(block, key):
    record = (KEYS / f"key{key}.private").read_bytes()
    modulus, exponent = int.from_bytes(record[2:130], "big"), int.from_bytes(record[258:386], "big")
    return pow(int.from_bytes(block, "big"), exponent, modulus).to_bytes(128, "big")


def padded(data):
    return bytes(data) + bytes(-len(data) % 8)


def tlv(kind, data):
    return struct.pack("<HH", kind, len(data) + 4) + data


def filetime(seconds):
    return struct.pack("<Q", int(seconds + SECONDS_FROM_1601_TO_1970) * 10**7)


def certificate(content, certificate_type=OWN_CERTIFICATE_TYPE):
    """An entry of the certificate table, with its alignment bytes."""
    return padded(struct.pack("<IHH", len(content) + 8, 0x0100, certificate_type) + content)


def field_offsets(image):
    """Where the CheckSum and the certificate table's directory entry lie."""
    (header,) = struct.unpack_from("<I", image, 0x3C)
    (magic,) = struct.unpack_from("<H", image, header + 24)
    return header + 88, header + (168 if magic == 0x20B else 152)


def certificate_table(image):
    """Its offset and size."""
    return struct.unpack_from("<II", image, field_offsets(image)[1])


def with_table(image, offset, size):
    """The image with this certificate table in its directory, and the CheckSum to match."""
    image = bytearray(image)
    struct.pack_into("<II", image, field_offsets(image)[1], offset, size)
    return with_checksum(image)


def with_checksum(image):
    image = bytearray(image)
    field = field_offsets(image)[0]
    image[field : field + 4] = bytes(4)
    total = sum(image[0::2]) + (sum(image[1::2]) << 8)
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", image, field, total + len(image))
    return bytes(image)
