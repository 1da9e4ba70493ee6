"""A user in front of the wizard: looks at its windows and works them with the real mouse and keyboard.

A test folder that uses it says `tests_need(ui_probe)` in its CMakeLists.txt.

    wizard = Wizard(machine.host)  # before the host's first Windows program
    installer = machine.start()
    wizard.wait_for_page(Page.PRODUCTS)
    wizard.click(Id.QUICK_INSTALL)
"""

import json
import re
import subprocess
from dataclasses import dataclass
from enum import IntEnum

from .display import Display
from .paths import BUILD
from .process import wait_until

PROBE = BUILD / "tests/lab/ui_probe.exe"
MAIN_WINDOW, DIALOG, TRAY_ICON = "DirEderallMain", "#32770", "__winex11_tray_icon"
WS_MINIMIZE, WS_DISABLED, WS_VSCROLL, WS_HSCROLL = 0x20000000, 0x08000000, 0x00200000, 0x00100000
WM_QUERYENDSESSION, BM_GETCHECK, PBM_GETPOS = 0x0011, 0x00F0, 0x0408
WHEEL_DOWN = 5


class Page(IntEnum):
    PRODUCTS = 101
    FOLDERS = 114
    EXTRA_OFFER = 116
    INSTALL = 121
    RESULTS = 124


class Id(IntEnum):
    """Control ids. Those of a product's row are the first of a range: add the product's index."""

    OK = 1
    CANCEL = 2
    PRODUCT_LIST = 102
    BACK = 104
    QUICK_INSTALL = 105
    NEXT = 106
    MINIMIZE = 108
    NOTHING_TO_INSTALL = 109
    LICENSE = 111
    CUSTOM_INSTALL = 113
    FOLDER_LIST = 115
    EXTRA_OFFER = 117
    PROGRESS = 123
    REBOOT = 126
    RESULT_LIST = 130
    FINISH = 133
    CANCEL_INSTALL = 1004
    CONTINUE_INSTALL = 1005
    CONFIG_PROGRESS = 1007
    PRODUCT_BOX = 10000
    OPTIONAL_BROWSE = 10000
    FIXED_BROWSE = 10200
    FOLDER_PAGE_BOX = 10300
    FIXED_FOLDER = 10400
    RUN_BOX = 10600
    OPTIONAL_FOLDER = 10700


@dataclass
class Window:
    """A window as it was at one moment."""

    handle: int
    parent: "Window | None"
    id: int
    kind: str
    text: str
    style: int
    focused: bool
    area: list  # the client area on the screen: left, top, right, bottom
    x_window: int

    @property
    def top(self):
        return self.parent.top if self.parent else self

    @property
    def enabled(self):
        return not self.style & WS_DISABLED


