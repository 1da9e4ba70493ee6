"""The maker's servers with sample products on them, and a user's machine that runs the installer against them.

A test folder that uses it says `tests_need(DirEder sample_package)` in its CMakeLists.txt.

    deployment = Deployment(lab)
    deployment.add_product("Alpha", SetupParam="/quiet")
    machine = Machine(lab.add_host("pc"))
    assert machine.start("/S /FROM:test").wait() == EXIT_NORMAL
    assert [run.name for run in machine.runs()] == ["Alpha"] and deployment.statuses() == [24, 6, 12]
"""

import contextlib
import hashlib
import random
import re
import shutil
import struct
import tempfile
from collections import namedtuple
from dataclasses import dataclass
from pathlib import Path

from .paths import BUILD
from .process import run, wait_until
from .scripted_http import Reply, ScriptedHttp
from .signing import sign
from .torrent import META_HOST, Package

INSTALLER = BUILD / "DirEder.exe"
SAMPLE_PROGRAM = BUILD / "tests/sample/sample_package.exe"
# The file version of the sample program, and so of every product that a sample package has installed.
SAMPLE_VERSION = "9.0.0.0"
SAMPLE_KEY = r"SOFTWARE\Samples"

CONFIG_HOST, DOWNLOAD_HOST, STATS_HOST = "config.orvane.test", "download.orvane.test", "stats.orvane.test"
MAIN_SECTION = "DirEderaller"
FIXED, OPTIONAL, EXTRA, CANDIDATES = "FixedProduct", "OptionalProduct", "OptionalProductEx", "ZoProduct"
# As Linux sees them: -1 arrives as 255.
EXIT_NORMAL, EXIT_START_UP_FAILED, EXIT_ABORTED = 2, 255, 0

Run = namedtuple("Run", "name image parameters")


def sample_package(name, installs=True, hangs=False, exit_code=0, payload=0, signed=True, **signing):
    """The bytes of a package that records each of its runs (`Machine.runs`).

    Given "/D=folder" it waits for `Machine.release` if it `hangs`, and if it `installs` it then copies itself to
    folder\\NAME.exe and registers the folder. `payload` is a number of random bytes to make it larger. The other
    arguments are those of `sign`, such as key=2 for a signature that is not the maker's.
    """
    behaviour = f"\nSAMPLE PACKAGE\t{name}\t{int(installs)}\t{int(hangs)}\t{exit_code}\n".encode()
    image = SAMPLE_PROGRAM.read_bytes() + random.Random(name).randbytes(payload) + behaviour
    return sign(image, **signing) if signed else image


def bitmap(width, height, color=(40, 120, 210)):
    """A BMP file of one RGB colour."""
    row = (bytes(reversed(color)) * width).ljust((3 * width + 3) // 4 * 4, b"\0")
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(row) * height, 0, 0, 0, 0)
    return b"BM" + struct.pack("<I4xI", 54 + len(row) * height, 54) + header + row * height


def ini_file(sections):
    """{section: {key: value}} in code page 936. Keys whose value is None are left out."""
    lines = []
    for section, values in sections.items():
        lines += [f"[{section}]", *(f"{key}={value}" for key, value in values.items() if value is not None)]
    return "\r\n".join(lines + [""]).encode("gbk")


def write_files(folder, files):
    for name, content in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(content)


def cabinet(files):
    """A compressed cabinet of {relative path: bytes}, made by gcab."""
    with tempfile.TemporaryDirectory() as work:
        write_files(Path(work) / "files", files)
        run("gcab", "--create", "--zip", "../setup.cab", *files, cwd=Path(work) / "files")
        return (Path(work) / "setup.cab").read_bytes()


@dataclass
class Product:
    section: str
    package: Package
    keys: dict  # its section of setup.ini

    @property
    def path(self):
        """The route of its package on the download server."""
        return f"/{self.package.name}"


