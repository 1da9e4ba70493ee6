"""The signature check against files that Python has signed, forged or damaged."""

import hashlib
import struct
import time
from collections import namedtuple
from pathlib import Path

import pytest

from lab import BUILD, ROOT
from lab.process import run
from lab.signing import (
    KEYS,
    SIGN_TOOL,
    certificate,
    certificate_table,
    field_offsets,
    filetime,
    image_digest,
    padded,
    rsa_private,
    rsa_sign,
    sign,
    sign_with_tool,
    tlv,
    with_checksum,
    with_table,
)

UNSIGNED, INVALID, EXPIRED, VALID = range(4)
NO_VERDICT = None
AUTHENTICODE = 2
OVERLAY = b"the archive that the package unpacks. " * 4
PLACEHOLDER = b"<resource signature placeholder>" * 4
SIGNER = tlv(7, "A\0".encode("utf-16-le"))

Finding = namedtuple("Finding", "status stage kind system_checksum signer error")
Section = namedtuple("Section", "header start end")


@pytest.fixture
def host(lab):
    return lab.add_host("checker")


@pytest.fixture
def pe32():
    return (BUILD / "tests/base/signature_sample.exe").read_bytes()


@pytest.fixture
def pe64():
    return Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/hostname.exe").read_bytes()


def check(host, files, *options):
    """Runs the check on a dictionary of file contents and gives the findings under the same keys."""
    folder = host.wine.drive_c / "files"
    folder.mkdir(exist_ok=True)
    for number, content in enumerate(files.values()):
        (folder / str(number)).write_bytes(content)
    output = host.wine.run(BUILD / "tests/base/check_files.exe", r"C:\files", len(files), *options)

    findings = []
    for line in output.splitlines():
        if line.startswith("file\t"):
            _, ran, status, stage, kind, checksum, signer, error = line.split("\t")
            assert ran == "1" or int(status) not in (EXPIRED, VALID)
            verdict = int(status) if ran == "1" else NO_VERDICT
            findings.append(Finding(verdict, int(stage), int(kind), int(checksum), signer, error))
    return dict(zip(files, findings, strict=True))


def expect(host, cases):
    """Each case is a file's content, its status and, where it matters, the recorded error."""
    findings = check(host, {name: case[0] for name, case in cases.items()})
    found = {name: (findings[name].status, findings[name].error)[: len(case) - 1] for name, case in cases.items()}
    assert found == {name: case[1:] for name, case in cases.items()}
    return findings


def nt_headers(image):
    return struct.unpack_from("<I", image, 0x3C)[0]


def section(image, name):
    header = image.index(name.ljust(8, b"\0"))
    size, start = struct.unpack_from("<II", image, header + 16)
    return Section(header, start, start + size)


def patched(image, offset, layout, *values):
    image = bytearray(image)
    struct.pack_into(layout, image, offset, *values)
    return bytes(image)


def flipped(image, offset):
    """With one byte changed, and the CheckSum mended as any forger would."""
    return with_checksum(patched(image, offset, "B", image[offset] ^ 1))


def split(signed):
    """The file without its table, and the table."""
    offset, size = certificate_table(signed)
    return signed[:offset] + signed[offset + size :], signed[offset : offset + size]


def tlvs_of(entry):
    """The signature's TLV, and the signed ones."""
    return entry[8:140], entry[140 : struct.unpack_from("<I", entry)[0]]


def insert_table(image, offset, table):
    return with_table(image[:offset] + table + image[offset:], offset, len(table))


def sign_raw(image, signed_part=SIGNER, foreign=b"", encode=lambda digest: rsa_sign(digest, 1)):
    """Signs any TLVs, behind any foreign entries, with any RSA block."""
    image = padded(image)
    entry = certificate(tlv(2, encode(image_digest(image + foreign, signed_part))) + signed_part)
    return insert_table(image, len(image), foreign + entry)


def test_real_programs_signed_by_the_library_verify_and_still_run(host, pe32, pe64):
    programs = {"PE32": pe32, "PE32, odd length": pe32 + b"odd", "PE32+": pe64}
    path = host.wine.drive_c / "package.exe"
    signed = {}
    for name, image in programs.items():
        path.write_bytes(image)
        sign_with_tool(host, path, "--signer", "签名人")
        signed[name] = path.read_bytes()

    for name, finding in check(host, signed, "--checksum").items():
        stored_checksum = struct.unpack_from("<I", signed[name], field_offsets(signed[name])[0])[0]
        assert finding == Finding(VALID, 0, 1, stored_checksum, "签名人", ""), name
        # The padding has no randomness, so for the same TLVs Python must arrive at the same bytes.
        _, entry = split(signed[name])
        assert signed[name] == sign_raw(programs[name], tlvs_of(entry)[1]), name

    path.write_bytes(signed["PE32"])
    assert host.wine.start(path).wait() == 42


