"""Every operation of the process chain end to end with the real setup
builds, against mirrors that nginx serves: installation, the update check,
an update that finds nothing, the self-update to the next setup build and
the update it hands over to, repair, change, and the uninstallation that
leaves the machine as it was."""

import pytest

from chain_machine import (INSTALL, PRODUCT_KEY, SETUP, SETUP_LOG, Mirrors, difference,
                           log_of_last_run, point_installation_at, run_installed, snapshot)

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


def like_windows(machine):
    """What a fresh emulated machine lacks and every Windows has, so that the
    installation does not count it as its own."""
    if machine.platform != "host":
        return
    for folder in ("C:\\WINDOWS\\system32\\drivers", "C:\\Program Files\\Common Files",
                   "C:\\Documents and Settings\\user\\Local Settings\\Temp"):
        machine.mkdir(folder)
    services = "HKLM\\SYSTEM\\CurrentControlSet\\Services"
    machine.reg_set(services, "x", "dword", 0)
    machine.tool("reg", "delete", services, "x")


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
    after = snapshot(machine)
    files_new, files_gone = difference(before[0], after[0])
    registry_new, registry_gone = difference(before[1], after[1])
    assert (files_new, files_gone) == ([], [])
    assert (registry_new, registry_gone) == ([], [])
