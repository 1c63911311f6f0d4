"""A whole run of setup from entry to exit, on a machine with and without the
product: the instance lock, the operations the run handles itself, the
settings order, the log files and the exit code."""

import os
import re
import time

import pytest

from maker import push_request

INSTALL = "C:\\Program Files\\Merak Software\\Vorda4"
SETUP_LOG = INSTALL + "\\Setup\\setup.log"
TABLE_LOG = INSTALL + "\\DATA\\Log\\Setup.log"
MUTEX = "Global\\mrk_pro_setup_mutex"


def prepare_folders(machine):
    machine.mkdir(INSTALL + "\\Setup")
    machine.mkdir(INSTALL + "\\DATA\\Log")


def hold_lock(machine, seconds=60):
    holder = machine.start_tool("mutex", "hold", MUTEX, str(seconds))
    assert holder.stdout.readline().strip() == b"held"
    return holder


@pytest.fixture
def installed(machine):
    machine.install_product(INSTALL)
    return machine


def test_isrunning_reports_another_setup_without_taking_the_lock(machine):
    assert machine.run("/isrunning").code == 0x20000001
    holder = hold_lock(machine)
    try:
        assert machine.run("/isrunning").code == 0x20000000
    finally:
        holder.kill()
        holder.wait()
    assert machine.run("/isrunning").code == 0x20000001
    # The instance query writes no log of its own.
    assert not machine.exists(SETUP_LOG)


def test_second_setup_is_refused_while_the_first_holds_the_lock(machine):
    prepare_folders(machine)
    holder = hold_lock(machine)
    try:
        result = machine.run("/update")
    finally:
        holder.kill()
        holder.wait()
    assert result.code == 0x2000000A
    log = machine.read_text(SETUP_LOG)
    assert "LockInstance failed: 0x2000000A" in log
    assert ("Return code: 0x2000000A [Another instance of setup is already running. Please wait "
            "until it finishes and then try to run it again.]") in log


@pytest.mark.parametrize("switches, installed, code", [
    ("/uninstwiz /silent", True, 0x20000000),  # the menu offers and starts Uninstall alone
    ("/uninstwiz", True, 0x20000000),
    ("/uninstwiz /change /silent", True, 0x2000000A),
    ("/uninstwiz /update /silent", True, 0x2000000A),
    ("/uninstwiz /silent", False, 0x2000000A),  # nothing to uninstall: no installation either
])
def test_the_uninstall_entry_only_uninstalls_while_another_setup_runs(machine, switches, installed,
                                                                     code):
    if installed:
        machine.install_product(INSTALL)
    else:
        prepare_folders(machine)
    # The uninstallation waits for the other setup to end: that one ends
    # soon; the refused runs end while it still holds the lock.
    holder = hold_lock(machine, 5 if code == 0x20000000 else 60)
    try:
        result = machine.run(switches)
    finally:
        holder.kill()
        holder.wait()
    assert result.code == code
    uninstalled = code == 0x20000000
    assert machine.exists(INSTALL + "\\Lumen4h.dll") == (installed and not uninstalled)
    assert (machine.reg_get(machine.PRODUCT_KEY, "SetupVersion") is not None) == \
        (installed and not uninstalled)
    if not uninstalled:
        # An uninstallation leaves no log; the refused runs tell why.
        log = machine.read_text(SETUP_LOG)
        assert "LockInstance failed: 0x2000000A" in log
        assert "Entered SetupProcess" not in log


def test_update_without_the_product_becomes_an_installation(machine):
    prepare_folders(machine)
    result = machine.run("/update")
    # The installation finds no server here (the fail-safe one is a closed port).
    assert result.code == 0x20000004
    log = machine.read_text(SETUP_LOG)
    assert log.index("Operation set to INST_OP_UPDATE") < log.index("Operation set to INST_OP_INSTALL")
    assert "Entered SetupProcessPro::Do( INST_OP_INSTALL )" in log
    assert "Return code: 0x20000004 [Cannot connect to localhost (127.0.0.1:1).]" in log


def test_checkupdate_without_the_product_is_not_available(machine):
    prepare_folders(machine)
    assert machine.run("/checkupdate").code == 0x20000019


def test_nolog_writes_logs_only_for_a_failure(installed):
    machine = installed
    assert machine.run("/updateupdlink /nolog").code == 0x20000001
    assert not machine.exists(SETUP_LOG) and not machine.exists(TABLE_LOG)
    assert machine.run("/update /nolog").code == 0x20000004
    log = machine.read_text(SETUP_LOG)
    # A failure writes the log at its most detailed level.
    assert " dbg/gen  Entered SetupProcessWin32Vorda::Do( INST_OP_UPDATE )" in log
    assert "Installed in: " + INSTALL in log


