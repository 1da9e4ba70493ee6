"""Start-up of the built installer: the configuration cabinet, its failures, and the step statistics."""

import re
import threading

from lab import BUILD
from lab.deployment import (
    CONFIG_HOST,
    EXIT_ABORTED,
    EXIT_NORMAL,
    EXIT_START_UP_FAILED,
    STATS_HOST,
    Machine,
    bitmap,
    cabinet,
    write_files,
)
from lab.process import run
from lab.scripted_http import Reply, ScriptedHttp
from lab.wizard import Page, Wizard

PROBE = BUILD / "tests/installer/config_probe.exe"


def test_the_cabinet_loads_and_the_steps_are_reported_only_with_a_from_id(deployment, machine):
    deployment.add_product("Alpha", SmallLogo=r"pictures\logo.bmp")
    deployment.files["pictures/logo.bmp"] = bitmap(16, 16)
    assert machine.start("/S /FROM:replaced").wait() == EXIT_NORMAL

    (request,) = deployment.server.requests_for("/setup.cab")
    mid = re.fullmatch(r"/setup\.cab\?value=\d+&mid=([0-9a-f]{32})", request.target)[1]
    step = f"/instcomp.htm?soft=323&status=%d&mid={mid}&from=test&ver=1.0.0.1001&count=1"
    targets = [re.sub(r"usetime=\d+", "usetime=N", request.target) for request in deployment.steps()]
    assert targets == [step % 24 + "&usetime=N", step % 6 + "&new=1", step % 12 + "&new=1"]
    assert {request.headers["host"] for request in deployment.steps()} == {STATS_HOST}
    assert machine.temp_files() == []

    deployment.server.requests.clear()
    deployment.main["From"] = None
    deployment.add_product("Beta")
    assert machine.start(f"/S /URL:http://{CONFIG_HOST}/setup.cab").wait() == EXIT_NORMAL
    assert deployment.server.requests[0].target == f"/setup.cab?mid={mid}"
    assert deployment.steps() == [] and len(deployment.download_reports()) == 1


def test_each_kind_of_failure_gives_its_text_and_status(lab, deployment, machine, machine_without_library):
    wizard = Wizard(machine.host)
    evil = ScriptedHttp(lab.add_host("evil", "evil.test"))
    ini = deployment.cabinet_files()
    escaping = cabinet(ini | {"XX/XX/escaped.txt": b"x"}).replace(b"XX\\XX\\", b"..\\..\\")
    deployment.server.routes |= {
        "/garbage.cab": Reply(b"no cabinet"),
        "/escaping.cab": Reply(escaping),
        "/nested.cab": Reply(cabinet({"folder/setup.ini": ini["setup.ini"]})),
    }

    home = f"http://{CONFIG_HOST}"
    for installer, url, status, text in [
        (machine, "http://evil.test/.orvane.test/", 26, "配置文件不是官方版本！\n请您到Nuv安全中心网站重新下载！"),
        # In code page 936 the first character ends in the byte of "@", after which the library takes the Host header.
        (machine, f"{home}/丂evil.test;{home}/setup.cab", 26, "配置文件不是官方版本！\n请您到Nuv安全中心网站重新下载！"),
        (machine, f"{home}/missing.cab", 46, "配置文件下载失败，请检查您的网络连接！"),
        (machine_without_library, f"{home}/setup.cab", 43, "Vezive初始化失败"),
        (machine, f"{home}/garbage.cab", 44, "配置文件解压失败，请您重试！"),
        (machine, f"{home}/escaping.cab", 44, "配置文件解压失败，请您重试！"),
        (machine, f"{home}/nested.cab", 45, "配置文件加载失败，请您重试！"),
    ]:
        deployment.server.requests.clear()
        process = installer.start(f"/FROM:x /URL:{url}")
        wizard.dismiss_message(text)
        assert (process.wait(), deployment.statuses()) == (EXIT_START_UP_FAILED, [24, status, 47]), url
    assert evil.requests == []
    assert list(machine.wine.drive_c.glob("users/**/escaped.txt")) == []


def test_a_cabinet_that_never_comes_is_given_up_after_a_minute(deployment, machine):
    wizard = Wizard(machine.host)
    deployment.server.routes["/silent.cab"] = Reply(raw=b"", stall_after=0)
    process = machine.start(f"/FROM:x /URL:http://{CONFIG_HOST}/silent.cab")
    wizard.dismiss_message("配置文件加载超时，请检查您的网络连接！", timeout=90)
    assert (process.wait(), deployment.statuses()) == (EXIT_START_UP_FAILED, [24, 25, 47])
    (step,) = [request for request in deployment.steps() if request.query["status"] == "24"]
    assert 60 <= int(step.query["usetime"]) <= 62


