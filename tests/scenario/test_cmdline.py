"""A run of setup starts its log, parses its command line and writes its log
files where a run writes them."""

from harness import SETUP_BUILD

INSTALL = "C:\\Program Files\\Merak Software\\Vorda4"
SETUP_LOG = INSTALL + "\\Setup\\setup.log"
TABLE_LOG = INSTALL + "\\DATA\\Log\\Setup.log"


def prepare_folders(machine):
    machine.mkdir(INSTALL + "\\Setup")
    machine.mkdir(INSTALL + "\\DATA\\Log")


def test_log_files_hold_the_run(machine):
    prepare_folders(machine)
    result = machine.run('/update /silent /foo "/destpath" "' + INSTALL + '"')
    # Without the product an update becomes an installation, which finds no
    # server on a machine of the tests (the build's fail-safe server is a
    # closed local port).
    assert result.code == 0x20000004
    text = machine.read_text(SETUP_LOG)
    lines = text.split("\r\n")
    assert " min/gen  Started: " in lines[0]
    assert lines[1].endswith(f" min/gen  Running setup_ed_std-{SETUP_BUILD:x} ({SETUP_BUILD})")
    cmdline = [line for line in lines if " min/gen  Cmdline: " in line][0]
    # The admin.ini command line follows after one blank, even when empty.
    assert cmdline.endswith(' min/gen  Cmdline: /update /silent /foo "/destpath" "' + INSTALL + '" ')
    assert any(line.endswith("vrb/gen  Operation set to INST_OP_UPDATE") for line in lines)
    assert any(line.endswith("vrb/gen  Ignoring cmdline switch: /foo") for line in lines)
    assert any(line.endswith("min/gen  Return code: 0x20000004 [Cannot connect to localhost (127.0.0.1:1).]")
               for line in lines)
    assert " min/gen  Stopped: " in lines[-3]
    assert text.endswith("\r\n\r\n")
    table = machine.read_text(TABLE_LOG).split("\r\n")
    assert f"\tgeneral\tRunning setup_ed_std-{SETUP_BUILD:x} ({SETUP_BUILD})" in table[1]


def test_second_run_appends_after_one_empty_line(machine):
    prepare_folders(machine)
    machine.run("/silent")
    machine.run("/silent")
    text = machine.read_text(SETUP_LOG)
    assert text.count("Started: ") == 2
    assert "\r\n\r\n" in text and "\r\n\r\n\r\n" not in text


def test_password_never_reaches_the_log(machine):
    prepare_folders(machine)
    machine.run("/silent /updsvcuser svc /updsvcpwd Geheim123")
    text = machine.read_text(SETUP_LOG)
    assert "Geheim123" not in text
    assert "Cmdline: /silent /updsvcuser svc /updsvcpwd *********" in text


def test_bytes_above_0x7f_stay_whole(machine):
    target = "C:\\\xc4rger\\Vorda4"
    machine.mkdir(target + "\\Setup")
    machine.mkdir(target + "\\DATA\\Log")
    result = machine.run("/silent /destpath " + target)
    assert result.code == 0x20000004
    assert "Cmdline: /silent /destpath " + target in machine.read_text(target + "\\Setup\\setup.log")
