"""The interface library driving the real setup builds against a mirror
that carries a new setup program: the self-update answer and the runs that
follow it, produced for real (the stand-in setup of test_updlink.py stays
for the answers a real setup cannot give, such as three self-updates in a
row)."""

import re

import pytest

from chain_machine import INSTALL, SETUP, Mirrors, point_installation_at, run_installed
from updlink_machine import NOT_ADMIN, StandinService, call, install_caller, install_library

DONE = 0x20000000


@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("mirrors"))


def installed_then_new_setup(machine, mirrors, name):
    """Version 1 installed for real, the library and its caller beside it,
    and then the mirror moved to version 2 with its new setup."""
    point_installation_at(machine, mirrors.make(name, [1]))
    assert machine.run("/forceinstall /silent").code == DONE
    install_library(machine)
    install_caller(machine)
    mirrors.make(name, [1, 2])


def setup_runs(machine):
    """The runs of setup the log tells of: (build, command line)."""
    log = machine.read_text(SETUP + "\\setup.log")
    builds = re.findall(r"Running setup_ed_std-[0-9a-f]+ \((\d+)\)", log)
    lines = re.findall(r"min/gen  Cmdline: (.*?) ?\r\n", log)
    return list(zip(map(int, builds), lines))


def test_update_packages_runs_the_new_setup_after_the_self_update(machine, mirrors):
    installed_then_new_setup(machine, mirrors, "packages")
    # Every part: the setup part is requested, and the new setup is fetched first.
    assert call(machine, "updlinkUpdatePackages", "@null", "@null", "0", "1", "0") == \
        (0, {"exitCode": DONE})
    assert setup_runs(machine)[1:] == [(1290, "/downloadpkgs /noreboot /silent"),
                                       (1300, "/downloadpkgs /noreboot /silent")]


def test_a_change_that_brings_a_new_setup_finishes_as_an_update_with_its_switches(machine, mirrors):
    installed_then_new_setup(machine, mirrors, "change")
    # A component to add: the change downloads, and meets the new setup.
    ini = machine.read_text(SETUP + "\\setup.ini")
    machine.write(SETUP + "\\setup.ini", ini.replace("[Groups]\r\n", "[Groups]\r\nGroup1=ed_std_cmd\r\n"))
    assert call(machine, "updlinkChangePackages", "@null", "@null", "2", "0") == (0, {"exitCode": DONE})
    runs = setup_runs(machine)[1:]
    assert runs[0] == (1290, "/change /noreboot /verysilent")
    # The new program goes on with the update, the first run's switches kept.
    assert runs[1][0] == 1300 and "/update" in runs[1][1]
    assert {"/noreboot", "/verysilent"} <= set(runs[1][1].split())
    assert machine.exists(INSTALL + "\\zohCmd.exe")


def test_a_caller_without_administrator_rights_has_the_service_run_the_real_setup(machine, mirrors):
    point_installation_at(machine, mirrors.make("service", [1]))
    assert machine.run("/forceinstall /silent").code == DONE
    install_library(machine)
    install_caller(machine)
    env = NOT_ADMIN
    if machine.platform == "host":
        # The installation closed the setup folder to all but the
        # administrators: the service may run setup from it.
        status, listing = machine.tool("acl", SETUP)
        assert status == 0 and listing.splitlines() == [
            "allow S-1-5-32-544 0x10000000 OI|CI", "allow S-1-5-18 0x10000000 OI|CI",
            "allow S-1-5-32-545 0xA0000000 OI|CI"], listing
        for name in ("setup.ini", "vorda.setup", "setup.ovr"):
            status, listing = machine.tool("acl", SETUP + "\\" + name)
            assert status == 0 and listing.splitlines() == [
                "allow S-1-5-32-544 0x10000000 INHERITED", "allow S-1-5-18 0x10000000 INHERITED",
                "allow S-1-5-32-545 0xA0000000 INHERITED"], (name, listing)
        machine.configure("[Machine]\nAdministrator=0\n")
        env = None
    service = StandinService(machine)
    try:
        # The service runs setup with its own rights (LocalSystem), very silent.
        assert call(machine, "updlinkUpdateFilesEx", "@null", "@null", "1", "1", "0", env=env) == \
            (0, {"exitCode": 0x20000001})
        log = service.log()
        assert len(log) == 1 and (log[0]["result"], log[0]["exit"]) == ("0x00000000", "0x20000001")
        assert log[0]["program"].lower().startswith((INSTALL + "\\setup\\vorda").lower())
    finally:
        service.stop()
    assert setup_runs(machine)[-1] == (1290, "/refresh /noreboot /updatevps /silent /verysilent")


def test_after_the_self_update_only_what_is_installed_counts_as_installed(machine, mirrors):
    installed_then_new_setup(machine, mirrors, "recorded")
    # A copy of the library outside the setup folder, which the runs replace.
    library = install_library(machine, "C:\\tools\\updlink.dll")

    def ask(export, *args):
        return call(machine, export, "@null", *args, library=library)

    program = (0, {"latest": 0x514, "installed": 0x50A})
    # The first run of an update only fetches and stages the new setup
    # (updlink runs a private copy of the installed one).
    machine.write(SETUP + "\\vorda01.setup", machine.read(SETUP + "\\vorda.setup"))
    assert run_installed(machine, "/downloadpkgs /noreboot /silent", "vorda01.setup").code == 0x20000010
    assert ask("updlinkGetPartVersions", "0", "0", "0") == program
    # The new setup's check sees the program still to install.
    assert ask("updlinkCheckUpdate", "@null", "0") == (0, {"exitCode": DONE})
    # Downloaded, not installed yet: still the old program.
    assert ask("updlinkUpdatePackages", "@null", "0", "1", "0") == (0, {"exitCode": DONE})
    assert ask("updlinkGetPartVersions", "0", "0", "0") == program
    assert ask("updlinkCheckUpdate", "@null", "0") == (0, {"exitCode": DONE})
    # Installed.
    assert ask("updlinkUpdateFiles", "@null", "1", "0") == (0, {"exitCode": DONE})
    assert ask("updlinkGetPartVersions", "0", "0", "0") == (0, {"latest": 0x514, "installed": 0x514})
    assert ask("updlinkCheckUpdate", "@null", "0") == (0, {"exitCode": 0x20000001})