def test_without_a_start_up_window_a_failure_is_neither_shown_nor_named(deployment, machine):
    del deployment.server.routes["/setup.cab"]
    for switch in ("/S", "/NOINITUI"):
        deployment.server.requests.clear()
        assert machine.start(f"{switch} /FROM:x").wait() == EXIT_START_UP_FAILED
        assert deployment.statuses() == [24, 47]
    assert machine.temp_files() == []


def test_the_local_configuration_stands_in_for_the_cabinet(deployment, machine):
    wizard = Wizard(machine.host)
    deployment.add_product("Local")
    machine.put_local_config(deployment)
    del deployment.server.routes["/setup.cab"]
    machine.start("/FROM:early")
    wizard.quick_install()
    wizard.wait_for_page(Page.RESULTS)

    assert [run.name for run in machine.runs()] == ["Local"]
    steps = [(step.query["status"], step.query["from"]) for step in deployment.steps()]
    assert steps[:3] == [("24", "early"), ("46", "early"), ("6", "test")]


def test_a_worker_that_outlives_its_dialog_leaves_the_configuration_in_use_alone(lab, deployment):
    host = lab.add_host("pc")
    wizard = Wizard(host)
    machine = Machine(host, program=PROBE)
    may_answer = threading.Event()

    def late_cabinet(request):
        may_answer.wait(120)
        return Reply(cabinet(deployment.cabinet_files()))

    deployment.server.routes["/setup.cab"] = late_cabinet
    process = machine.start("impatient /FROM:x")
    wizard.dismiss_message("配置文件加载超时，请检查您的网络连接！")
    may_answer.set()
    assert (process.wait(), deployment.statuses()) == (EXIT_START_UP_FAILED, [24, 25, 47])

    may_answer.clear()
    deployment.server.requests.clear()
    deployment.add_product("Local")
    machine.put_local_config(deployment)
    deployment.add_product("Late")
    deployment.main["From"] = "late"
    process = machine.start("impatient /FROM:x")
    deployment.wait_for_status(25)
    may_answer.set()
    assert "1:Local::1 0:Pellix::1 extra=0" in process.check()
    assert len(deployment.server.requests_for("/setup.cab")) == 1
    assert deployment.steps()[-1].query["from"] == "test"


def test_a_worker_that_outlives_its_dialog_does_not_hold_up_the_exit(lab, deployment):
    host = lab.add_host("pc")
    wizard = Wizard(host)
    machine = Machine(host, program=PROBE)
    asked, may_answer = threading.Event(), threading.Event()

    def held_cabinet(request):
        asked.set()
        may_answer.wait(120)
        return Reply(cabinet(deployment.cabinet_files()))

    deployment.server.routes["/setup.cab"] = held_cabinet
    process = machine.start("impatient /FROM:x")
    assert asked.wait(60)
    wizard.dismiss_message("配置文件加载超时，请检查您的网络连接！")
    try:
        # Well within the minute that the cabinet's download may take.
        assert process.wait(timeout=30) == EXIT_START_UP_FAILED
    finally:
        may_answer.set()
    assert deployment.statuses() == [24, 25, 47]


def test_a_temp_drive_with_100_mb_is_too_full(deployment, machine):
    wizard = Wizard(machine.host)
    drive = machine.host.folder / "small"
    drive.mkdir()
    run("mount", "-t", "tmpfs", "-o", "size=100m", "tmpfs", drive)
    (machine.wine.prefix / "dosdevices" / "t:").symlink_to(drive)
    machine.wine.set_registry(r"HKCU\Environment", {"TEMP": "T:\\", "TMP": "T:\\"})

    assert machine.start("/S /FROM:x").wait() == EXIT_ABORTED
    process = machine.start()
    wizard.dismiss_message("用户临时文件夹所在磁盘T盘剩余空间不足100MB,程序无法进行正常安装。\r\n\r\n请您删除部分文件后重试!")
    assert process.wait() == EXIT_ABORTED
    (request,) = deployment.server.requests
    mid = request.query["mid"]
    assert request.target == f"/instcomp.htm?soft=323&status=40&mid={mid}&from=x&ver=1.0.0.1001&count=1"


def test_clearing_the_unpack_folder_does_not_follow_links(lab):
    wine = lab.add_host("pc").wine
    write_files(wine.drive_c, {"unpacked/a/file": b"", "elsewhere/precious": b"x"})
    (wine.drive_c / "unpacked/link").symlink_to(wine.drive_c / "elsewhere")
    wine.run(PROBE, "delete", r"C:\unpacked")
    assert (wine.drive_c / "elsewhere/precious").exists() and not (wine.drive_c / "unpacked/a").exists()
