"""A host's Windows: a throw-away overlay of one shared Wine prefix, in Simplified Chinese."""

import fcntl
import os
import shutil
import tempfile
from pathlib import Path, PureWindowsPath

from .paths import cache
from .process import Process, run, wait_until

# Part of the cached prefix's name: raise it when the prefix must be made anew.
PREFIX_REVISION = 1
SERVICE_DISABLED = 4


def _environment(prefix, architecture):
    return {
        "PATH": os.environ["PATH"],
        "HOME": str(prefix),
        "USER": "tester",
        "WINEPREFIX": str(prefix),
        "WINEARCH": architecture,
        "WINEDEBUG": os.environ.get("WINEDEBUG", "-all"),
        "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=",
        "LOCPATH": str(cache() / "locale"),
        "LANG": "zh_CN.UTF-8",
    }


def _registry_file(keys):
    def quoted(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'

    def encoded(value):
        if value is None:
            return "-"
        if isinstance(value, int):
            return f"dword:{value & 0xFFFFFFFF:08x}"
        return "hex:" + value.hex(",") if isinstance(value, bytes) else quoted(value)

    lines = ["Windows Registry Editor Version 5.00"]
    for key, values in keys.items():
        lines += ["", "[" + key.replace("HKLM", "HKEY_LOCAL_MACHINE").replace("HKCU", "HKEY_CURRENT_USER") + "]"]
        lines += [f"{quoted(name) if name else '@'}={encoded(value)}" for name, value in values.items()]
    return "\r\n".join(lines + [""]).encode("utf-16")


def _make_prefix(prefix, architecture):
    locale = cache() / "locale" / "zh_CN.UTF-8"
    if not locale.exists():
        locale.parent.mkdir(exist_ok=True)
        run("localedef", "-i", "zh_CN", "-f", "UTF-8", locale)
    shutil.rmtree(prefix, ignore_errors=True)
    prefix.mkdir()
    fonts = {face: "WenQuanYi Micro Hei" for face in ("宋体", "SimSun", "微软雅黑")}
    settings = {
        r"HKCU\Software\Wine\Fonts\Replacements": fonts,
        r"HKCU\Software\Wine\WineDbg": {"ShowCrashDialog": 0},
        # Without a display, windows still work; nobody sees them.
        r"HKCU\Software\Wine\Drivers": {"Graphics": "x11,null"},
    }
    # Every host would spend seconds starting these.
    for service in ("winebus", "winehid", "wineusb", "PlugPlay", "Eventlog", "NDIS"):
        settings[rf"HKLM\System\CurrentControlSet\Services\{service}"] = {"Start": SERVICE_DISABLED}
    with tempfile.TemporaryDirectory() as work:
        (Path(work) / "settings.reg").write_bytes(_registry_file(settings))
        script = "wine wineboot --init && wine reg import settings.reg && wineserver -w"
        environment = _environment(prefix, architecture)
        Process(["sh", "-c", script], Path(work) / "wineboot.log", env=environment, cwd=work).check(timeout=300)
    (prefix / ".update-timestamp").write_text("disable\n")
    # Debian's Wine notes its socket folder here; every overlay must choose its own.
    (prefix / "wineserver").unlink(missing_ok=True)


def _shared_prefix(architecture):
    version = run("dpkg-query", "-W", "-f", "${Version}", "wine")
    prefix = cache() / f"prefix-{architecture}-{version}-{PREFIX_REVISION}"
    with open(cache() / "prefix.lock", "w") as lock:
        if not (prefix / "complete").exists():
            fcntl.flock(lock, fcntl.LOCK_EX)
        if not (prefix / "complete").exists():
            _make_prefix(prefix, architecture)
            (prefix / "complete").touch()
    return prefix


class Wine:
    """Runs Windows programs on a host. Put a display into `environment` before the first one starts."""

    def __init__(self, host, architecture="win32"):
        self.host = host
        self.prefix = host.folder / "prefix"
        self.drive_c = self.prefix / "drive_c"
        upper, work, runtime = (host.folder / name for name in ("upper", "work", "runtime"))
        for folder in (self.prefix, upper, work, runtime):
            folder.mkdir(mode=0o700)
        layers = f"lowerdir={_shared_prefix(architecture)},upperdir={upper},workdir={work}"
        run("mount", "-t", "overlay", "overlay", "-o", layers, self.prefix)
        self.environment = _environment(self.prefix, architecture) | {"TMPDIR": str(runtime)}
        self.temp = next(self.drive_c.glob("users/*/Temp"))
        self._server = None

    def _start_server(self):
        # The wineserver does the socket work, so it must live in the host's network.
        if not (self._server and self._server.running()):
            self._server = self.host.start("wineserver", "--foreground", "--persistent", env=self.environment)
            wait_until(lambda: "socket" in self.host.run("ss", "-Hlx"), "the wineserver")

    def boot(self):
        """Brings Windows up now; otherwise the first program has to wait for that."""
        self.run("hostname")

    def start(self, program, *arguments, environment=None, **options):
        """Starts a Windows program and returns its `Process`."""
        self._start_server()
        environment = self.environment | (environment or {})
        return self.host.start("wine", program, *arguments, name=Path(program).name, env=environment, **options)

    def run(self, program, *arguments, timeout=120, **options):
        """Runs a Windows program that must succeed and returns its output."""
        return self.start(program, *arguments, **options).check(timeout)

    def set_registry(self, key, values):
        """Writes values under a key such as r"HKLM\\SOFTWARE\\X": a str, an int, bytes, or None to delete."""
        file = self.host.folder / "values.reg"
        file.write_bytes(_registry_file({key: values}))
        self.run("reg", "import", self.windows_path(file))

    def windows_path(self, path):
        path = Path(path)
        if path.is_relative_to(self.drive_c):
            return str(PureWindowsPath("C:/", path.relative_to(self.drive_c)))
        return str(PureWindowsPath(f"Z:{path}"))

    def linux_path(self, path):
        drive, *parts = PureWindowsPath(path).parts
        return (self.drive_c if drive.upper() == "C:\\" else Path("/")).joinpath(*parts)
