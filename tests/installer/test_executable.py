"""What the built file is: one small GUI executable for Windows XP SP3 and later that asks for administrator rights."""

import re
from pathlib import Path

import pytest

from lab import BUILD
from lab.deployment import INSTALLER
from lab.process import run

LIBRARY = BUILD / "installer/downloadlib/Vezive.dll"


def headers(program):
    return run("i686-w64-mingw32-objdump", "--private-headers", program)


def imports(program):
    tables = re.findall(r"DLL Name: (\S+)\n.*\n((?:.+\n)+)", headers(program))
    return {(dll.lower(), line.split()[2]) for dll, lines in tables for line in lines.splitlines()}


def exports_of_xp():
    text = re.sub(r"#.*", "", Path(__file__).with_name("xp_exports.txt").read_text())
    return {(dll, name) for dll, names in re.findall(r"\[(.+)\]([^\[]*)", text) for name in names.split()}


@pytest.mark.parametrize("program", [INSTALLER, LIBRARY], ids=lambda program: program.name)
def test_loads_on_windows_xp(program):
    assert ("kernel32.dll", "GetLastError") in imports(program)
    assert imports(program) - exports_of_xp() == set(), "if XP SP3 has these, add them to xp_exports.txt"
    fields = dict(re.findall(r"^(\w+Version)\s+(\d+)$", headers(program), re.MULTILINE))
    for part in ("OSystem", "Subsystem"):
        assert (int(fields[f"Major{part}Version"]), int(fields[f"Minor{part}Version"])) <= (5, 1)


def test_is_a_small_gui_program_that_asks_for_administrator_rights():
    assert "file format pei-i386" in headers(INSTALLER) and "(Windows GUI)" in headers(INSTALLER)
    assert INSTALLER.stat().st_size < 2 << 20
    resources = run("i686-w64-mingw32-windres", "--input-format=coff", "--output-format=rc", INSTALLER)
    assert re.findall(r'requestedExecutionLevel level=""(\w+)', resources) == ["requireAdministrator"]
    assert re.findall(r"^(\d+) .*RT_GROUP_ICON", resources, re.MULTILINE) == ["128", "202"]