class Wizard:
    """Gives a host a screen and watches the installer's windows on it. What acts waits until a user could."""

    def __init__(self, host):
        self.host = host
        self.display = Display(host)
        self._probe = host.wine.start(PROBE, stdin=subprocess.PIPE, stdout=subprocess.PIPE).popen

    def _ask(self, request):
        self._probe.stdin.write(request.encode() + b"\n")
        self._probe.stdin.flush()
        return json.loads(self._probe.stdout.readline())

    def send(self, window, message, wparam=0, lparam=0):
        return self._ask(f"send {window.handle} {message} {wparam} {lparam}")

    def windows(self):
        """The visible windows and controls; top-level windows from front to back."""
        found = {}
        for fields in self._ask("windows"):
            found[fields["handle"]] = Window(**fields | {"parent": found.get(fields["parent"])})
        return list(found.values())

    def find(self, **wanted):
        """The first visible window with these values, or None."""
        matches = (w for w in self.windows() if all(getattr(w, name) == value for name, value in wanted.items()))
        return next(matches, None)

    def main_window(self):
        return self.find(kind=MAIN_WINDOW)

    def page(self):
        """The `Page` on the screen, or None."""
        pages = (Page(w.id) for w in self.windows() if w.parent and w.parent.kind == MAIN_WINDOW)
        return next(pages, None)

    def wait_for_page(self, page, timeout=120):
        wait_until(lambda: self.page() == page, f"the page {page.name}", timeout)

    def control(self, control_id):
        """The visible control of the installer's window that takes input now, or None."""
        for window in self.windows():
            if window.id == control_id and window.top.kind in (MAIN_WINDOW, DIALOG) and window.top.enabled:
                return window
        return None

    def wait_for_control(self, control_id):
        return wait_until(lambda: self.control(control_id), f"control {control_id}")

    def is_checked(self, control_id):
        return self.send(self.wait_for_control(control_id), BM_GETCHECK) == 1

    def progress(self, bar_id=Id.PROGRESS):
        return self.send(self.wait_for_control(bar_id), PBM_GETPOS)

    def dialog_texts(self):
        """The caption and the texts of the dialog or message box in front; empty without one."""
        return [w.text for w in self.windows() if w.top.kind == DIALOG and w.top.enabled and w.text]

    def wait_for_dialog(self, text, timeout=60):
        """Waits for a dialog with a text that contains `text`, and returns that text."""
        shown = wait_until(lambda: [t for t in self.dialog_texts() if text in t], f"a dialog with {text}", timeout)
        return shown[0]

    def dismiss_message(self, text, timeout=60):
        """Waits for a message box, and closes it."""
        self.wait_for_dialog(text, timeout)
        self.press("Return")
        wait_until(lambda: not any(text in shown for shown in self.dialog_texts()), "the message box to close")

    def _frame(self, top):
        """The X window that frames a top-level window; None until that is on the screen where Windows believes it."""
        try:
            report = self.host.run("xwininfo", "-stats", "-children", "-id", top.x_window or -1,
                                   env=self.display.environment)
        except RuntimeError:
            return None
        corner = [int(number) for number in re.findall(r"Absolute upper-left [XY]: +(-?\d+)", report)]
        if "IsViewable" not in report or corner != top.area[:2]:
            return None
        parent, is_root = re.search(r"Parent window id: (\w+)( \(the root)?", report).groups()
        return top.x_window if is_root else int(parent, 16)

    def point_at(self, find, what, offset=None):
        """Moves the pointer onto the window that `find()` gives: to its middle, or to an offset from its corner."""

        def arrived():
            window = find()
            frame = window and self._frame(window.top)
            if not frame:
                return False
            left, top, right, bottom = window.area
            x, y = offset or ((right - left) // 2, (bottom - top) // 2)
            location = self.display.xdotool("mousemove", left + x, top + y, "getmouselocation")
            return bool({f"window:{frame}", f"window:{window.top.x_window}"} & set(location.split()))

        wait_until(arrived, f"{what} to be under the pointer")

    def click(self, control_id):
        self.point_at(lambda: self.control(control_id), f"control {control_id}")
        self.display.xdotool("click", 1)

    def click_license_link(self):
        """The link is no control: the page draws it to the right of the licence box."""
        left, _, right, _ = self.wait_for_control(Id.LICENSE).area
        self.point_at(lambda: self.control(Id.LICENSE), "the licence link", offset=(right - left + 20, 7))
        self.display.xdotool("click", 1)

    def set_checked(self, control_id, checked):
        if self.is_checked(control_id) != checked:
            self.click(control_id)
            wait_until(lambda: self.is_checked(control_id) == checked, f"check box {control_id} to change")

    def scroll_down(self, list_id, notches):
        self.point_at(lambda: self.control(list_id), f"list {list_id}", offset=(5, 5))
        self.display.xdotool("click", "--repeat", notches, "--delay", 10, WHEEL_DOWN)

    def _wait_for_keyboard(self):
        def has_keyboard():
            focus = self.find(focused=True)
            x_focus = self.display.xdotool("getwindowfocus", "-f")
            return focus and focus.top.enabled and int(x_focus) == focus.top.x_window

        wait_until(has_keyboard, "a window to have the keyboard")

    def press(self, *keys):
        self._wait_for_keyboard()
        self.display.press(*keys)

    def replace_text(self, control_id, text):
        """Types over what an edit holds."""
        self.click(control_id)
        wait_until(lambda: self.wait_for_control(control_id).focused, f"edit {control_id} to have the focus")
        self.press("End", "shift+Home", "BackSpace")
        self.display.type(text)
        wait_until(lambda: self.wait_for_control(control_id).text == text, f"edit {control_id} to hold {text}")

    def restore(self):
        """Waits for the main window to be minimised, and brings it back as a task bar would."""

        def minimised():
            window = self.main_window()
            if not window or not window.x_window or not window.style & WS_MINIMIZE:
                return None
            state = self.host.run("xprop", "-id", window.x_window, "WM_STATE", env=self.display.environment)
            return window if "Iconic" in state else None

        self.display.xdotool("windowactivate", wait_until(minimised, "a minimised window").x_window)
        wait_until(lambda: not self.main_window().style & WS_MINIMIZE, "the window to be restored")

    def has_tray_icon(self):
        """Without a desktop's own notification area, Wine shows a small one for as long as there is an icon."""
        return bool(self.find(kind=TRAY_ICON))

    def click_tray_icon(self):
        self.point_at(lambda: self.find(kind=TRAY_ICON), "the tray icon", offset=(8, 6))
        self.display.xdotool("click", 1)

    def quick_install(self):
        self.wait_for_page(Page.PRODUCTS)
        self.click(Id.QUICK_INSTALL)

    def finish(self, timeout=120):
        """Waits for the results and leaves them with their button."""
        self.wait_for_page(Page.RESULTS, timeout)
        self.click(Id.FINISH)

    def log_off(self):
        """Tells the installer that the session ends, and returns whether it agrees."""
        return self.send(self.main_window(), WM_QUERYENDSESSION) == 1
