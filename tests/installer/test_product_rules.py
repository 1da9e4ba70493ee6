"""Which products are offered on a machine that has some of them installed."""

from lab import BUILD
from lab.deployment import CANDIDATES, EXTRA, FIXED, OPTIONAL, SAMPLE_KEY, ini_file, sample_package, write_files
from lab.wine import Wine

PROBE = BUILD / "tests/installer/config_probe.exe"
ANTIVIRUS = "0:Pellix::1"

# The list, the keys of the product "P", and what becomes of it: list, name, installed version, tick. The sample
# program's version is 9.0.0.0.
CASES = [
    (OPTIONAL, {"Version": "10.0.0.0"}, "0:P:9.0.0.0:1"),
    (OPTIONAL, {"Version": "9.0.0.0"}, None),
    (OPTIONAL, {"Version": "8.99.0.0"}, None),
    (FIXED, {"Version": "9.0.0.0"}, "1:P:9.0.0.0:0"),
    (FIXED, {"Version": "9.0.0.1"}, "1:P:9.0.0.0:1"),
    (FIXED, {"RegAppEntry": "expired.exe"}, "1:P:9.0.0.0:0"),
    (FIXED, {"RegAppEntry": "good.exe, unsigned.exe,"}, "1:P:9.0.0.0:0"),
    (FIXED, {"RegVersionFile": "missing.dll"}, "1:P:9.0.0.0:0"),
    (OPTIONAL, {"RegAppEntry": "forged.exe"}, "0:P:0.0.0.0:1"),
    (OPTIONAL, {"RegAppEntry": "unsigned.exe", "RegVersionFile": "good.exe"}, "0:P:0.0.0.0:1"),
    (OPTIONAL, {"RegVersionFile": "forged.exe"}, "0:P:0.0.0.0:1"),
    (OPTIONAL, {"RegAppEntry": "good.exe,missing.dll"}, "0:P:0.0.0.0:1"),
    (OPTIONAL, {"RegAppEntry": "missing.exe"}, "0:P::1"),
    (OPTIONAL, {"RegAppPath": f"HKEY_LOCAL_MACHINE|{SAMPLE_KEY}|Number"}, "0:P::1"),
    (OPTIONAL, {"RegAppPath": f"HKLM|{SAMPLE_KEY}|Folder"}, "0:P::1"),
    (FIXED, {"RegAppPath": f"anything| {SAMPLE_KEY} | OfUser"}, "1:P:9.0.0.0:0"),
    (EXTRA, {}, "2:P:9.0.0.0:0"),
]


def product(**keys):
    place = f"HKEY_LOCAL_MACHINE|{SAMPLE_KEY}|Folder"
    return dict(Urls="http://host/p", Version="9.0", Checked=1, RegAppPath=place, RegAppEntry="good.exe") | keys


def read_lists(wine, configurations):
    """For each configuration, its products and whether the extra offer stands."""
    files = {f"setup{number}.ini": ini_file(sections) for number, sections in enumerate(configurations)}
    write_files(wine.drive_c, files)
    lines = wine.run(PROBE, "lists", *(f"C:\\{name}" for name in files)).splitlines()
    return [(set(line.split()[:-1]), line.endswith("extra=1")) for line in lines]


def test_installed_products_are_judged_by_signature_and_version(lab):
    wine = lab.add_host("pc").wine
    write_files(wine.drive_c / "installed", {
        "good.exe": sample_package("good"),
        "expired.exe": sample_package("expired", expires=1e9),
        "forged.exe": sample_package("forged", key=2),
        "unsigned.exe": sample_package("unsigned", signed=False),
    })
    wine.set_registry(rf"HKLM\{SAMPLE_KEY}", {"Folder": r"C:\installed", "Number": 5})
    wine.set_registry(rf"HKCU\{SAMPLE_KEY}", {"OfUser": r"C:\installed"})

    configurations = [{"Product32": {listed: "P"}, "P": product(**keys)} for listed, keys, _ in CASES]
    expected = [({ANTIVIRUS, result} - {None}, False) for _, _, result in CASES]
    # Of the candidates, one that is properly installed is passed over; a broken one is taken and ends the extra offer.
    sections = {"Good": product(), "Broken": product(RegAppEntry="forged.exe"), "New": product(RegAppEntry=None)}
    sections["Offer"] = sections["New"]
    for candidates, result, offer_stands in [
        ("Good,New", "1:New::1", True),
        ("Good,Broken,New", "1:Broken:0.0.0.0:1", False),
    ]:
        configurations.append({"Product32": {CANDIDATES: candidates, EXTRA: "Offer"}, **sections})
        expected.append(({result, "2:Offer::1"}, offer_stands))

    assert read_lists(wine, configurations) == expected


def test_the_antivirus_is_offered_until_a_genuine_one_is_installed(lab):
    wine = lab.add_host("pc").wine
    current_version = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion"
    write_files(wine.drive_c, {"good/Pellix.exe": sample_package("a"), "forged/Pellix.exe": sample_package("a", key=2)})
    wine.set_registry(rf"{current_version}\Uninstall\Pellix", {"InstallLocation": r"C:\good"})
    assert read_lists(wine, [{}]) == [(set(), False)]
    wine.set_registry(rf"{current_version}\App Paths\Pellix.exe", {"Path": r"C:\forged"})
    assert read_lists(wine, [{}]) == [({ANTIVIRUS}, False)]


def test_64_bit_windows_gets_its_own_list(lab):
    host = lab.add_host("pc")
    host.wine = Wine(host, "win64")
    sections = {"Product32": {FIXED: "Narrow"}, "Product64": {FIXED: "Wide"}, "Narrow": product(), "Wide": product()}
    assert read_lists(host.wine, [sections]) == [({"1:Wide::1", ANTIVIRUS}, False)]
