"""The road of a product in the built installer: download, verification, its installer, and the reports."""

import re
import struct

import pytest

from lab import BUILD, wait_until
from lab.deployment import EXIT_ABORTED, EXIT_NORMAL, OPTIONAL, Machine, bitmap, sample_package, write_files
from lab.scripted_http import Reply
from lab.signing import sign
from lab.wizard import Id, Wizard

SILENCE = Reply(raw=b"", stall_after=0)
IDNO = 7


def install(machine, switches=""):
    assert machine.start(f"/S {switches}").wait() == EXIT_NORMAL


def product_steps(deployment):
    """What was reported about products, as (status, section)."""
    return [(int(step.query["status"]), step.query["appkey"]) for step in deployment.steps() if "appkey" in step.query]


def is_from_the_engine(request):
    return "Windows 98" in request.headers.get("user-agent", "")


def test_packages_are_downloaded_verified_and_run_with_their_parameters(deployment, machine):
    first = deployment.add_product("First", SetupParam="/lang=zh /x", TargetDir=r"套件\One")
    deployment.add_product("Loud", content=sample_package("Loud", expires=1e9), DisableSilenceMode=1, MD5FileID=None)
    deployment.add_product("Unticked", OPTIONAL)
    deployment.add_product("Temp", OPTIONAL, Checked=1, SaveToTemp=1, Fid="other name")
    (machine.wine.drive_c / "my packages").mkdir()
    write_files(machine.wine.drive_c / "my packages", {"First.exe": b"left by an older version"})
    install(machine, r"/DIR:C:\my packages|")

    temp = machine.wine.windows_path(machine.wine.temp)
    assert sorted(machine.runs()) == [
        ("First", r"C:\my packages\First.exe", r"/lang=zh /x /S /D=C:\Program Files\Nuv\套件\One"),
        ("Loud", r"C:\my packages\Loud.exe", r" /D=C:\Program Files\Nuv\Loud"),
        ("Temp", rf"{temp}\other name.exe", r" /S /D=C:\Program Files\Nuv\Temp"),
    ]
    assert product_steps(deployment) == []
    size = first.package.size
    assert len(deployment.download_reports()) == 3
    assert re.fullmatch(
        rf"/dimana\.htm\?lr=1&mod=Installer&tads=\d+&tdl={size}&tds=\d+&terr=0&tes=[^&]+&tfl={size}&tp=t&tst=1"
        rf"&ttdl={size}&ul=0&va=1\.0\.0\.1001&vh=1\.3\.0\.1016&vp=",
        deployment.download_reports()[0].target,
    )


def test_a_package_on_disk_is_known_by_either_hash_and_run_from_an_ascii_path(lab, deployment):
    machine = Machine(lab.add_host("pc"), folder="下载")
    by_id = deployment.add_product("ById", content=sample_package("ById", payload=2500000), peers=True)
    by_id.keys |= {"MD5FileID": None, "Urls": None}
    for product in (by_id, deployment.add_product("ByMd5")):
        machine.put_package(product)
    downloaded = deployment.add_product("Downloaded")
    install(machine)

    assert sorted(run.name for run in machine.runs()) == ["ById", "ByMd5", "Downloaded"]
    temp = re.escape(machine.wine.windows_path(machine.wine.temp))
    assert all(re.fullmatch(rf"{temp}\\ins[0-9a-f]+\.tmp\.exe", run.image, re.IGNORECASE) for run in machine.runs())
    assert [name for name in machine.temp_files() if name.startswith("ins")] == []
    assert {request.path for request in deployment.server.requests if ".exe" in request.path} == {downloaded.path}
    assert len(deployment.download_reports()) == 1


def started_as(machine, name):
    """The program as the command line of the package's last run names it."""
    lines = (machine.wine.drive_c / "sample-runs/runs.txt").read_text().split("\n")[:-1]
    command = [line.split("\t")[2] for line in lines if line.split("\t")[0] == name][-1]
    return re.match(r'"([^"]*)"|\S+', command).group(1 if command.startswith('"') else 0)