def test_log_verbosity_from_setup_ini_and_admin_ini_in_that_order(installed):
    machine = installed
    machine.write(INSTALL + "\\Setup\\setup.ini", "[Common]\r\nLogVerbosity=3\r\n")
    machine.run("/update")
    assert "\tgeneral\tEntered SetupProcessPro::Do( INST_OP_UPDATE )" in machine.read_text(TABLE_LOG)

    machine.write(INSTALL + "\\Setup\\admin\\admin.ini", "[Common.setupini]\r\nLogVerbosity=1\r\n")
    machine.run("/update")
    second_run = machine.read_text(TABLE_LOG).split("Running setup_ed_std")[-1]
    assert "Entered SetupProcess" not in second_run
    assert "\tsystem\tInstalled in: " in second_run  # level 1 stays


@pytest.mark.parametrize("admin_ini, switches, asked", [
    (None, "", True),
    ("[Admin]\r\nReboot=30\r\n", "", False),  # SilentInstallation missing: silent
    ("[Admin]\r\nSilentInstallation=0\r\n", "", True),
    ("[Admin]\r\nSilentInstallation=0\r\n", " /silent", False),
    ("[Admin]\r\nSilentInstallation=1\r\n", " /gui", True),
])
def test_admin_ini_then_the_command_line_decide_the_mode(machine, admin_ini, switches, asked):
    # A pending restart makes a repair ask first, but only in the interactive mode.
    prepare_folders(machine)
    machine.write(INSTALL + "\\Setup\\reboot.txt", "")
    if admin_ini:
        machine.write("C:\\sfx\\admin.ini", admin_ini)
    result = machine.run("/repair" + switches)
    # Asked and answered No by default: a restart is required first.
    assert result.code == (0x20000012 if asked else 0x20000019)


def test_admin_command_line_is_appended(machine):
    prepare_folders(machine)
    machine.write("C:\\sfx\\admin.ini", "[Admin]\r\nCmdLine=/foo /lang ger\r\n")
    machine.run("/update")
    log = machine.read_text(SETUP_LOG)
    assert "Cmdline: /update /foo /lang ger" in log
    assert "Ignoring cmdline switch: /foo" in log


def test_zero_footprint_leaves_nothing_in_the_registry(machine):
    folder = "C:\\Portable\\Vorda4"
    machine.write(folder + "\\Lumen4h.dll", b"MZ")
    machine.mkdir(folder + "\\DATA\\Log")
    machine.install_program(folder + "\\Setup\\vorda.setup")
    machine.write(folder + "\\Setup\\setup.ini", "[Common]\r\nZeroFootprint=1\r\nSetupVersion=1290\r\n")
    result = machine.run("/update", program=folder + "\\Setup\\vorda.setup")
    assert result.code == 0x20000004
    log = machine.read_text(folder + "\\Setup\\setup.log")
    assert "Old version: 50a (1290)" in log
    assert "SGW32P::CheckIfInstalled set m_bAlreadyInstalled to 1" in log
    assert "Installed in: " + folder in log
    assert machine.reg_get(machine.PRODUCT_KEY, "UpdateReady") is None


def test_a_finished_run_marks_update_ready(installed):
    machine = installed
    machine.run("/update")
    assert machine.reg_get(machine.PRODUCT_KEY, "UpdateReady") in ("1", "0x00000001")


@pytest.mark.parametrize("kind", ["valid", "tampered", "malformed", "older"])
def test_push_request_check(installed, kind):
    machine = installed
    machine.write(INSTALL + "\\Setup\\vps-81117ff.vpu", b"x")
    if kind == "valid":
        request, expected = push_request("vps", 0x8111801, "-extra"), 0x20000000
    elif kind == "older":
        request, expected = push_request("vps", 0x8111700), 0x20000001
    elif kind == "tampered":
        request, expected = push_request("vps", 0x8111801).replace("vps", "vpx", 1), 0x20000001
    else:
        request, expected = "vps-8111801-" + "AB" * 20, 0x20000001
    result = machine.run('/checkpushreq "' + request + '"')
    assert result.code == expected
    assert not machine.exists(SETUP_LOG)


