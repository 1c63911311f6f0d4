"""What an installation leaves when it fails or is killed, and what the
uninstallation removes when the product went into a folder that held other
files: the next uninstallation or installation brings the machine back to
what it was, and nothing the product did not put there goes."""

import time

import pytest

from chain_machine import (INSTALL, PRODUCT_KEY, SETUP_LOG, Mirrors, difference, kept_by_design,
                           kill_setup, like_windows, point_installation_at, snapshot, start_setup)


@pytest.fixture(scope="session")
def mirror(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("mirrors")).make("cleanup", [1])


def same(machine, before):
    """The differences of files and registry from `before`, both empty when
    the machine is as it was (but for what stays by design)."""
    after = snapshot(machine)
    new, gone = difference(before[0], after[0])
    return ([f for f in new if f not in kept_by_design(machine)], gone), difference(before[1], after[1])


NOTHING = (([], []), ([], []))


def test_the_uninstallation_keeps_what_the_folder_held_before_also_after_a_failed_installation(
        machine, mirror):
    like_windows(machine)
    point_installation_at(machine, mirror)
    machine.write(INSTALL + "\\notes.txt", b"the user's notes")
    machine.write(INSTALL + "\\Mine\\keep.txt", b"the user's own folder")
    # A folder where the product puts a file: the installation fails midway.
    machine.mkdir(INSTALL + "\\zohServ.exe")
    before = snapshot(machine)
    result = machine.run("/forceinstall /silent")
    assert result.code not in (0, 0x20000000, 0x20000001)
    assert "ERROR:Install file:" + INSTALL + "\\zohServ.exe" in machine.read_text(SETUP_LOG)
    # The installed state was recorded before the first file was placed.
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") == "1290"
    assert machine.run("/uninstall /silent").code == 0x20000000
    assert same(machine, before) == NOTHING

    machine.host_path(INSTALL + "\\zohServ.exe").rmdir()
    before = snapshot(machine)
    assert machine.run("/forceinstall /silent").code == 0x20000000
    assert machine.run("/uninstall /silent").code == 0x20000000
    assert same(machine, before) == NOTHING
    assert machine.read(INSTALL + "\\Mine\\keep.txt") == b"the user's own folder"


def kill_while_placing_files(machine):
    """An installation killed once its first program file is in place."""
    first = machine.host_path(INSTALL + "\\Lumen4h.dll")
    process = start_setup(machine, "/forceinstall /silent")
    deadline = time.monotonic() + 60
    while not first.exists():
        assert process.poll() is None and time.monotonic() < deadline
        time.sleep(0.002)
    kill_setup(machine, process)
    # It never reached its end, which writes the log.
    assert not machine.exists(SETUP_LOG)


@pytest.mark.parametrize("next_run", ["/uninstall /silent", "/forceinstall /silent"])
def test_a_killed_installation_is_cleaned_up_by_the_next_run(machine, mirror, next_run):
    like_windows(machine)
    point_installation_at(machine, mirror)
    before = snapshot(machine)
    kill_while_placing_files(machine)
    assert machine.run(next_run).code == 0x20000000
    if "/forceinstall" in next_run:
        assert machine.run("/uninstall /silent").code == 0x20000000
    assert same(machine, before) == NOTHING