def test_a_copy_runs_from_the_users_own_temp_folder_or_one_that_only_administrators_may_change(lab, deployment):
    machine = Machine(lab.add_host("pc"), folder="下载")
    program_data = machine.wine.drive_c / "ProgramData"
    # Its 8.3 form is too long for any path.
    deep = "\\".join(["临时"] * 33)
    for section, temp, image in [
        ("Short", "临时", r"C:\\临时\\ins[0-9a-f]+\.tmp\.exe"),
        ("Shared", deep, r"C:\\ProgramData\\ins[0-9a-f]+\.tmp\.dir\\ins[0-9a-f]+\.tmp\.exe"),
    ]:
        (machine.wine.drive_c / temp.replace("\\", "/")).mkdir(parents=True, exist_ok=True)
        machine.wine.set_registry(r"HKCU\Environment", {"TEMP": f"C:\\{temp}", "TMP": f"C:\\{temp}"})
        deployment.add_product(section, content=sample_package(section, hangs=True))
        installer = machine.start("/S")
        run = machine.wait_for_run(section)
        assert re.fullmatch(image, run.image, re.IGNORECASE), run.image
        assert started_as(machine, section).isascii()
        if section == "Shared":
            # Wine keeps of a security descriptor what a file mode can say: other users get nothing.
            assert machine.wine.linux_path(run.image).parent.stat().st_mode & 0o007 == 0
        machine.release(section)
        assert installer.wait() == EXIT_NORMAL
    assert [path.name for path in program_data.iterdir() if path.name.lower().startswith("ins")] == []
    assert [path.name for path in (machine.wine.drive_c / "临时").iterdir() if path.name.startswith("ins")] == []


def test_the_library_takes_over_when_the_engine_gets_nothing(lab, deployment):
    machine = Machine(lab.add_host("pc"), folder="下载")
    rescued = deployment.add_product("Rescued", P2PTimeup=1)
    package = deployment.server.routes[rescued.path]
    deployment.server.routes[rescued.path] = lambda request: SILENCE if is_from_the_engine(request) else package
    deployment.server.routes[deployment.add_product("Mute", P2PTimeup=1, HTTPTimeup=2).path] = SILENCE
    install(machine)

    assert [run.parameters for run in machine.runs()] == [r" /S /D=C:\Program Files\Nuv\Rescued"]
    assert product_steps(deployment) == [(31, "Rescued"), (31, "Mute"), (33, "Mute")]
    assert re.search(r"&appkey=Mute&usetime=\d+&downrate=0&downlen=0&new=1$", deployment.steps()[-1].target)
    size = rescued.package.size
    succeeded, timed_out = deployment.download_reports()
    assert re.fullmatch(
        rf"/dimana\.htm\?hads=\d+&hdl={size}&hds=\d+&herr=0&hes=[^&]*&hfl={size}&hst=1&htdl={size}&lr=1&mod=Installer"
        r"&tp=h&ul=0&va=1\.0\.0\.1001&vh=1\.1\.18\.1021&vp=",
        succeeded.target,
    )
    assert timed_out.query["hst"] == "3"


def test_an_origin_that_answers_with_nothing_fails_the_product_as_a_broken_one_does(deployment, machine):
    """Each useless answer cools the address down and the tenth gives it up, as for a 500: no address is left."""
    engine_requests = {}
    for status in (204, 308, 500):
        product = deployment.add_product(f"Status{status}")
        package = deployment.server.routes[product.path]
        refusal = Reply(status=status, headers={"Location": product.path} if status == 308 else {})
        engine_requests[status] = requests = []

        def answer(request, package=package, refusal=refusal, requests=requests):
            if not is_from_the_engine(request):
                return package
            requests.append(request)
            return refusal

        deployment.server.routes[product.path] = answer
    install(machine)

    assert machine.runs() == []
    assert product_steps(deployment) == [(20, "Status204"), (20, "Status308"), (20, "Status500")]
    # Ten answers, and those of the connections that were already out when the tenth came.
    counts = {status: len(requests) for status, requests in engine_requests.items()}
    assert all(10 <= count <= 15 for count in counts.values()), counts


def test_an_origin_that_ends_every_answer_short_fails_the_product_in_time(deployment, machine):
    """Each answer closes normally a few KiB before the end of the file; only the idle kicks tell, and they count."""
    content = sample_package("Short", payload=1_000_000)
    product = deployment.add_product("Short", content=content)

    def short(request):
        return Reply(content, close_after=len(content) - (request.range[0] if request.range else 0) - 4096)

    deployment.server.routes[product.path] = short
    (machine.folder / "livep.dat").write_text("[PolicyControl1]\r\nTASKTIMEOUT=10\r\n")
    # Ten kicks block the address; the connections at the last block are kicked together, so it took 24 s here.
    assert machine.start("/S").wait(timeout=180) == EXIT_NORMAL
    assert (product_steps(deployment), machine.runs()) == ([(20, "Short")], [])


