"""The checks before an operation, on emulated machines that fail them: a
server edition, other antivirus programs, a user without write access to
HKEY_LOCAL_MACHINE, an unwritable data folder, the older generation of the
product, an old Internet Explorer, and a product this one cannot live
beside."""

import os
import signal

import pytest

from chain_machine import INSTALL, PRODUCT_KEY, SETUP, SETUP_LOG, Mirrors, point_installation_at
from harness import PLATFORM

# The emulated machine's switches (its Windows, its user, its registry) make these cases.
# The emulated machine's switches (its Windows, its user, the answers of its
# message boxes) make most of these cases. Skipped before a machine is made:
# under Wine that would reset the prefix.
host_only = pytest.mark.skipif(PLATFORM != "host", reason="needs the emulated machine")

NO_RIGHTS = "Not enough user rights to continue."
OLD_KEY = "HKLM\\Software\\Merak Software\\Vorda32"
OLD_FOLDER = "C:\\Program Files\\Old Vorda"


@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("mirrors"))


@pytest.fixture(scope="session")
def mirror(mirrors):
    return mirrors.make("checks", [1], with_setups=False)


def boxes(machine):
    """The message boxes the emulated user saw: (caption, text) pairs, the
    text's line ends as the tool writes them ("\\n")."""
    status, output = machine.tool("message-boxes")
    assert status == 0
    shown = []
    for line in output.replace("\r", "").split("\n"):
        if line:
            fields = line.split("\t")
            shown.append((fields[3], fields[4]))
    return shown


@host_only
def test_a_server_edition_is_refused_and_nothing_is_installed(machine, mirror):
    machine.configure("[Windows]\nProductType=ServerNT\n[Machine]\nMessageBoxAnswer=1\n")
    point_installation_at(machine, mirror)
    assert machine.run("/forceinstall /silent").code == 0x20000016
    assert [text for _, text in boxes(machine)] == [
        "Your operating system does not meet the minimum requirements. You can install vorda! only on "
        "Windows NT4 with Service Pack 4 or higher. It cannot be installed on NT Server."]
    assert not machine.exists(INSTALL + "\\Lumen4h.dll")
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") is None


@host_only
@pytest.mark.parametrize("answers, code, asked", [
    ("7", 1223, 1),     # No to the first question
    ("6,7", 1223, 2),   # Yes, then No to the second
    ("6", 0x20000000, 3),  # and the restart the new services need
])
@host_only
def test_another_antivirus_program_asks_twice(machine, mirror, answers, code, asked):
    machine.configure(f"[Machine]\nMessageBoxAnswer={answers}\n")
    machine.reg_set("HKLM\\SYSTEM\\CurrentControlSet\\Services\\NavRt", "Start", "dword", 1)
    point_installation_at(machine, mirror)
    assert machine.run("/forceinstall").code == code
    questions = [text for caption, text in boxes(machine) if caption == "vorda! Antivirus"]
    assert len(questions) == asked
    assert "Norton Antivirus\\n" in questions[0]
    assert machine.exists(INSTALL + "\\Lumen4h.dll") == (code == 0x20000000)


@host_only
@pytest.mark.parametrize("switches, installed", [
    ("/forceinstall /silent", False),
    ("/uninstall /silent", True),
    ("/repair /silent", True),
    ("/change /silent", True),
])
@host_only
def test_without_write_access_to_the_machine_registry_the_work_is_refused_once(machine, switches, installed):
    if installed:
        machine.install_product(INSTALL)
    else:
        machine.mkdir(SETUP)
    machine.configure("[Machine]\nAdministrator=0\nMessageBoxAnswer=1\n")
    assert machine.run(switches).code == 0x20000008
    assert [text for _, text in boxes(machine)] == [NO_RIGHTS]
    if "/uninstall" not in switches:  # an uninstallation leaves no log behind
        assert ("ERROR!:Cannot create registry HKLM\\Software\\MERAK Software\\TestSetup, error code: "
                "0x00000005") in machine.read_text(SETUP_LOG)


@host_only
def test_an_update_of_neither_program_nor_setup_needs_no_such_rights(machine, mirror):
    point_installation_at(machine, mirror)
    assert machine.run("/forceinstall /silent").code == 0x20000000
    # The installed product keeps the administrator's mirror, whose lists an
    # update keeps in the setup folder, which only administrators may change:
    # the product's first update (its service's) has put them there.
    assert machine.run("/update /silent").code == 0x20000001
    machine.configure("[Machine]\nAdministrator=0\nMessageBoxAnswer=1\n")
    # The database's update goes through: the mirror has nothing newer.
    assert machine.run("/update /updatevps /silent").code == 0x20000001
    assert "Cannot create registry" not in machine.read_text(SETUP_LOG)
    assert NO_RIGHTS not in [text for _, text in boxes(machine)]


def test_an_unwritable_data_folder_ends_an_unattended_run_without_a_message(machine):
    machine.install_product(INSTALL)
    if machine.platform == "host":
        machine.configure("[Machine]\nMessageBoxAnswer=1\n")
    # Nothing can be created where the data folder should be.
    machine.host_path(INSTALL + "\\DATA\\Log").rmdir()
    machine.host_path(INSTALL + "\\DATA").rmdir()
    machine.write(INSTALL + "\\DATA", b"not a folder")
    assert machine.run("/verysilent").code == 0x20000008
    if machine.platform == "host":
        assert boxes(machine) == []
    assert "Message not shown" not in machine.read_text(SETUP_LOG)
    assert "ERROR!:Cannot write " + INSTALL + "\\DATA\\setuptest-" in machine.read_text(SETUP_LOG)


