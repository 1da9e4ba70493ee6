"""Whole installs with the real mouse and keyboard."""

import threading
import time

import pytest

from lab import wait_until
from lab.deployment import EXIT_NORMAL, EXTRA, OPTIONAL, sample_package
from lab.scripted_http import Reply
from lab.wizard import DIALOG, WS_HSCROLL, WS_MINIMIZE, WS_VSCROLL, Id, Page

CANCEL_QUESTION = "安装程序还未完成，您确定要取消安装？"
SEEDING_NOTICE = "程序已经安装完成"


def installs(machine):
    """What each package was told, by its name."""
    return {run.name: run.parameters.strip() for run in machine.runs() if "/D=" in run.parameters}


def add_stalling_product(deployment, section):
    """Its server never sends more than the start of the package."""
    product = deployment.add_product(section, content=sample_package(section, payload=1 << 20), P2PTimeup=600,
                                     HTTPTimeup=600)
    content = product.package.content

    def reply(request):
        at_start = not request.range or request.range[0] == 0
        return Reply(content, stall_after=100_000 if at_start else 0)

    deployment.server.routes[product.path] = reply
    return product


def pick_drive(wizard, drive):
    """Walks down the folder dialog's tree. Wine's edit beneath it only names what is selected."""

    def selected():
        return next(window.text for window in wizard.windows() if window.kind == "Edit" and window.top.kind == DIALOG)

    def step_down():
        before = selected()
        wizard.press("Down")
        wait_until(lambda: selected() != before, "the selection to move")

    wizard.point_at(lambda: wizard.find(kind="SysTreeView32"), "the tree's empty corner", offset=(300, 170))
    wizard.display.xdotool("click", 1)
    wait_until(lambda: wizard.find(kind="SysTreeView32").focused, "the tree to have the focus")
    while selected() != "我的电脑":
        step_down()
    wizard.press("Right")
    while drive not in selected():
        step_down()


def test_quick_install_through_the_tray_to_the_end_of_seeding(deployment, machine, wizard):
    deployment.add_product("Alpha", SetupParam="/quiet", RunParam="/first-run")
    deployment.add_product("Beta", content=sample_package("Beta", hangs=True), AutoRun=0)
    deployment.main["GermTime"] = seeding_seconds = 12
    installer = machine.start()

    wizard.wait_for_page(Page.PRODUCTS)
    assert wizard.main_window().text == deployment.main["Title"]
    wizard.set_checked(Id.LICENSE, False)
    wait_until(lambda: not wizard.control(Id.QUICK_INSTALL).enabled, "the install button to be disabled")
    assert not wizard.control(Id.CUSTOM_INSTALL).enabled
    # Had Enter been taken, the blank would find no licence box to tick.
    wizard.press("Return", "space")
    wait_until(lambda: wizard.is_checked(Id.LICENSE), "the licence to be accepted")
    wizard.press("Return")

    wizard.wait_for_page(Page.INSTALL)
    machine.wait_for_run("Beta")
    wait_until(lambda: wizard.progress() >= 90, "the downloads' share of the bar")
    wizard.click(Id.MINIMIZE)
    wait_until(lambda: wizard.has_tray_icon() and not wizard.main_window(), "the window to go to the tray")
    machine.release("Beta")
    deployment.wait_for_status(16)
    assert not wizard.main_window()
    wizard.click_tray_icon()

    wizard.wait_for_page(Page.RESULTS)
    wait_until(lambda: not wizard.has_tray_icon(), "the tray icon to go")
    assert [wizard.is_checked(Id.RUN_BOX + task) for task in (0, 1)] == [True, False]
    before_finish = time.monotonic()
    wizard.click(Id.FINISH)
    wait_until(lambda: wizard.has_tray_icon() and not wizard.main_window(), "seeding from the tray")
    assert installer.wait() == EXIT_NORMAL
    assert time.monotonic() - before_finish >= seeding_seconds
    assert not wizard.has_tray_icon()

    assert [(run.name, run.parameters.strip()) for run in machine.runs()] == [
        ("Alpha", r"/instopt=1 /quiet /S /D=C:\Program Files\Nuv\Alpha"),
        ("Beta", r"/instopt=1  /S /D=C:\Program Files\Nuv\Beta"),
        ("Alpha", "/first-run"),
    ]
    assert deployment.statuses() == [24, 6, 12, 39, 16]
    assert deployment.wait_for_status(16)["new"] == "1"