def test_the_checksum_is_the_systems_at_odd_lengths_too(host, pe32):
    # A foreign entry keeps the table where it is, so the file stays as odd as its tail.
    foreign = insert_table(pe32, len(pe32), certificate(b"someone else's", AUTHENTICODE))
    path = host.wine.drive_c / "package.exe"
    signed = {}
    for tail in (1, 0x8000 + 3):
        path.write_bytes(foreign + b"\xfe" * tail)
        sign_with_tool(host, path)
        signed[tail] = path.read_bytes()

    for tail, finding in check(host, signed, "--checksum").items():
        assert len(signed[tail]) % 2 == 1 and signed[tail] == with_checksum(signed[tail])
        assert finding.status == VALID
        assert finding.system_checksum == struct.unpack_from("<I", signed[tail], field_offsets(pe32)[0])[0]


def test_files_signed_by_python_verify(host, pe32, pe64):
    resources = field_offsets(pe32)[1] - 16
    content, entry = split(sign(pe32 + OVERLAY))
    findings = expect(host, {
        "PE32": (sign(pe32 + OVERLAY + b"odd"), VALID),
        "PE32+": (sign(pe64), VALID),
        "kind 2": (sign(pe32, kind=2), VALID),
        "expires tomorrow": (sign(pe32, expires=time.time() + 86400), VALID),
        "has just expired": (sign(pe32, expires=time.time() - 1), EXPIRED),
        "unknown TLV": (sign_raw(pe32, SIGNER + tlv(20, b"odd") + tlv(8, filetime(0))), VALID),
        "the later TLV counts": (sign_raw(pe32, SIGNER + tlv(7, "B\0".encode("utf-16-le"))), VALID),
        "behind a foreign entry": (sign_raw(pe32, SIGNER, certificate(b"foreign", AUTHENTICODE)), VALID),
        "bytes behind the table": (insert_table(content, len(pe32), entry), VALID),
        "entry of 8192 bytes": (sign_raw(pe32, SIGNER + tlv(20, bytes(8192 - 152))), VALID),
        "resources that lead nowhere": (sign(patched(pe32, resources, "<II", 0xFFFFFF00, 0x200)), VALID),
        "kind 0 without a trust record": (sign(pe32, key=2, kind=0), UNSIGNED),
        "unsigned": (pe64, UNSIGNED, ""),
        "table of size 0": (with_table(pe64, 8, 0), UNSIGNED, ""),
    })
    assert findings["kind 2"].kind == 2
    assert findings["the later TLV counts"].signer == "B"
    assert findings["unsigned"].stage == 1


def test_tampering_never_passes(host, pe32):
    signed = sign(pe32 + OVERLAY, signer="Maker", expires=time.time() - 1)
    content, entry = split(signed)
    table = len(content)
    code = section(pe32, b".text")
    assert struct.unpack_from("<I", entry)[0] % 8 == 4, "the entry must have alignment bytes"
    payload = certificate(b"\xcc" * 1024)
    foreign = sign_raw(pe32, SIGNER, certificate(b"foreign", AUTHENTICODE))
    signature, tlvs = tlvs_of(entry)
    signer, times = tlvs[:-24], tlvs[-24:]

    def forged_block(make):
        return sign_raw(pe32, encode=lambda digest: rsa_private(make(digest), 1))

    expect(host, {
        "untouched": (signed, EXPIRED),
        "header": (flipped(signed, nt_headers(signed) + 40), INVALID),
        "code": (flipped(signed, code.start + 5), INVALID),
        "overlay": (flipped(signed, table - 9), INVALID),
        "appended bytes": (with_checksum(signed + bytes(8)), INVALID),
        "signature": (flipped(signed, table + 50), INVALID),
        "signer": (flipped(signed, table + 144), INVALID),
        "expiry": (flipped(signed, len(signed) - 5), INVALID),
        "padding": (flipped(signed, len(signed) - 1), INVALID),
        "checksum": (patched(signed, field_offsets(signed)[0], "<I", 1), INVALID),
        "foreign entry": (flipped(foreign, len(pe32) + 9), INVALID),
        "another file's entry": (insert_table(padded(pe32), len(padded(pe32)), entry), INVALID),
        **{f"key {key}": (sign(pe32, key=key), INVALID) for key in (2, 3, 4)},
        # All of these leave the digest as it was signed.
        "second entry over the code": (insert_table(content, code.start, entry + payload), INVALID),
        "second entry over the overlay": (insert_table(content, len(pe32), entry + payload), INVALID),
        "second entry at the end": (insert_table(content, table, entry + payload), INVALID),
        "table in the headers": (insert_table(content, code.start - 8, entry), INVALID),
        "table before the code": (insert_table(content, code.start, entry), INVALID),
        "table in the last section": (insert_table(content, len(pe32) - 8, entry), INVALID),
        "padding of an unaligned table": (insert_table(content, table - 4, entry[:-4] + b"evil"), INVALID),
        "TLVs behind the table": (insert_table(content + tlvs, table, certificate(signature)), INVALID),
        "signer in the overlay": (insert_table(content + signer, table, certificate(signature + times)), INVALID),
        # RSA blocks that a lax decoder would let through.
        "sound block": (forged_block(lambda digest: b"\0\1" + b"\xff" * 109 + b"\0" + digest), VALID),
        "half a digest": (sign_raw(pe32, encode=lambda digest: rsa_sign(digest[:8], 1)), INVALID),
        "no digest": (sign_raw(pe32, encode=lambda digest: rsa_sign(b"", 1)), INVALID),
        "bytes behind the digest": (sign_raw(pe32, encode=lambda digest: rsa_sign(digest + bytes(9), 1)), INVALID),
        "hole in the padding": (forged_block(lambda digest: b"\0\1\xff\xfe" + b"\xff" * 107 + b"\0" + digest), INVALID),
        "block type 2": (forged_block(lambda digest: b"\0\2" + b"\xff" * 109 + b"\0" + digest), INVALID),
        "byte before the block": (sign_raw(pe32, encode=lambda digest: b"\0" + rsa_sign(digest, 1)), INVALID),
    })


