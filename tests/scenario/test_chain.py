"""Every operation of the process chain end to end with the real setup
builds, against mirrors that nginx serves: installation, the update check,
an update that finds nothing, the self-update to the next setup build and
the update it hands over to, repair, change, and the uninstallation that
leaves the machine as it was."""

import shutil

import pytest

from harness import PLATFORM

from chain_machine import (INSTALL, PRODUCT_KEY, SETUP, SETUP_LOG, Mirrors, difference, kept_by_design,
                           like_windows, log_of_last_run, point_installation_at, run_installed,
                           snapshot)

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
    assert run_installed(machine, "/update /silent", "vorda01.setup").code == 0x20000001

    assert run_installed(machine, "/uninstall /silent", "vorda01.setup").code == 0x20000000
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
    # The self-update fetched the database's packages as well and recorded
    # their version; the new program's database update then fails.
    blocker = INSTALL + "\\DATA\\400.vps.bak"
    machine.mkdir(blocker)
    result = run_installed(machine, "/update /updatevps /silent", "vorda01.setup")
    assert result.code not in (0, 0x20000000, 0x20000001)
    assert "vps: can't create" in log_of_last_run(machine)
    machine.host_path(blocker).rmdir()
    # Nothing is left to download, and what is on disk is installed.
    assert run_installed(machine, "/update /updatevps /silent", "vorda01.setup").code == 0x20000000
    log = log_of_last_run(machine)
    assert packages_fetched(log) == []
    assert "vps: updated [8121501]" in log
    assert parts(machine)["vps"] == "vps_ed_std-8121501"