def test_custom_install_with_other_folders_and_ticks(deployment, machine, wizard):
    deployment.add_product("Alpha", AutoRun=0)
    for section in "Beta", "Gamma", "Delta", "Epsilon":
        deployment.add_product(section, OPTIONAL, Checked=int(section in ("Beta", "Gamma")), AutoRun=0)
    beta, gamma, antivirus = 0, 1, 4
    installer = machine.start()

    wizard.wait_for_page(Page.PRODUCTS)
    wizard.click(Id.CUSTOM_INSTALL)
    wizard.wait_for_page(Page.FOLDERS)
    assert wizard.control(Id.FOLDER_LIST).style & (WS_VSCROLL | WS_HSCROLL) == WS_VSCROLL
    assert not wizard.control(Id.OPTIONAL_FOLDER + antivirus)

    wizard.replace_text(Id.FIXED_FOLDER, "C:\\")
    wizard.click(Id.NEXT)
    wizard.dismiss_message("Alpha不能安装在根目录，请重新选择。")
    wizard.replace_text(Id.FIXED_FOLDER, r"c:\program files\nuv\BETA")
    wizard.click(Id.BACK)
    wizard.dismiss_message("组件的安装目录不能重复，请重新选择。")
    wizard.replace_text(Id.FIXED_FOLDER, r"C:\Apps\New folder")
    wizard.set_checked(Id.FOLDER_PAGE_BOX + gamma, False)
    wizard.click(Id.BACK)

    wizard.wait_for_page(Page.PRODUCTS)
    assert [wizard.is_checked(Id.PRODUCT_BOX + index) for index in (beta, gamma, antivirus)] == [True, False, True]
    assert not (machine.wine.drive_c / "Apps").exists()
    wizard.click(Id.CUSTOM_INSTALL)
    wizard.wait_for_page(Page.FOLDERS)
    last_box, list_bottom = Id.FOLDER_PAGE_BOX + antivirus, wizard.control(Id.FOLDER_LIST).area[3]
    wizard.scroll_down(Id.FOLDER_LIST, notches=20)
    # A list counts as hidden for the moment in which it moves its rows.
    wait_until(lambda: wizard.wait_for_control(last_box).area[3] == list_bottom - 21, "the list's end")
    wizard.set_checked(last_box, False)
    wizard.click(Id.NEXT)
    wizard.finish()

    assert installer.wait() == EXIT_NORMAL
    assert installs(machine) == {
        "Alpha": r"/instopt=0  /S /D=C:\Apps\New folder",
        "Beta": r"/S /D=C:\Program Files\Nuv\Beta",
    }
    assert deployment.statuses() == [24, 6, 7, 6, 7, 12, 16]


def test_browsing_to_a_drive_keeps_the_folder_and_tab_reaches_the_list(deployment, machine, wizard):
    deployment.add_product("Alpha")
    deployment.set_page("Selectdetailpath", ShowCancelButton=1)
    drive_d = machine.host.folder / "drive_d"
    drive_d.mkdir()
    (machine.wine.prefix / "dosdevices/d:").symlink_to(drive_d)
    installer = machine.start()

    wizard.wait_for_page(Page.PRODUCTS)
    wizard.click(Id.CUSTOM_INSTALL)
    wizard.wait_for_page(Page.FOLDERS)
    wizard.press("Tab")
    wait_until(lambda: wizard.control(Id.FIXED_FOLDER).focused, "Tab to reach the folder")
    wizard.press("Tab", "space")
    wizard.wait_for_dialog("请选择目录")
    pick_drive(wizard, "D:")
    wizard.click(Id.OK)
    wait_until(lambda: wizard.wait_for_control(Id.FIXED_FOLDER).text == r"D:\Program Files\Nuv\Alpha", "the new folder")
    wizard.click(Id.CANCEL)

    assert installer.wait() == EXIT_NORMAL
    assert not machine.runs() and not list(drive_d.iterdir())
    assert deployment.statuses() == [24, 6, 7, 8, 19]