def test_malformed_blocks_are_invalid_and_say_why(host, pe32):
    signature = tlv(2, bytes(128))
    bad_length, bad_form = "签名长度无效", "签名格式无效"
    entries = {
        "no TLV": (certificate(b""), bad_length),
        "shorter than its header": (struct.pack("<IHH", 5, 0x100, 0xF000), bad_length),
        "revision": (patched(certificate(signature), 4, "<H", 0x200), "签名版本无效"),
        "text first": (certificate(tlv(4, bytes(2)) + signature), bad_form),
        "empty signature": (certificate(tlv(2, b"")), bad_length),
        "length below the TLV header": (certificate(struct.pack("<HH", 2, 3) + bytes(8)), bad_length),
        "TLV of length 0": (certificate(signature + struct.pack("<HH", 20, 0)), bad_length),
        "TLV past the block": (certificate(signature + struct.pack("<HH", 20, 0xFFFF) + bytes(8)), bad_length),
        "two bytes left over": (certificate(signature + bytes(2)), bad_length),
        "long time": (certificate(signature + tlv(8, bytes(12))), bad_form),
        "unterminated text": (certificate(signature + tlv(7, b"A\0")), bad_form),
        "text of one byte": (certificate(signature + tlv(7, b"\0")), bad_form),
        "text of odd size": (certificate(signature + tlv(7, b"A\0\0")), bad_form),
    }
    cases = {name: (insert_table(pe32, len(pe32), entry), INVALID, error) for name, (entry, error) in entries.items()}
    assert {finding.stage for finding in expect(host, cases).values()} == {1}


def test_damaged_files_give_an_error_record(host, pe32, pe64):
    signed = sign(pe32, signer="Makers")
    header = nt_headers(pe32)
    foreign = certificate(b"", AUTHENTICODE)
    mismatch, too_many = "Certificate Table大小与PE目录不符合", "签名数量超过系统支持的最大值: 256"
    files = {
        "empty": (b"", "文件缺失"),
        "text": (b"<html>404</html>" * 10, "不是一个有效的PE文件"),
        "DOS program": (patched(pe32, header, "2s", b"NE"), "不是一个有效的PE文件"),
        "headers at 4 GiB": (patched(pe32, 0x3C, "<I", 0xFFFFFFFE), "文件缺失"),
        "ROM image": (patched(pe32, header + 24, "<H", 0x107), "不支持的PE文件格式"),
        "short PE32 header": (patched(pe32, header + 20, "<H", 135), "PE文件目录不足"),
        "short PE32+ header": (patched(pe64, nt_headers(pe64) + 20, "<H", 151), "PE文件目录不足"),
        "four directories": (patched(pe32, header + 116, "<I", 4), "PE文件目录不足"),
        "table at 4 GiB": (with_table(signed, 0xFFFFFFFC, 8), "文件缺失"),
        "table too small": (with_table(signed, len(pe32), 16), mismatch),
        "length that rounds to 0": (insert_table(pe32, len(pe32), patched(foreign, 0, "<I", 0xFFFFFFFF)), mismatch),
        "entry of length 0": (insert_table(pe32, len(pe32), bytes(8)), too_many),
        "257 entries": (insert_table(pe32, len(pe32), foreign * 257), too_many),
        "entry of 9000 bytes": (sign_raw(pe32, tlv(20, bytes(9000 - 144))), "缓冲区不足"),
        "no alignment bytes": (signed[:-1], "文件长度不足"),
    }
    findings = expect(host, {name: (content, NO_VERDICT, error) for name, (content, error) in files.items()})
    assert [name for name in files if findings[name].stage == 2] == ["entry of 9000 bytes", "no alignment bytes"]


