"""The packer's output, read by a decoder that shares nothing with ours."""

import random
import subprocess

from lab import BUILD


def symbols(code):
    """Yields literals as ints and matches as (length, distance), for ever."""
    bits = (byte >> shift & 1 for byte in code for shift in range(7, -1, -1))
    low, high, value = 0, 0x20000, sum(next(bits, 0) << shift for shift in range(16, -1, -1))

    def decode(weights):
        nonlocal low, high, value
        total, span = sum(weights), high - low
        point, above, index = ((value - low + 1) * total - 1) // span, total, 0
        while above - weights[index] > point:
            above, index = above - weights[index], index + 1
        low, high = low + span * (above - weights[index]) // total, low + span * above // total
        while high <= 0x10000 or low >= 0x10000 or (low >= 0x8000 and high <= 0x18000):
            offset = 0x10000 if low >= 0x10000 else 0x8000 if low >= 0x8000 and high <= 0x18000 else 0
            low, high, value = 2 * (low - offset), 2 * (high - offset), 2 * (value - offset) + next(bits, 0)
        return index

    characters, counts = list(range(314)), [1] * 314
    distances = [10000 // (i + 200) for i in range(1, 4097)]
    while True:
        rank = decode(counts)
        character = characters[rank]
        if sum(counts) >= 32767:
            counts = [(count + 1) // 2 for count in counts]
        first = counts.index(counts[rank])
        characters[rank], characters[first] = characters[first], character
        counts[first] += 1
        yield character if character < 256 else (character - 253, decode(distances) + 1)


def pack(text, folder):
    (folder / "text").write_bytes(text)
    subprocess.run([BUILD / "tools/lzari_pack", folder / "text", folder / "packed"], check=True)
    stream = (folder / "packed").read_bytes()
    assert int.from_bytes(stream[:4], "little") == len(text)
    return symbols(stream[4:])


def test_a_run_is_one_literal_and_one_longest_match(tmp_path):
    decoded = pack(b"x" * 61, tmp_path)
    assert [next(decoded), next(decoded)] == [ord("x"), (60, 1)]


def test_a_text_long_enough_to_rescale_the_model_decodes(tmp_path):
    generator = random.Random(1)
    text = b"    indented " * 5 + bytes(generator.choices(range(40, 100), k=45000))
    window = bytearray(b" " * 4096)
    decoded = pack(text, tmp_path)
    while len(window) < 4096 + len(text):
        if isinstance(symbol := next(decoded), int):
            window.append(symbol)
        else:
            for _ in range(symbol[0]):
                window.append(window[-symbol[1]])
    assert window[4096:] == text