@pytest.mark.parametrize("accepted", [True, False])
def test_extra_offer(deployment, machine, wizard, accepted):
    deployment.add_product("Alpha", AutoRun=0)
    deployment.add_product("Browser", EXTRA, Checked=int(not accepted), AutoRun=0)
    deployment.main["CheckBoxName"] = "安装浏览器"
    installer = machine.start()

    wizard.wait_for_page(Page.PRODUCTS)
    wizard.click(Id.CUSTOM_INSTALL)
    wizard.wait_for_page(Page.FOLDERS)
    wizard.press("Return")
    wizard.wait_for_page(Page.EXTRA_OFFER)
    wizard.click(Id.BACK)
    wizard.quick_install()
    wizard.wait_for_page(Page.EXTRA_OFFER)
    assert wizard.is_checked(Id.EXTRA_OFFER) != accepted
    wizard.set_checked(Id.EXTRA_OFFER, accepted)
    wizard.click(Id.NEXT)
    wizard.finish()

    assert installer.wait() == EXIT_NORMAL
    assert list(installs(machine)) == (["Alpha", "Browser"] if accepted else ["Alpha"])
    assert deployment.statuses() == [24, 6, 7, 9, 6, 9, *([] if accepted else [11]), 12, 16]


def test_cancel_continued_then_confirmed(deployment, machine, wizard):
    add_stalling_product(deployment, "Alpha")
    deployment.set_page("Install")
    installer = machine.start()
    wizard.quick_install()
    wait_until(wizard.progress, "the download to begin")

    wizard.click(Id.CANCEL)
    wizard.wait_for_dialog(CANCEL_QUESTION)
    wizard.click(Id.CONTINUE_INSTALL)
    deployment.wait_for_status(14)
    wizard.press("Escape")
    wizard.wait_for_dialog(CANCEL_QUESTION)
    wizard.press("Escape")
    wait_until(lambda: not wizard.dialog_texts(), "the question to close")
    wizard.press("alt+F4")
    wizard.wait_for_dialog(CANCEL_QUESTION)
    wizard.click(Id.CANCEL_INSTALL)

    assert installer.wait() == EXIT_NORMAL
    assert not machine.runs()
    assert deployment.statuses() == [24, 6, 12, 13, 14, 13, 14, 13, 15]
    figures = deployment.wait_for_status(15)
    assert (figures["appkey"], figures["install"]) == ("Alpha", "0") and 0 < int(figures["downlen"]) <= 100_000


