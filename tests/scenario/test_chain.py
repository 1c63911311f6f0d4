"""Every operation of the process chain end to end with the real setup
builds, against mirrors that nginx serves: installation, the update check,
an update that finds nothing, the self-update to the next setup build and
the update it hands over to, repair, change, and the uninstallation that
leaves the machine as it was."""

import re
import shutil
import subprocess
import textwrap
from pathlib import Path

import pytest

from harness import BUILD_DIR, PLATFORM

from chain_machine import (INSTALL, PRODUCT_KEY, ROOT, SETUP, SETUP_LOG, SETUP_V2, Mirrors,
                           difference, kept_by_design, library_of, like_windows, log_of_last_run,
                           point_installation_at, run_installed, snapshot)

TABLE_LOG = INSTALL + "\\DATA\\Log\\Setup.log"


def table_log_runs(machine):
    """The runs the table form of the log holds, by their last lines."""
    return re.findall(r"^\d\d\.\d\d\.\d{4}\t\d\d:\d\d:\d\d\.000\t\d+\tgeneral\tReturn code: (0x[0-9A-F]{8})",
                      machine.read_text(TABLE_LOG), re.M)


V1_PARTS = {"program": "prg_ed_std-50a", "setup": "setup_ed_std-50a"}
V2_PARTS = {"program": "prg_ed_std-514", "setup": "setup_ed_std-514"}


@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("mirrors"))


def parts(machine):
    text = machine.read_text(SETUP + "\\setup.ini")
    section = text.split("[Parts]")[1].split("[")[0]
    return {key[len("part."):]: value for key, value in
            (line.split("=", 1) for line in section.split("\r\n") if "=" in line)}


def loads_as_library(machine, path):
    """Whether the interface library at a path of the machine loads and has
    every export (the driver program run from the build, so that nothing of
    it lands on the machine)."""
    caller = BUILD_DIR / "bin" / ("updlink-call" + machine.exe_suffix)
    command = [str(caller), path, "--check"]
    if machine.platform != "host":
        command.insert(0, "wine")
    done = subprocess.run(command, env=machine.env(), capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL)
    return done.returncode == 0


def install(machine, url):
    point_installation_at(machine, url)
    return machine.run("/forceinstall /silent")


def test_install_update_with_the_self_update_and_uninstall(machine, mirrors):
    like_windows(machine)
    url = mirrors.make("flow", [1])
    point_installation_at(machine, url)
    before = snapshot(machine)

    assert machine.run("/forceinstall /silent").code == 0x20000000
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") == "1290"
    assert machine.exists(INSTALL + "\\Lumen4h.dll") and machine.exists(SETUP + "\\vorda.setup")
    assert table_log_runs(machine) == ["0x20000000"]
    assert {k: parts(machine)[k] for k in V1_PARTS} == V1_PARTS

    # Nothing new on the server.
    assert run_installed(machine, "/checkupdate /silent").code == 0x20000001
    assert run_installed(machine, "/update /silent").code == 0x20000001
    assert "Return code: 0x20000001 [Nothing done]" in log_of_last_run(machine)

    # The server moves to the next version, with a new setup program: the
    # update stages it and hands over without installing anything.
    mirrors.make("flow", [1, 2])
    assert run_installed(machine, "/checkupdate /silent").code == 0x20000000
    program = machine.read(INSTALL + "\\Lumen4h.dll")
    assert run_installed(machine, "/update /silent").code == 0x20000010
    log = log_of_last_run(machine)
    assert "Setup version is different: 1290<>1300" in log
    assert "Return code: 0x20000010 [New setup available.]" in log
    assert "program: installed" not in log
    assert machine.read(INSTALL + "\\Lumen4h.dll") == program
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") == "1290"
    # The next run is the new program's (the interface library starts a copy
    # of the staged program); it updates the rest.
    machine.write(SETUP + "\\vorda01.setup", machine.read(SETUP + "\\setup.ovr"))
    assert run_installed(machine, "/update /silent", "vorda01.setup").code == 0x20000000
    log = log_of_last_run(machine)
    assert "Running setup_ed_std-514 (1300)" in log
    assert "program: installed" in log
    assert machine.read(INSTALL + "\\Lumen4h.dll") != program
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") == "1300"
    assert {k: parts(machine)[k] for k in V2_PARTS} == V2_PARTS
    assert table_log_runs(machine)[-2:] == ["0x20000010", "0x20000000"]
    # The interface library came with the self-update too: the new build's,
    # which the product's components can load, not a stand-in.
    assert library_of(SETUP_V2).exists(), "scripts/run-tests builds the interface library of version 2"
    assert b"VordaBuildMark:updlink:ed_std:1300" in machine.read(SETUP + "\\updlink.dll")
    assert loads_as_library(machine, SETUP + "\\updlink.dll")
    assert run_installed(machine, "/update /silent", "vorda01.setup").code == 0x20000001

    assert run_installed(machine, "/uninstall /silent", "vorda01.setup").code == 0x20000000
    # Its log is where the administrators' reference says, its folders gone.
    log = machine.read_text(machine.temp_folder() + "\\VordaSetup.log")
    assert log.count("Cmdline: /uninstall /silent") == 1
    assert "Return code: 0x20000000 [Something done]" in log
    # The running program and what empties only with it go at the restart.
    assert machine.restart() == 0
    after = snapshot(machine)
    files_new, files_gone = difference(before[0], after[0])
    registry_new, registry_gone = difference(before[1], after[1])
    assert (files_new, files_gone) == (sorted(kept_by_design(machine)), [])
    assert (registry_new, registry_gone) == ([], [])
    # Under Wine too: the product's key and the maker's key above it.
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") is None
    assert machine.tool("reg", "list", "HKLM\\Software\\Merak Software")[0] != 0