def test_the_rights_test_never_opens_a_file_that_is_there(machine):
    machine.install_product(INSTALL)
    planted = INSTALL + "\\DATA\\setuptest.tmp"
    machine.write(planted, b"another user's file")
    machine.run("/downloadpkgs /silent")
    assert machine.read(planted) == b"another user's file"
    names = [p.name for p in machine.host_path(INSTALL + "\\DATA").iterdir()]
    assert [n for n in names if n.lower().startswith("setuptest")] == ["setuptest.tmp"]
    assert "ERROR!:Cannot write" not in machine.read_text(SETUP_LOG)


@host_only
def test_the_older_generation_goes_first_without_a_question_in_silent_mode(machine, mirror):
    # A test build waits half a second for a helper that does not end.
    machine.configure("[Machine]\nMessageBoxAnswer=1\n[Environment]\nVORDA_TEST_HELPER_WAIT_MS=500\n")
    machine.reg_set(OLD_KEY, "Version", "sz", "3.5")
    machine.reg_set(OLD_KEY, "ROPath", "sz", OLD_FOLDER)
    machine.reg_set("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorda32",
                    "UninstallString", "sz", OLD_FOLDER + "\\Uninst.exe")
    for name in ("v32Main.exe", "v32Eng.dll", "Uninst.exe", "Bases\\daily.dat"):
        machine.write(OLD_FOLDER + "\\" + name, b"the older generation")
    machine.write(OLD_FOLDER + "\\notes.txt", b"the user's own file")
    # Its mail wizard hangs; the blank in its folder must not start a program
    # where the folder's first word ends.
    pids = machine.root / "wizard.pid"
    machine.write(OLD_FOLDER + "\\v32PopWz.exe",
                  f"#!/bin/sh\necho $$ > '{pids}'\nexec sleep 120 </dev/null >/dev/null 2>&1\n")
    planted = machine.root / "planted-ran"
    machine.write("C:\\Program.exe", f"#!/bin/sh\ntouch '{planted}'\n")
    machine.host_path("C:\\Program.exe").chmod(0o755)
    point_installation_at(machine, mirror)
    try:
        result = machine.run("/forceinstall /silent")
    finally:
        if pids.exists():
            try:
                os.kill(int(pids.read_text()), signal.SIGKILL)
            except ProcessLookupError:
                pass
    assert result.code == 0x20000000
    log = machine.read_text(SETUP_LOG)
    assert "ERROR!:Old vorda! version installed" in log
    assert "v32PopWz.exe\" /a- did not end within 0 s, not waiting any longer" in log
    assert not planted.exists()
    assert boxes(machine) == []
    assert machine.reg_get(OLD_KEY, "Version") is None
    assert machine.reg_get("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorda32",
                           "UninstallString") is None
    # Only what the older generation put there is gone.
    remaining = sorted(p.name for p in machine.host_path(OLD_FOLDER).iterdir())
    assert remaining == ["notes.txt"]


@host_only
def test_an_old_internet_explorer_is_told_and_the_installation_goes_on(machine, mirror):
    machine.configure("[Machine]\nMessageBoxAnswer=1\n")
    machine.reg_set("HKLM\\Software\\Microsoft\\Internet Explorer", "Version", "sz", "4.0.950")
    point_installation_at(machine, mirror)
    assert machine.run("/forceinstall /silent").code == 0x20000000
    assert [text for _, text in boxes(machine)] == [
        "vorda! requires Internet Explorer 4.01 or higher. Please run Internet Explorer setup from CD or "
        "Internet."]


def test_another_product_on_this_setup_is_not_updated(machine):
    machine.install_product(INSTALL)
    machine.reg_set(PRODUCT_KEY, "Product", "sz", "QR_ed")
    assert machine.run("/update /silent").code == 0x20000015
    assert "Return code: 0x20000015" in machine.read_text(SETUP_LOG)


@pytest.mark.parametrize("group, installs", [
    ("no_such_component", False),  # nothing valid
    ("ed_std_docs", False),        # valid, but it needs no core library
    ("ed_std_cmd", True),          # the core library comes with what it requires
])
def test_an_administrators_selection_without_the_core_library_is_refused_before_anything_is_fetched(
        machine, mirror, group, installs):
    point_installation_at(machine, mirror)
    machine.write("C:\\sfx\\admin.ini",
                  machine.read_text("C:\\sfx\\admin.ini") + f"[Groups.setupini]\r\nGroup1={group}\r\n")
    result = machine.run("/forceinstall /silent /savelog C:\\sfx\\run.log")
    if installs:
        assert result.code == 0x20000000
        assert machine.exists(INSTALL + "\\Lumen4h.dll") and machine.exists(INSTALL + "\\zohCmd.exe")
        return
    assert result.code == 13  # "The data is invalid."
    log = machine.read_text("C:\\sfx\\run.log")
    assert "do not include the core library Lumen4h.dll" in log
    assert "HttpGetWinsock(" not in log
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") is None
    assert not machine.exists(INSTALL + "\\Lumen4h.dll")
    # Nothing of the product is there to be uninstalled.
    assert machine.run("/uninstall /silent").code == 0x20000019