def test_results_of_failed_packages_and_the_seeding_notice(deployment, machine, wizard):
    deployment.add_product("Corrupt", MD5FileID="0" * 32)
    deployment.add_product("Forged", content=sample_package("Forged", key=2))
    deployment.add_product("Sound", NeedReboot=1)
    deployment.add_product("Service", content=sample_package("Service", installs=False))
    deployment.main["GermTime"] = 1000
    installer = machine.start()
    wizard.quick_install()

    wizard.wait_for_page(Page.RESULTS)
    boxes = [(box.id, box.text) for box in wizard.windows() if box.parent and box.parent.id == Id.RESULT_LIST]
    assert boxes == [(Id.REBOOT, "重新启动计算机"), (Id.RUN_BOX + 2, "运行Sound")]
    wizard.set_checked(Id.REBOOT, True)
    wait_until(lambda: not wizard.control(Id.RUN_BOX + 2).enabled, "the reboot to disable the run box")
    wizard.set_checked(Id.REBOOT, False)
    wait_until(lambda: wizard.control(Id.RUN_BOX + 2).enabled, "the run box to be enabled again")
    wizard.click(Id.FINISH)

    wizard.click_tray_icon()
    assert "会在16分钟后" in wizard.wait_for_dialog(SEEDING_NOTICE)
    wait_until(lambda: not wizard.has_tray_icon(), "the tray icon to go")
    wizard.click(Id.OK)
    wizard.click_tray_icon()
    wizard.wait_for_dialog(SEEDING_NOTICE)
    wizard.click(Id.CANCEL)

    assert installer.wait() == EXIT_NORMAL
    assert [run.name for run in machine.runs()] == ["Sound", "Service"]
    assert [(int(step.query["status"]), step.query.get("appkey")) for step in deployment.steps()] == [
        (24, None), (6, None), (12, None), (21, "Corrupt"), (22, "Forged"), (38, "Service"), (17, None),
    ]


def test_nothing_is_seeded_when_everything_failed(deployment, machine, wizard):
    deployment.add_product("Corrupt", MD5FileID="0" * 32)
    deployment.main["GermTime"] = 1000
    installer = machine.start()
    wizard.quick_install()
    wizard.finish()
    assert installer.wait() == EXIT_NORMAL
    assert deployment.statuses() == [24, 6, 12, 21, 17]


def test_nothing_to_install_shows_even_a_skipped_page(deployment, machine, wizard, antivirus_installed):
    deployment.add_product("Alpha")
    deployment.set_page("SelectProduct", PageState="Hide", AllProductInstalledPrompt="都已是最新版")
    machine.put_installed("Alpha")
    installer = machine.start()

    wizard.wait_for_page(Page.PRODUCTS)
    assert [window.text for window in wizard.windows() if window.parent and window.parent.parent] == ["完成"]
    wizard.click(Id.NOTHING_TO_INSTALL)

    assert installer.wait() == EXIT_NORMAL
    assert not machine.runs()
    assert deployment.statuses() == [24, 18] and deployment.wait_for_status(18)["new"] == "3"


@pytest.mark.parametrize("question_open", [False, True])
def test_logoff_in_the_middle_of_a_download(deployment, machine, wizard, question_open):
    deployment.add_product("Running", content=sample_package("Running", hangs=True))
    stalled = add_stalling_product(deployment, "Stalled")
    installer = machine.start()
    wizard.quick_install()
    machine.wait_for_run("Running")
    wait_until(lambda: deployment.server.requests_for(stalled.path) and wizard.progress() > 45, "the second download")
    if question_open:
        wizard.press("Escape")
        wizard.wait_for_dialog(CANCEL_QUESTION)

    assert wizard.log_off()

    # Windows may end the process at any moment from here on.
    assert not [name for name in machine.temp_files() if name.endswith(".dll")]
    assert deployment.statuses() == [24, 6, 12, *([13] if question_open else [])]
    wait_until(lambda: not machine.is_running("Running.exe"), "the running package to be ended")
    assert installer.wait() == EXIT_NORMAL
    assert list(installs(machine)) == ["Running"]


def test_skipped_and_minimised_pages_start_in_the_tray(deployment, machine, wizard):
    deployment.add_product("Alpha", content=sample_package("Alpha", hangs=True), AutoRun=0)
    deployment.add_product("Browser", EXTRA, Checked=1, AutoRun=0)
    for page in "SelectProduct", "Selectdetailpath", "SelectTGPage", "Install":
        deployment.set_page(page, PageState="Hide")
    installer = machine.start()

    machine.wait_for_run("Browser")
    assert wizard.has_tray_icon() and not wizard.main_window()
    wizard.click_tray_icon()
    wizard.wait_for_page(Page.INSTALL)
    machine.release("Alpha")
    wizard.finish()

    assert installer.wait() == EXIT_NORMAL
    assert list(installs(machine)) == ["Alpha", "Browser"]
    assert deployment.statuses() == [24, 16]