def set_common(machine, **values):
    """Values of setup.ini's section "Common", as the product's other components write them."""
    ini = SETUP + "\\setup.ini"
    text = machine.read_text(ini) if machine.exists(ini) else ""
    lines = "".join(f"{key}={value}\r\n" for key, value in values.items())
    text = text.replace("[Common]\r\n", "[Common]\r\n" + lines, 1) if "[Common]\r\n" in text \
        else text + "[Common]\r\n" + lines
    machine.write(ini, text)


def packages_fetched(log):
    """The packages a run asked the servers for (not the definitions, the
    descriptions and their stamps)."""
    names = [line.split("HttpGetWinsock(")[1].rstrip(")").rsplit("/", 1)[1]
             for line in log.split("\r\n") if "HttpGetWinsock(" in line]
    return [n for n in names if not n.endswith(".stamp") and not n.startswith(("servers", "prod-", "part-"))
            and not n.startswith("addfiles")]


@pytest.fixture
def installed(machine, mirrors):
    """The product installed from the mirror of version 1."""
    url = mirrors.make("v1", [1]) if not (mirrors.servers.mirror_root / "v1").exists() else mirrors.url("v1")
    assert install(machine, url).code == 0x20000000
    return machine


def test_repair_goes_on_as_install_packages_through_every_layer(installed, mirrors):
    machine = installed
    set_common(machine, LogVerbosity=3)
    machine.host_path(INSTALL + "\\zohVorda.exe").unlink()
    # A repair takes its files from the local source the self-extracting
    # package unpacked.
    storage = machine.host_path("C:\\sfxfiles")
    shutil.copytree(mirrors.servers.mirror_root / "v1", storage)
    assert run_installed(machine, "/repair /sfxstorage C:\\sfxfiles /silent").code == 0x20000000
    log = log_of_last_run(machine)
    for operation in ("INST_OP_REPAIR", "INST_OP_UPDATE_INSTALL_PACKAGES"):
        entered = [layer for layer in ("Pro", "Win32Vorda", "Win32", "")
                   if f"Entered SetupProcess{layer}::Do( {operation} )" in log]
        assert len(entered) == 4, operation
    assert machine.exists(INSTALL + "\\zohVorda.exe")
    assert "HttpGetWinsock(" not in log


