#!/usr/bin/python3
"""make_keys.py FOLDER: writes four new RSA-1024 key pairs as key1.public ... key4.private.

The records are RsaPublicKeyRecord and RsaPrivateKeyRecord of base/crypto/rsa.h.
"""

import math
import os
import secrets
import sys
from pathlib import Path

BITS = 1024
PUBLIC_EXPONENT = 65537
SMALL_ODD_NUMBERS = math.prod(range(3, 2000, 2))


def is_probable_prime(number, rounds=24):
    """Miller and Rabin's test, for large odd numbers."""
    if math.gcd(number, SMALL_ODD_NUMBERS) != 1:
        return False
    odd_part, twos = number - 1, 0
    while odd_part % 2 == 0:
        odd_part, twos = odd_part // 2, twos + 1
    for _ in range(rounds):
        witness = pow(2 + secrets.randbelow(number - 3), odd_part, number)
        if witness != 1 and all(pow(witness, 2**step, number) != number - 1 for step in range(twos)):
            return False
    return True


def random_prime(bits):
    """With its two top bits set, so that the product of two has full length."""
    while True:
        candidate = secrets.randbits(bits) | 3 << (bits - 2) | 1
        if candidate % PUBLIC_EXPONENT != 1 and is_probable_prime(candidate):
            return candidate


def make_key_pair():
    """The public and the private record of a new key."""
    q, p = sorted(random_prime(BITS // 2) for _ in range(2))
    d = pow(PUBLIC_EXPONENT, -1, (p - 1) * (q - 1))
    public = BITS.to_bytes(2, "little") + (p * q).to_bytes(128, "big") + PUBLIC_EXPONENT.to_bytes(128, "big")
    halves = (p, q, d % (p - 1), d % (q - 1), pow(q, -1, p))
    return public, public + d.to_bytes(128, "big") + b"".join(half.to_bytes(64, "big") for half in halves)


def main(folder):
    # The last file to be written marks a complete set.
    if (folder / "key4.public").exists():
        sys.exit(f"{folder} already holds keys")
    folder.mkdir(parents=True, exist_ok=True)
    for number in range(1, 5):
        public, private = make_key_pair()
        with open(os.open(folder / f"key{number}.private", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as file:
            file.write(private)
        (folder / f"key{number}.public").write_bytes(public)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(Path(sys.argv[1]))