def test_without_the_library_the_fall_back_fails_the_task(deployment, machine_without_library):
    deployment.server.routes[deployment.add_product("Lost", P2PTimeup=1).path] = SILENCE
    machine_without_library.put_local_config(deployment)
    install(machine_without_library)
    assert product_steps(deployment) == [(31, "Lost"), (32, "Lost"), (20, "Lost")]


def test_packages_that_fail_verification_are_deleted_and_never_run(deployment, machine):
    tampered = bytearray(sample_package("Tampered", payload=1000))
    tampered[-1000] ^= 1
    deployment.add_product("WrongMd5", MD5FileID="0" * 32)
    deployment.add_product("Unsigned", content=sample_package("Unsigned", signed=False))
    deployment.add_product("Forged", content=sample_package("Forged", key=2))
    deployment.add_product("Tampered", content=bytes(tampered))
    deployment.add_product("NoProgram", content=b"@echo off\r\n")
    deployment.add_product("Good")
    install(machine)

    assert [run.name for run in machine.runs()] == ["Good"]
    assert sorted(path.name for path in machine.folder.glob("*.exe*")) == ["DirEder.exe", "Good.exe"]
    assert [report.query["terr"] for report in deployment.download_reports()] == ["-15"] + ["-517"] * 4 + ["0"]


def test_products_that_share_one_package_each_run_it(deployment, machine):
    # Equal sources make equal task URLs, for which the engine answers with the task that it has, still seeding.
    shared = deployment.add_product("Shared")
    for section in ("Second", "Third"):
        deployment.add_product(section, content=shared.package.content, Urls=shared.keys["Urls"])
    install(machine)

    assert sorted(machine.runs()) == [
        ("Shared", r"C:\Downloads\Shared.exe", rf" /S /D=C:\Program Files\Nuv\{section}")
        for section in ("Second", "Shared", "Third")
    ]
    assert product_steps(deployment) == []
    reports = deployment.download_reports()
    assert [report.query["terr"] for report in reports] == ["0"] * 3
    # All three took the one download.
    assert len({report.query["tes"].partition(",")[0] for report in reports}) == 1


def test_a_hostile_configuration_touches_nothing_outside_its_folders(deployment, machine):
    write_files(machine.wine.drive_c, {"victim.exe": b"precious"})
    for number, keys in enumerate([
        {"Fid": r"..\victim"},
        {"Fid": r"C:\victim"},
        {"Fid": "../victim"},
        {"Fid": r"\victim"},
        {"TargetDir": r"..\..\escaped"},
        {"TargetDir": r"C:\escaped"},
    ]):
        deployment.add_product(f"Hostile{number}", **keys)
    deployment.add_product("Good")
    install(machine)

    assert [run.name for run in machine.runs()] == ["Good"]
    assert (machine.wine.drive_c / "victim.exe").read_bytes() == b"precious"
    assert not [request for request in deployment.server.requests if "Hostile" in request.path]


def test_an_installer_that_hangs_is_ended_unless_it_shows_a_dialog(deployment, machine):
    # The patient one starts first, so without its dialog it would also be ended first.
    patient = sample_package("Patient", hangs=True)
    deployment.add_product("Patient", content=patient, SetupTimeup=20, PopupProcess="other.exe,PATIENT.exe")
    deployment.add_product("Stuck", content=sample_package("Stuck", hangs=True), SetupTimeup=20)
    installer = machine.start("/S")
    deployment.wait_for_status(37)
    wait_until(lambda: not machine.is_running("Stuck.exe"), "the stuck installer's end")
    machine.release("Patient")

    assert installer.wait() == EXIT_NORMAL
    assert product_steps(deployment) == [(37, "Stuck")]
    assert machine.install_folder("Patient").exists() and not machine.install_folder("Stuck").exists()


def test_a_product_that_another_installer_holds_is_left_out(deployment, machine):
    deployment.add_product("Shared", content=sample_package("Shared", hangs=True))
    first = machine.start("/S")
    machine.wait_for_run("Shared")

    deployment.add_product("Own")
    deployment.main["From"] = "second"
    install(machine)
    machine.release("Shared")
    assert first.wait() == EXIT_NORMAL
    assert [run.name for run in machine.runs()] == ["Shared", "Own"]
    assert {step.query["count"] for step in deployment.steps() if step.query["from"] == "second"} == {"2"}