def test_the_maintenance_menu_of_an_unattended_run_changes_the_installation(installed):
    machine = installed
    assert run_installed(machine, "/silent").code == 0x20000001
    log = log_of_last_run(machine)
    assert "Operation set to INST_OP_CHANGE" in log
    # Nothing to download for the selection: the change installs packages.
    assert "Entering:UpdateInstallPackages" in log
    assert packages_fetched(log) == []


def test_install_packages_refuses_missing_packages_and_reports_a_failed_installation(installed):
    machine = installed
    # A file to install whose package is gone.
    machine.host_path(INSTALL + "\\zohVorda.exe").unlink()
    package = next(p for p in machine.host_path(SETUP).iterdir() if p.name.startswith("ed_std_core-"))
    content = package.read_bytes()
    package.unlink()
    assert run_installed(machine, "/refresh /silent").code == 0x20000011
    assert "Error processing packages. 0x20000011" in log_of_last_run(machine)
    package.write_bytes(content)
    # A file that may never wait for the restart, held by a running program.
    service = INSTALL + "\\mrkUpdSv.exe"
    machine.write(service, b"an older service")
    holder = machine.start_tool("hold", service, "60", "--share", "read")
    try:
        assert holder.stdout.readline().strip() == b"held"
        result = run_installed(machine, "/refresh /silent")
    finally:
        holder.kill()
        holder.wait()
    # The system's answer for a file in use that may not be replaced.
    assert result.code == 5
    log = log_of_last_run(machine)
    assert "InstallPackages: installing the files failed, 0x00000005" in log
    # The steps after the files still ran, and the product's components read
    # the failure where they look for the result of the last update.
    assert log.index("Uninstall\\vorda!\\DisplayName=vorda! Antivirus") > \
        log.index("InstallPackages: installing the files failed")
    assert "LastError=5\r\n" in machine.read_text(SETUP + "\\setup.ini")


def test_an_update_goes_on_at_the_next_server_and_an_installation_asks_again_when_none_is_left(
        installed, mirrors):
    machine = installed
    dead = "http://127.0.0.1:1/iupd4x"
    set_common(machine, FirstMirrorUrl=dead)
    assert run_installed(machine, "/update /silent").code == 0x20000001
    log = log_of_last_run(machine)
    assert "InvalidateCurrent: invalidated server 'temp_mirror' from 'mirror'" in log
    assert f"Used server: {mirrors.url('v1')}" in log
    # A fresh machine whose only server is gone.
    machine.reset()
    fresh = machine
    fresh.install_program("C:\\sfx\\setup.exe")
    fresh.mkdir(SETUP)
    point_installation_at(fresh, dead)
    assert fresh.run("/forceinstall /silent").code == 0x20000004
    log = fresh.read_text(SETUP_LOG)
    reset = log.index("LoadAllDefsWithRetry: no server left (0x20000004), proxy type reset, definitions reloaded")
    assert "ZUZAZA: Type: Invalid" in log[reset:]
    assert "Mirror server pseudo definition loaded as 'http://127.0.0.1:1/iupd4x'." in log[reset:]


def test_getvpus_lists_the_packages_of_a_full_installation(machine, mirrors):
    point_installation_at(machine, mirrors.make("list", [1], with_setups=False))
    machine.write("C:\\sfx\\admin.ini", machine.read_text("C:\\sfx\\admin.ini") +
                  "[Groups.setupini]\r\nGroup1=ed_std_core\r\n")
    assert machine.run("/getvpus").code == 0x20000000
    listed = machine.read_text("C:\\sfx\\admin.ini").split("[Packages]")[1].split("\r\n")
    names = [line.split("=", 1)[1] for line in listed if "=" in line]
    assert names[:3] == ["updl_ed_std-50a.vpu", "setup_ed_std-50a.vpu", "ed_std_core-50a.vpu"]
    assert names[-3:] == ["prod-ed_std.vpu", "servers.def", ""]
    assert "part-prg_ed_std-50a.vpu" in names