def test_spawn_for_deleter_hands_over_to_a_waiting_copy(installed):
    # The replaced run starts the staged copy, which waits for the run's end and
    # then empties the copied self-extracting package's folder. The copy's path
    # has blanks: a program planted where its first word ends is never run.
    machine = installed
    machine.install_program("C:\\Program.exe", program="vordahost")
    machine.install_signed_program(INSTALL + "\\Setup\\setup.ovr")
    machine.write(INSTALL + "\\Setup\\Sfx\\vorda.setup", b"old package")
    result = machine.run("/updateupdlink /spawnfordeleter")
    assert result.code == 0x20000001
    for _ in range(100):
        if not machine.exists(INSTALL + "\\Setup\\Sfx"):
            break
        time.sleep(0.1)
    assert not machine.exists(INSTALL + "\\Setup\\Sfx")


def test_staged_copies_that_do_not_verify_are_neither_started_nor_copied(installed):
    machine = installed
    machine.install_program(INSTALL + "\\Setup\\setup.ovr")  # no signature block
    machine.write(INSTALL + "\\Setup\\Sfx\\vorda.setup", b"old package")
    machine.write(INSTALL + "\\Setup\\vorda.setup", b"the live copy")
    assert machine.run("/updateupdlink /spawnfordeleter").code == 0x20000001
    time.sleep(1)
    assert machine.exists(INSTALL + "\\Setup\\Sfx\\vorda.setup")
    machine.write(INSTALL + "\\Setup\\updlink.ovr", b"MZ a library without its signature")
    machine.write(INSTALL + "\\Setup\\updlink.dll", b"the live library")
    assert machine.run("/updateupdlink").code == 0x2000000B
    assert machine.read(INSTALL + "\\Setup\\updlink.dll") == b"the live library"
    assert "does not verify" in machine.read_text(SETUP_LOG)
    assert machine.run("/updatevordasetup").code == 0x2000000B
    assert machine.read(INSTALL + "\\Setup\\vorda.setup") == b"the live copy"
    machine.install_signed_program(INSTALL + "\\Setup\\setup.ovr")
    assert machine.run("/updatevordasetup").code == 0x20000001
    assert machine.read(INSTALL + "\\Setup\\vorda.setup") == machine.read(INSTALL + "\\Setup\\setup.ovr")


CUSTOM = "C:\\Custom\\Vorda"


def test_runs_that_end_early_know_the_installed_folder(machine):
    # The refused run and the second half of the self-deletion end before the
    # settings are loaded; they still work in the product's own setup folder.
    machine.install_product(CUSTOM)
    prepare_folders(machine)
    holder = hold_lock(machine)
    try:
        assert machine.run("/update").code == 0x2000000A
    finally:
        holder.kill()
        holder.wait()
    assert "LockInstance failed: 0x2000000A" in machine.read_text(CUSTOM + "\\Setup\\setup.log")
    assert "LastError=536870922" in machine.read_text(CUSTOM + "\\Setup\\setup.ini")
    assert not machine.exists(SETUP_LOG)
    assert not machine.exists(INSTALL + "\\Setup\\setup.ini")

    machine.write(CUSTOM + "\\Setup\\Sfx\\vorda.setup", b"old package")
    machine.write(INSTALL + "\\Setup\\Sfx\\vorda.setup", b"not the product's")
    # -1 is what the system reads as the current process: not waited for.
    assert machine.run("/waitfordelete -1", timeout=60).code == 0x20000001
    assert not machine.exists(CUSTOM + "\\Setup\\Sfx")
    assert machine.exists(INSTALL + "\\Setup\\Sfx\\vorda.setup")


def test_savelog_is_a_copy_and_the_run_keeps_its_own_logs(machine):
    prepare_folders(machine)
    result = machine.run("/forceinstall /savelog C:\\saved.log")
    saved = machine.read_text("C:\\saved.log")
    for log in (machine.read_text(SETUP_LOG), machine.read_text(TABLE_LOG), saved):
        assert log.count("Running setup_ed_std") == 1
        assert log.count("Return code: 0x%08X" % result.code) == 1


def test_the_update_service_password_is_hidden_only_where_it_was_given(installed):
    machine = installed
    machine.run("/update /updsvcpwd Program")
    log = machine.read_text(SETUP_LOG)
    assert "Cmdline: /update /updsvcpwd *******" in log
    assert "Installed in: " + INSTALL in log  # the same letters elsewhere stay


# --- where a run leaves its log ------------------------------------------------

DEAD_MIRROR = "[Common.setupini]\r\nRemediationMirrorUrl=http://127.0.0.1:1/vorda\r\n"


def temp_log(machine):
    return machine.temp_folder() + "\\VordaSetup.log"


