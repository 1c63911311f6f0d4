"""What an installation leaves when it fails or is killed, also before its
core library is in place, and what the uninstallation removes when the
product went into folders that held other files or that hold links: the next
uninstallation or installation brings the machine back to what it was, and
nothing the product did not put there goes, nor anything behind a link."""

import http.server
import os
import threading
import time

import pytest

from chain_machine import (INSTALL, PRODUCT_KEY, SETUP, SETUP_LOG, Mirrors, difference, kept_by_design,
                           kill_setup, like_windows, point_installation_at, run_installed, snapshot,
                           start_setup)


@pytest.fixture(scope="session")
def mirror(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("mirrors")).make("cleanup", [1])


def same(machine, before):
    """The differences of files and registry from `before`, both empty when
    the machine is as it was (but for what stays by design), once the
    restart that an installation of the product's services asks for has
    carried out what waited for it."""
    assert machine.restart() == 0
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


def test_an_installation_into_folders_that_held_files_leaves_them_and_their_folders(machine, mirror):
    like_windows(machine)
    point_installation_at(machine, mirror)
    machine.write(SETUP + "\\notes.txt", b"the user's notes")
    machine.write(INSTALL + "\\DATA\\mine.txt", b"the user's data")
    before = snapshot(machine)
    assert machine.run("/forceinstall /silent").code == 0x20000000
    # Runs that add setup's own files: the last good server definitions, the summary.
    assert run_installed(machine, "/update /silent").code == 0x20000001
    assert machine.run("/uninstall /silent").code == 0x20000000
    assert same(machine, before) == NOTHING
    assert machine.read(SETUP + "\\notes.txt") == b"the user's notes"
    assert machine.read(INSTALL + "\\DATA\\mine.txt") == b"the user's data"


def temp_base(machine):
    """The system's temporary folder the runs make their folders in."""
    line = next(l for l in machine.read_text(SETUP_LOG).split("\r\n") if "Using temp: " in l)
    folder = line.split("Using temp: ", 1)[1].rsplit(" (", 1)[0]
    return folder.rsplit("\\", 1)[0]


def link(machine, windows_link, windows_target):
    os.symlink(machine.host_path(windows_target), machine.host_path(windows_link))


def test_links_in_the_data_folder_and_the_temporary_folder_leave_their_targets_whole(machine, mirror):
    like_windows(machine)
    point_installation_at(machine, mirror)
    assert machine.run("/forceinstall /silent").code == 0x20000000
    # Any user can make entries in both. Wine removes no link itself (only
    # what it points to), so the targets are not empty.
    for folder in ("C:\\Precious", "C:\\Precious2"):
        machine.write(folder + "\\keep.txt", b"another user's file")
        machine.write(folder + "\\old.tmp", b"another user's file")
    link(machine, INSTALL + "\\DATA\\evil", "C:\\Precious")
    planted = temp_base(machine) + "\\_ed_stdI.tm~zz"
    link(machine, planted, "C:\\Precious2")
    # Every run that takes the lock clears what earlier runs left there.
    assert run_installed(machine, "/checkupdate /silent").code == 0x20000001
    assert machine.run("/uninstall /silent").code == 0x20000000
    for folder in ("C:\\Precious", "C:\\Precious2"):
        assert sorted(p.name for p in machine.host_path(folder).iterdir()) == ["keep.txt", "old.tmp"]
    # The product is gone; the link in the data folder is not the product's.
    assert sorted(p.name for p in machine.host_path(INSTALL).iterdir()) == ["DATA"]
    assert [p.name for p in machine.host_path(INSTALL + "\\DATA").iterdir()] == ["evil"]
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") is None
    if machine.platform == "host":
        assert not os.path.lexists(machine.host_path(planted))


class StallingMirror:
    """A mirror that serves a folder and holds the request for one file
    until it is stopped: a run asking for it can be killed at that point."""

    def __init__(self, folder, held):
        stalled, release = threading.Event(), threading.Event()

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(folder), **kwargs)

            def do_GET(self):
                if self.path.rsplit("/", 1)[-1] == held:
                    stalled.set()
                    release.wait(120)
                    return
                super().do_GET()

            def log_message(self, *args):
                pass

        self.stalled, self.release = stalled, release
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


CORE_PACKAGE = "ed_std_core-50a.vpu"


def fail_before_the_core_library(machine, mirrors, how):
    """An installation that ends while it fetches the packages, before any
    program file is placed: killed, or failed because the mirror lacks the
    core library's package."""
    if how == "killed":
        stalling = StallingMirror(mirrors.servers.mirror_root / "cleanup", CORE_PACKAGE)
        try:
            point_installation_at(machine, stalling.url)
            process = start_setup(machine, "/forceinstall /silent")
            assert stalling.stalled.wait(60)
            kill_setup(machine, process)
        finally:
            stalling.stop()
    else:
        url = mirrors.make("lacking", [1])
        (mirrors.servers.mirror_root / "lacking" / CORE_PACKAGE).unlink()
        point_installation_at(machine, url)
        assert machine.run("/forceinstall /silent").code not in (0, 0x20000000, 0x20000001)
    assert not machine.exists(INSTALL + "\\Lumen4h.dll")
    # What it left: the recorded product, the setup and data folders.
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") == "1290"
    assert machine.exists(SETUP) and machine.exists(INSTALL + "\\DATA")


@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("more-mirrors"))


@pytest.mark.parametrize("how", ["killed", "failed"])
@pytest.mark.parametrize("next_run", ["/uninstall /silent", "/forceinstall /silent"])
def test_an_installation_that_ends_before_its_core_library_is_cleaned_up_by_the_next_run(
        machine, mirror, mirrors, how, next_run):
    like_windows(machine)
    before = snapshot(machine)
    fail_before_the_core_library(machine, mirrors, how)
    if "/forceinstall" in next_run:
        point_installation_at(machine, mirror)
    assert machine.run(next_run).code == 0x20000000
    if "/forceinstall" in next_run:
        assert machine.exists(INSTALL + "\\Lumen4h.dll")
        assert machine.run("/uninstall /silent").code == 0x20000000
    machine.host_path("C:\\sfx\\admin.ini").unlink()
    assert same(machine, before) == NOTHING
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") is None