def test_an_update_installs_what_an_earlier_update_downloaded_but_could_not_install(machine, mirrors):
    url = mirrors.make("earlier", [1])
    assert install(machine, url).code == 0x20000000
    mirrors.make("earlier", [1, 2])
    assert run_installed(machine, "/update /silent").code == 0x20000010
    machine.write(SETUP + "\\vorda01.setup", machine.read(SETUP + "\\setup.ovr"))
    # The new program's update fetches the database's packages, and the
    # database's replacement fails (a folder where the new database waits
    # for its last step).
    blocker = INSTALL + "\\DATA\\400.vps.bak"
    machine.mkdir(blocker)
    result = run_installed(machine, "/update /updatevps /silent", "vorda01.setup")
    assert result.code not in (0, 0x20000000, 0x20000001)
    assert "vps: can't replace" in log_of_last_run(machine)
    machine.host_path(blocker).rmdir()
    # Nothing is left to download, and what is on disk is installed.
    assert run_installed(machine, "/update /updatevps /silent", "vorda01.setup").code == 0x20000000
    log = log_of_last_run(machine)
    assert packages_fetched(log) == []
    assert "vps: updated [8121501]" in log
    assert parts(machine)["vps"] == "vps_ed_std-8121501"


def with_first_database(vps, time):
    """The product's versions.txt with the database and the release time of
    version 1 replaced (version 2's database moved past it), setup and
    program as they are."""
    text = (ROOT / "product" / "versions.txt").read_text()
    text = text.replace("0x0811170A  0x08111500  1     1226966400",
                        f"{vps}  0x08111500  1     {time}", 1)
    return text.replace("1300     0x08121501", "1300     0x08121502", 1)


def test_a_replayed_older_database_is_not_installed_by_the_download_and_its_installation(
        machine, mirrors):
    url = mirrors.make("replay", [1], definition=with_first_database("0x08121501", 1226966400))
    assert install(machine, url).code == 0x20000000
    database = machine.read(INSTALL + "\\DATA\\400.vps")
    assert parts(machine)["vps"] == "vps_ed_std-8121501"
    # The mirror is replayed with an older database (and stamps that make its
    # descriptions look new), and the two requests updlink sends follow: the
    # download, then the installation.
    mirrors.make("replay", [1], definition=with_first_database("0x0811170A", 1226970000))
    assert run_installed(machine, "/downloadpkgs /noreboot /silent").code in (0x20000000, 0x20000001)
    assert "part.vps=vps_ed_std-811170a" in machine.read_text(SETUP + "\\setup.ini")  # the latest
    assert parts(machine)["vps"] == "vps_ed_std-8121501"  # downloaded is not installed
    # Even where setup.ini names the downloaded one (as an older setup wrote
    # it), the database's own record tells which is installed.
    ini = machine.read_text(SETUP + "\\setup.ini")
    machine.write(SETUP + "\\setup.ini", ini.replace("part.vps=vps_ed_std-8121501", "part.vps=vps_ed_std-811170a"))
    assert run_installed(machine, "/refresh /noreboot /silent").code in (0x20000000, 0x20000001)
    assert "vps: 811170A is older than the installed 8121501, kept" in log_of_last_run(machine)
    assert machine.read(INSTALL + "\\DATA\\400.vps") == database


def test_an_installation_meets_the_packages_of_a_newer_setup(machine, mirrors):
    """The mirror serves version 2, whose program packages only the setup of
    build 1300 can take apart: the setup of build 1290 says so and installs
    nothing, and the setup of the mirror's current version installs."""
    point_installation_at(machine, mirrors.make("newer", [1, 2]))
    assert machine.run("/forceinstall /silent").code == 0x2000000F
    log = log_of_last_run(machine)
    assert "InstallPages: the packages are those of setup build 1300, this setup is build 1290" in log
    assert "Return code: 0x2000000F [You need a newer version of the setup program.]" in log
    assert not machine.exists(INSTALL + "\\Lumen4h.dll")
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") is None

    machine.write("C:\\sfx\\setup.exe", Path(SETUP_V2).read_bytes())
    if machine.platform == "host":
        machine.host_path("C:\\sfx\\setup.exe").chmod(0o755)
    assert machine.run("/forceinstall /silent").code == 0x20000000
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") == "1300"
    assert {k: parts(machine)[k] for k in V2_PARTS} == V2_PARTS