def test_minimised_first_page_can_be_restored_and_links_to_the_licence(deployment, machine, wizard):
    deployment.add_product("Alpha")
    deployment.set_page("SelectProduct", PageState="Minimized")
    deployment.main["LicenseURL"] = "http://www.orvane.test/EULA"
    browser = machine.wine.drive_c / "browser.exe"
    browser.write_bytes(sample_package("Browser"))
    machine.wine.set_registry(r"HKLM\SOFTWARE\Classes\http\shell\open\command", {"": r"C:\browser.exe %1"})
    installer = machine.start()

    wizard.restore()
    wizard.click_license_link()
    assert machine.wait_for_run("Browser").parameters == "http://www.orvane.test/eula"
    wizard.press("Escape")

    assert installer.wait() == EXIT_NORMAL
    assert deployment.statuses() == [24, 23]


def test_refused_skip_shows_the_page_and_finish_can_reboot(deployment, machine, wizard, antivirus_installed):
    deployment.add_product("Alpha", OPTIONAL, NeedReboot=1)
    deployment.set_page("SelectProduct", PageState="Hide")
    deployment.main["GermTime"] = 1000
    installer = machine.start()

    wizard.dismiss_message("请选择需要安装的组件")
    wizard.wait_for_page(Page.PRODUCTS)
    wizard.set_checked(Id.PRODUCT_BOX, True)
    wizard.click(Id.QUICK_INSTALL)
    wizard.wait_for_page(Page.RESULTS)
    deployment.wait_for_status(16)
    wizard.set_checked(Id.REBOOT, True)
    wizard.click(Id.FINISH)

    # Nothing but the end of Windows stops it before its seeding time is over.
    installer.wait()
    wait_until(lambda: not machine.is_running("ui_probe.exe"), "Windows to end the other programs too")
    assert [run.name for run in machine.runs()] == ["Alpha"]
    assert deployment.statuses() == [24, 6, 12, 16]


def test_installer_without_work_brings_the_busy_one_forward(deployment, machine, wizard):
    add_stalling_product(deployment, "Alpha")
    deployment.set_page("SelectProduct", PageState="Hide")
    deployment.set_page("Install", PageState="Minimized")
    busy = machine.start()
    wait_until(lambda: wizard.has_tray_icon() and not wizard.main_window(), "the first installer to go to the tray")

    # Only the antivirus tick is left for it, which is no task.
    assert machine.start().wait() == EXIT_NORMAL
    assert wizard.page() == Page.INSTALL and not wizard.main_window().style & WS_MINIMIZE
    # With its pages skipped it had never been on the screen, and now it has no tray icon to come back by.
    wizard.point_at(lambda: wizard.control(Id.MINIMIZE), "the first installer's window")
    assert busy.running()


# Enter and Esc come to a dialog as its OK and Cancel buttons, although this one has none.
@pytest.mark.parametrize("key", ["alt+F4", "Return", "Escape"])
def test_slow_configuration_shows_a_dialog_that_cannot_be_closed(deployment, machine, wizard, key):
    deployment.add_product("Alpha")
    answer_now, answer = threading.Event(), deployment.server.routes["/setup.cab"]
    deployment.server.routes["/setup.cab"] = lambda request: answer_now.wait(60) and answer(request)
    installer = machine.start()

    wizard.wait_for_dialog("安装程序正在加载配置文件，请稍候...")
    wizard.press(key)
    position = wizard.progress(Id.CONFIG_PROGRESS)
    wait_until(lambda: wizard.progress(Id.CONFIG_PROGRESS) > position + 1, "the bar to go on")
    answer_now.set()
    wizard.wait_for_page(Page.PRODUCTS)
    wizard.press("Escape")

    assert installer.wait() == EXIT_NORMAL
    assert deployment.statuses() == [24, 6, 23]