def test_a_package_is_seeded_for_its_germ_time(lab, deployment):
    machine = Machine(lab.add_host("pc"), program=BUILD / "tests/installer/config_probe.exe")
    deployment.add_product("Seeded", peers=True, GermTime=60)
    deployment.server.routes["/logo.bmp"] = Reply(bitmap(24, 8))
    assert "seeding=1 seeding=0 seeding=0 width=24" in machine.start("seed /S").check()
    assert [name for name in machine.temp_files() if name.startswith("kwi")] == []


def answer_the_damaged_notice(wizard, installer, path):
    assert wizard.wait_for_dialog("已被破坏") == (
        f"发现Orvane的文件已被破坏，不是原版文件。\n请重新安装Orvane并进行木马扫描。\n\n"
        f"被破坏的文件：{path}\n\n是否立即下载最新版？"
    )
    wizard.click(IDNO)
    assert installer.wait() == EXIT_ABORTED


@pytest.mark.parametrize("kind", ["forged", "no program"])
def test_a_package_on_disk_without_the_makers_signature_ends_the_run(deployment, machine, kind):
    wizard = Wizard(machine.host)
    content = sample_package("Planted", key=2) if kind == "forged" else b"@echo off\r\n"
    machine.put_package(deployment.add_product("Planted", content=content))
    answer_the_damaged_notice(wizard, machine.start("/S"), r"C:\Downloads\Planted.exe")
    assert machine.runs() == []
    assert not (machine.folder / "Planted.exe").exists()


def test_a_damaged_copy_in_a_folder_of_its_own_leaves_neither_behind(lab, deployment):
    machine = Machine(lab.add_host("pc"), folder="下载")
    wizard = Wizard(machine.host)
    # A temp folder whose 8.3 form is too long for any path, so the copy goes into a folder of its own.
    temp = "\\".join(["临时"] * 33)
    (machine.wine.drive_c / temp.replace("\\", "/")).mkdir(parents=True)
    machine.wine.set_registry(r"HKCU\Environment", {"TEMP": f"C:\\{temp}", "TMP": f"C:\\{temp}"})
    machine.put_package(deployment.add_product("Planted", content=sample_package("Planted", key=2)))
    installer = machine.start("/S")

    notice = wizard.wait_for_dialog("已被破坏")
    copy = r"C:\\ProgramData\\ins[0-9a-f]+\.tmp\.dir\\ins[0-9a-f]+\.tmp\.exe"
    assert re.search(rf"被破坏的文件：{copy}\n", notice), notice
    wizard.click(IDNO)
    assert installer.wait() == EXIT_ABORTED
    assert machine.runs() == []
    program_data = machine.wine.drive_c / "ProgramData"
    assert [path.name for path in program_data.iterdir() if path.name.lower().startswith("ins")] == []


def test_a_foreign_file_named_as_the_installed_product_is_neither_run_nor_deleted(deployment, machine):
    wizard = Wizard(machine.host)
    write_files(machine.wine.drive_c, {"other/victim.exe": sample_package("victim", signed=False)})
    machine.wine.set_registry(r"HKLM\SOFTWARE\Other", {"Folder": r"C:\other"})
    deployment.add_product("Bait", RegAppPath=r"HKEY_LOCAL_MACHINE|SOFTWARE\Other|Folder", RegAppEntry="victim.exe")
    installer = machine.start()
    wizard.quick_install()
    wizard.finish()

    answer_the_damaged_notice(wizard, installer, r"C:\other\victim.exe")
    assert [run.name for run in machine.runs()] == ["Bait"]
    assert (machine.wine.drive_c / "other/victim.exe").exists()


def test_a_genuine_package_that_cannot_be_started_counts_as_failed(deployment, machine):
    wizard = Wizard(machine.host)
    image = bytearray(sample_package("Alien", signed=False))
    machine_field, itanium = struct.unpack_from("<I", image, 0x3C)[0] + 4, 0x200
    struct.pack_into("<H", image, machine_field, itanium)
    deployment.add_product("Alien", content=sign(image))
    installer = machine.start()
    wizard.quick_install()
    # The shell's own error box.
    wizard.click(Id.OK)
    wizard.finish()

    # After a success the installer would report status 38 for the missing product, and stay to seed.
    assert installer.wait() == EXIT_NORMAL
    assert deployment.statuses()[-1] == 17 and product_steps(deployment) == []