SHARE = "\\\\server\\deploy\\vorda\\setup.exe"


def reference_script(containing):
    """The command-prompt script of docs/administrators.md that holds a
    text, with the share it starts setup from as the machine's C:\\sfx."""
    page = (ROOT / "docs" / "administrators.md").read_text()
    for block in re.findall(r"(?:^ {4,}\S.*\n)+", page, re.M):
        if containing in block:
            return textwrap.dedent(block).replace(SHARE, "C:\\sfx\\setup.exe")
    raise AssertionError(f"no script with {containing!r} in the reference")


def run_script(machine, script):
    """Runs a script with the Windows command prompt (Wine's) and returns
    what it printed."""
    machine.write("C:\\script.bat", script.replace("\n", "\r\n"))
    done = subprocess.run(["wine", "cmd", "/c", "C:\\script.bat"], env=machine.env(), capture_output=True,
                          timeout=600, stdin=subprocess.DEVNULL)
    return done.stdout.decode("cp1252", "replace")


def test_the_administrators_deployment_and_self_update_as_the_reference_tells(machine, mirrors):
    """docs/administrators.md: a silent installation from a mirror named in
    admin.ini, whose keys the installed product keeps, and the
    self-update of a script: the release's setup stages the new program and
    answers 0x20000010 as often as it is run; a copy of the staged program
    under a name of its own updates the rest, and "/updatevordasetup" makes
    it the setup folder's copy. Under Wine the page's own scripts run in
    the command prompt."""
    like_windows(machine)
    url = mirrors.make("reference", [1])
    admin = f"[Admin]\r\nCmdLine=/verysilent\r\n[Common.setupini]\r\nRemediationMirrorUrl={url}\r\n"
    machine.write("C:\\sfx\\admin.ini", admin)
    if machine.platform == "wine":
        assert "Vorda: setup ended" not in run_script(machine, reference_script("/forceinstall"))
    else:
        assert machine.run("/forceinstall").code == 0x20000000
    assert "Cmdline: /forceinstall /verysilent" in log_of_last_run(machine)
    # The installed product keeps the mirror: nothing beside it names it.
    assert f"RemediationMirrorUrl={url}" in machine.read_text(SETUP + "\\setup.ini")
    assert not machine.exists(SETUP + "\\admin\\admin.ini")

    mirrors.make("reference", [1, 2])
    following = machine.temp_folder() + "\\vorda-setup-next.exe"
    if machine.platform == "wine":
        printed = run_script(machine, reference_script("/updatevordasetup"))
        assert "Vorda update: 536870912" in printed, printed
        assert not machine.exists(following)
    else:
        for _ in range(2):
            assert machine.run("/update /verysilent").code == 0x20000010
            assert "SelectCurrent: selected server 'temp_mirror' from 'mirror'" in log_of_last_run(machine)
        assert machine.reg_get(PRODUCT_KEY, "SetupVersion") == "1290"
        machine.write(following, machine.read(SETUP + "\\setup.ovr"))
        machine.host_path(following).chmod(0o755)
        assert machine.run("/update /verysilent", program=following).code == 0x20000000
        assert "Running setup_ed_std-514 (1300)" in log_of_last_run(machine)
        assert machine.run("/updatevordasetup", program=following).code == 0x20000001
    log = machine.read_text(SETUP_LOG)
    old_program, new_program = log[log.index("Cmdline: /update /verysilent"):].split("Running setup_ed_std-514 (1300)", 1)
    assert "Return code: 0x20000010 [New setup available.]" in old_program
    for run in (old_program, new_program):
        assert "SelectCurrent: selected server 'temp_mirror' from 'mirror'" in run
    assert "Return code: 0x20000000 [Something done]" in new_program
    assert machine.read(SETUP + "\\vorda.setup") == machine.read(SETUP + "\\setup.ovr")
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") == "1300"
    assert {k: parts(machine)[k] for k in V2_PARTS} == V2_PARTS