class Deployment:
    """One host that is the configuration, download, meta and statistics server.

    `sections` (with `main` and `lists` as short cuts) and `files` make up the cabinet, and may be changed until the
    installer asks for it. To play an awkward server, replace a route of `server`.
    """

    def __init__(self, lab, **main_keys):
        self.host = lab.add_host("deployment", CONFIG_HOST, DOWNLOAD_HOST, STATS_HOST, META_HOST)
        self.main = {"Title": "Orvane企业版安装程序", **main_keys}
        self.lists = {}
        self.sections = {MAIN_SECTION: self.main, "Product32": self.lists}
        self.files = {}
        self.server = ScriptedHttp(self.host, {"/instcomp.htm": Reply(b"ok"), "/dimana.htm": Reply(b"ok")})
        self.server.routes["/setup.cab"] = lambda request: Reply(cabinet(self.cabinet_files()))

    def cabinet_files(self):
        return {"setup.ini": ini_file(self.sections), **self.files}

    def add_product(self, section, listed=FIXED, content=None, peers=False, **keys):
        """Offers a package, by default `sample_package(section)`. `keys` add to or replace those of its section.

        With `peers` the product gets a file id and the meta server its torrent.
        """
        package = Package(sample_package(section) if content is None else content, f"{section}.exe")
        product = Product(section, package, {
            "Name": section,
            "Version": SAMPLE_VERSION,
            "TargetDir": section,
            "Fid": section,
            "Urls": f"http://{DOWNLOAD_HOST}/{package.name}",
            "MD5FileID": hashlib.md5(package.content).hexdigest(),
            "pdown": f"pdown://{package.size}|{package.file_id}|{package.name}" if peers else None,
            "RegAppPath": f"HKEY_LOCAL_MACHINE|{SAMPLE_KEY}|{section}",
            "RegAppEntry": package.name,
            **keys,
        })
        self.sections[section] = product.keys
        self.lists[listed] = ",".join(filter(None, [self.lists.get(listed), section]))
        self.server.routes[product.path] = Reply(package.content)
        if peers:
            self.server.routes[package.torrent_path] = Reply(package.torrent)
        return product

    def set_page(self, name, **keys):
        """Gives a page ("SelectProduct", "Selectdetailpath", "SelectTGPage", "Install", "Complete") its section."""
        self.main["WizardPage"] = ",".join(filter(None, [self.main.get("WizardPage"), name]))
        self.sections[name] = keys

    def steps(self):
        """The requests of the step statistics, oldest first."""
        return self.server.requests_for("/instcomp.htm")

    def statuses(self):
        return [int(request.query["status"]) for request in self.steps()]

    def wait_for_status(self, status, timeout=120):
        """Returns the query of the first request with this status."""
        wait_until(lambda: status in self.statuses(), f"status {status}", timeout)
        return self.steps()[self.statuses().index(status)].query

    def download_reports(self):
        return self.server.requests_for("/dimana.htm")


class Machine:
    """A user's computer with the installer in a folder of its drive C:, into which the packages are downloaded too."""

    def __init__(self, host, folder="Downloads", program=INSTALLER):
        self.host = host
        self.wine = host.wine
        self.folder = self.wine.drive_c / folder
        self.folder.mkdir(parents=True, exist_ok=True)
        self.program = Path(shutil.copy(program, self.folder / INSTALLER.name))
        self._records = self.wine.drive_c / "sample-runs"
        host.lab.watch(self.folder, "ViziVozizoViv/*.log", "gbk")

    def start(self, switches="", **options):
        """Starts the installer and returns its `Process`. The switches reach it as written, without added quotes."""
        return self.wine.start(self.wine.windows_path(self.program), *switches.split(), **options)

    def runs(self):
        """Every run of a sample package or an installed sample product, oldest first."""
        record = self._records / "runs.txt"
        lines = record.read_text().split("\n")[:-1] if record.exists() else []
        rows = (line.split("\t") for line in lines)
        return [Run(name, image, re.sub(r'^("[^"]*"|\S+) ?', "", command)) for name, image, command in rows]

    def wait_for_run(self, name, timeout=120):
        return wait_until(lambda: [run for run in self.runs() if run.name == name], f"a run of {name}", timeout)[0]

    def release(self, name):
        """Lets a package that hangs go on."""
        write_files(self._records, {f"{name}.release": b""})

    def install_folder(self, section):
        """Where a product goes unless the user chooses another folder."""
        return self.wine.drive_c / "Program Files" / "Nuv" / section

    def put_installed(self, section, content=None):
        """Makes the machine look as if the product's sample package had been run."""
        folder = self.install_folder(section)
        write_files(folder, {f"{section}.exe": sample_package(section) if content is None else content})
        self.wine.set_registry(rf"HKLM\{SAMPLE_KEY}", {section: self.wine.windows_path(folder)})

    def put_package(self, product):
        """Leaves a product's package where the installer would download it to."""
        write_files(self.folder, {product.package.name: product.package.content})

    def put_local_config(self, deployment):
        """Puts the cabinet's files beside the installer, where it looks when the cabinet cannot be had."""
        write_files(self.folder / "cab", deployment.cabinet_files())

    def temp_files(self):
        return sorted(path.name for path in self.wine.temp.iterdir())

    def is_running(self, executable):
        """Whether a Windows program with this file name runs on the machine."""
        for process_id in self.host.process_ids():
            with contextlib.suppress(OSError):
                if f"\\{executable}\0".encode() in Path(f"/proc/{process_id}/cmdline").read_bytes():
                    return True
        return False