def test_a_package_cut_short_anywhere_gives_an_error_record(host):
    pe32 = (BUILD / "tests/base/resource_sample.exe").read_bytes()
    signed = sign(pe32)
    lengths = [*range(0, 800, 3), *range(800, len(pe32), 211), *range(len(pe32), len(signed))]
    findings = check(host, {length: signed[:length] for length in lengths})
    assert {(finding.status, finding.error) for finding in findings.values()} == {
        (NO_VERDICT, "文件缺失"),
        (NO_VERDICT, "文件长度不足"),
    }


def test_a_resource_signature_covers_the_file_up_to_the_resources(host):
    pe32 = (BUILD / "tests/base/resource_sample.exe").read_bytes()
    resources = section(pe32, b".rsrc")
    checksum, _ = field_offsets(pe32)
    digest = hashlib.md5(patched(pe32, checksum, "<I", 0)[: resources.start]).digest()
    signed = pe32.replace(PLACEHOLDER, rsa_sign(digest, 4))
    data_rva = struct.unpack_from("<I", pe32, resources.header + 12)[0] + pe32.index(PLACEHOLDER) - resources.start
    data_entry = pe32.index(struct.pack("<II", data_rva, 128), resources.start)

    findings = expect(host, {
        "signed": (signed, VALID),
        "with a foreign entry": (insert_table(signed, len(signed), certificate(b"x", AUTHENTICODE)), VALID),
        "changed behind the root": (flipped(signed, resources.end - 1), VALID),
        "changed before the root": (flipped(signed, resources.start - 1), INVALID),
        "half a digest": (pe32.replace(PLACEHOLDER, rsa_sign(digest[:8], 4)), INVALID),
        "wrong key": (pe32.replace(PLACEHOLDER, rsa_sign(digest, 1)), NO_VERDICT, ""),
        "127 bytes": (patched(signed, data_entry + 4, "<I", 127), UNSIGNED, ""),
        "data at 4 GiB": (patched(signed, data_entry, "<I", 0xFFFFFFC0), UNSIGNED),
        "an own entry comes first": (sign(signed, key=3), INVALID),
    })
    assert (findings["signed"].stage, findings["signed"].kind) == (0, 3)


def test_the_signing_program_sets_an_expiry_and_reports_failure(host, pe32):
    path = host.wine.drive_c / "package.exe"
    path.write_bytes(pe32)
    sign_with_tool(host, path, "--kind", "2", "--expires", "2001-1-1")
    finding = check(host, {"expired": path.read_bytes()})["expired"]
    assert (finding.status, finding.kind) == (EXPIRED, 2)

    path.write_bytes(b"no program" * 10)
    failure = host.wine.start(SIGN_TOOL, r"C:\package.exe", host.wine.windows_path(KEYS / "key1.private"))
    assert failure.wait() == 1 and "不是一个有效的PE文件(APP:1)" in failure.output()


def test_a_deployments_keys_replace_the_development_keys(tmp_path):
    run(ROOT / "tools/make_keys.py", tmp_path / "own")
    script = f"include({ROOT}/base/signing_keys.cmake)\nwrite_public_keys_header(keys.h)\n"
    (tmp_path / "embed.cmake").write_text(script)
    embed = ("cmake", f"-DSIGNING_KEYS_DIR={tmp_path / 'own'}", "-P", "embed.cmake")

    run(*embed, cwd=tmp_path)
    header = (tmp_path / "keys.h").read_text()
    for number in range(1, 5):
        modulus = (tmp_path / f"own/key{number}.public").read_bytes()[2:130]
        assert "".join(f"0x{byte:02x}," for byte in modulus) in header

    (tmp_path / "own/key3.private").replace(tmp_path / "own/key3.public")
    with pytest.raises(RuntimeError, match="258-byte"):
        run(*embed, cwd=tmp_path)