def runs_in(text):
    return text.count(" min/gen  Started: ")


@pytest.mark.parametrize("case, command, code, in_temp", [
    # No setup folder at the end: nothing to install from ...
    ("failed installation", "/forceinstall /silent", 0x20000004, True),
    # ... or no switch setup knows, which installs too.
    ("help", "/?", 0x20000004, True),
    # The uninstallation removes the setup folder (and writes nothing there).
    ("uninstallation", "/uninstall /silent", 0x20000000, True),
    # The setup folder keeps the log: nothing in the temporary folder.
    ("installed run", "/update /silent", 0x20000004, False),
])
def test_a_run_without_a_setup_folder_at_its_end_leaves_its_log_in_the_temporary_folder(
        machine, case, command, code, in_temp):
    if case in ("uninstallation", "installed run"):
        machine.install_product(INSTALL)
    machine.write("C:\\sfx\\admin.ini", DEAD_MIRROR)
    assert machine.run(command).code == code
    log = machine.read_text(temp_log(machine)) if machine.exists(temp_log(machine)) else None
    assert (log is not None) == in_temp
    if not in_temp:
        assert "Return code: 0x%08X" % code in machine.read_text(SETUP_LOG)
        return
    assert runs_in(log) == 1
    assert " min/gen  Cmdline: " + command in log
    assert "Return code: 0x%08X" % code in log
    # A failure's log holds every detail, a success's the usual levels.
    assert (" dbg/gen  Entered SetupProcessPro::Do(" in log) == (code != 0x20000000)
    assert not machine.exists(SETUP_LOG)
    if case != "uninstallation":
        # A run that made no data folder makes none for its log either.
        assert not machine.exists(INSTALL)


def test_the_temporary_folder_log_grows_by_a_run_and_is_cut_as_the_other_logs(machine):
    machine.write("C:\\sfx\\admin.ini", DEAD_MIRROR)
    machine.run("/forceinstall /silent")
    machine.run("/forceinstall /silent")
    log = machine.read_text(temp_log(machine))
    assert runs_in(log) == 2
    assert "\r\n\r\n" in log.split("Return code: 0x20000004")[1]  # an empty line ends a run's block
    # Past 4 MB the file keeps its first run and the newest of its last 100 KB.
    block = "00:00:00 min/gen  Started: 01.01.2027, 00:00:00\r\n" + \
        "00:00:00 nrm/gen  %s\r\n" % ("x" * 1000) * 200 + "\r\n"
    machine.write(temp_log(machine), "00:00:00 min/gen  Started: the first run\r\n\r\n" + block * 25)
    assert machine.run("/forceinstall /silent").code == 0x20000004
    log = machine.read_text(temp_log(machine))
    assert log.startswith("00:00:00 min/gen  Started: the first run\r\n")
    assert len(log) < 400000
    assert log.count("Return code: 0x20000004") == 1


def test_the_table_log_gets_its_folder_in_the_data_folder(installed):
    machine = installed
    machine.host_path(INSTALL + "\\DATA\\Log").rmdir()
    assert machine.run("/update /silent").code == 0x20000004
    table = machine.read_text(TABLE_LOG)
    assert re.search(r"^\d\d\.\d\d\.\d{4}\t\d\d:\d\d:\d\d\.000\t\d+\tgeneral\tStarted: ", table, re.M)
    assert "\tgeneral\tReturn code: 0x20000004" in table


def link(machine, windows_link, windows_target):
    path = machine.host_path(windows_link)
    if path.is_dir():
        path.rmdir()
    path.parent.mkdir(parents=True, exist_ok=True)
    os.symlink(machine.host_path(windows_target), path)


def test_no_log_is_written_through_a_link_another_user_made(installed):
    # Any user may make entries in the data folder and the temporary folder:
    # a link in a log's name would have the run write where it points.
    machine = installed
    machine.write("C:\\Precious\\keep.txt", b"another user's file")
    link(machine, INSTALL + "\\DATA\\Log", "C:\\Precious")
    assert machine.run("/update /silent").code == 0x20000004
    assert sorted(p.name for p in machine.host_path("C:\\Precious").iterdir()) == ["keep.txt"]
    assert machine.exists(SETUP_LOG)
    if machine.platform == "host":
        # Wine shows no link to a file as a link.
        link(machine, temp_log(machine), "C:\\Precious\\keep.txt")
        assert machine.run("/uninstall /silent").code == 0x20000000
        assert machine.read("C:\\Precious\\keep.txt") == b"another user's file"
