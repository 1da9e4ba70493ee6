"""A virtual screen with a window manager, a mouse and a keyboard."""

import os

from .process import wait_until


class Display:
    """Gives a host a screen. Make it before the host's first Windows program starts."""

    def __init__(self, host, size="1024x768"):
        self.host = host
        # Only the abstract socket, which lives in the host's network namespace, so every host can use one number.
        self.environment = {"DISPLAY": ":77", "PATH": os.environ["PATH"], "HOME": str(host.folder), "LANG": "C.UTF-8"}
        self.server = host.start(
            "Xvfb", ":77", "-screen", "0", f"{size}x24", "-nolisten", "unix", "-nolock", "-noreset", "-ac"
        )
        self._wait(self.server, lambda: "X77" in host.run("ss", "-Hlx"), "the X server")
        ready = host.folder / "window-manager-ready"
        self.window_manager = host.start("openbox", "--startup", f"touch {ready}", env=self.environment)
        self._wait(self.window_manager, ready.exists, "the window manager")
        host.wine.environment["DISPLAY"] = self.environment["DISPLAY"]

    def _wait(self, process, condition, what):
        wait_until(lambda: condition() or not process.running(), what)
        if not process.running():
            raise RuntimeError(f"{what} of {self.host.name} ended:\n{process.output()[-3000:]}")

    def alive(self):
        return self.server.running() and self.window_manager.running()

    def xdotool(self, *arguments):
        return self.host.run("xdotool", *arguments, env=self.environment)

    def click(self, x, y, button=1):
        self.xdotool("mousemove", x, y, "click", button)

    def press(self, *keys):
        self.xdotool("key", *keys)

    def type(self, text):
        self.xdotool("type", "--", text)

    def screenshot(self, file):
        self.host.run("import", "-window", "root", os.path.abspath(file), env=self.environment)
