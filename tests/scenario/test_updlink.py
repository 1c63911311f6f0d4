"""The interface library as the product's components use it: the real
library loaded by the driver program, the real setup where a case can be
produced with it, the stand-in setup for a self-update's answers, and the
stand-in update service for a caller without administrator rights."""

import os
import re
import subprocess
import sys

import pytest

from harness import BUILD_DIR, PLATFORM, REPO
from maker import push_request
from updlink_machine import (CLOSED, INSTALL, LIBRARY, NOT_ADMIN, SETUP, USERS, StandinService,
                             call, check_exports, close_setup_folder, install_library,
                             install_package, install_setup, product, program_bytes, runs, script,
                             set_list)

MUTEX = "Global\\mrk_pro_setup_mutex"
OEM_FREE = "/downloadpkgs /noreboot /updatevps /silent"


def test_every_export_is_there_by_its_name(machine):
    product(machine)
    status, listing = check_exports(machine)
    assert status == 0, listing
    assert len(listing.splitlines()) == 34
    assert "RunSetup found" in listing and "updlinkRunSfx found" in listing


def definition_names():
    """The export names of updlink.def."""
    text = (REPO / "src" / "updlink" / "updlink.def").read_text()
    return sorted(re.findall(r"^  (\w+) = ", text, re.M))


def built_library_exports():
    """The names the built library exports: the defined dynamic symbols of
    the host's shared object, the export table of the DLL."""
    if PLATFORM == "host":
        done = subprocess.run(["nm", "-D", "--defined-only", str(BUILD_DIR / "lib" / "libupdlink.so")],
                              capture_output=True, text=True, check=True)
        return sorted(line.split()[-1] for line in done.stdout.splitlines() if line.strip())
    done = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(BUILD_DIR / "bin" / "updlink.dll")],
                          capture_output=True, text=True, check=True)
    table = done.stdout.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    return sorted(re.findall(r"^\s+\[\s*\d+\] (\S+)$", table, re.M))


def test_the_library_exports_the_names_of_its_definition_file_alone():
    assert len(definition_names()) == 34
    assert built_library_exports() == definition_names()


@pytest.mark.skipif(PLATFORM != "host" or bool(os.environ.get("VORDA_TEST_SANITIZED")),
                    reason="a shared object of the host build, loaded by a program without sanitizers")
def test_the_library_is_unloaded_by_its_last_dlclose():
    # Nothing of the library may pin it in memory (a unique symbol of the C++
    # library would): a component that unloads it can replace its file.
    library = str((BUILD_DIR / "lib" / "libupdlink.so").resolve())
    probe = ("import ctypes, _ctypes, sys\n"
             "_ctypes.dlclose(ctypes.CDLL(sys.argv[1])._handle)\n"
             "print(sys.argv[1] in open('/proc/self/maps').read())\n")
    done = subprocess.run([sys.executable, "-c", probe, library], capture_output=True, text=True,
                          check=True)
    assert done.stdout.strip() == "False"


def test_null_and_empty_oem_names_choose_the_plain_product(machine):
    product(machine, "0x20000001\n")
    machine.write(SETUP + "\\reboot.txt", "")
    for oem in ("@null", ""):
        assert call(machine, "updlinkIsRebootNeeded", oem)[0] == 1
        result, out = call(machine, "updlinkGimmePathToUpdlinkVpu", oem, "260", "260")
        assert (result, out["buffer"]) == (0, INSTALL + "\\setup\\updlink.ovr")
        result, out = call(machine, "updlinkUpdatePackages", oem, "@null", "1", "1", "0")
        assert (result, out["exitCode"]) == (0, 0x20000001)
        assert runs(machine)[-1] == ["vorda.setup", OEM_FREE]
    # An OEM name of its own has a product key of its own, here none.
    assert call(machine, "updlinkIsRebootNeeded", "Acme")[0] == 0
    assert call(machine, "updlinkGetLastCheckTime", "Acme", "0")[0] == 3


def test_zero_footprint_beside_the_library_needs_no_registry(machine):
    product(machine)
    portable = install_library(machine, "C:\\Portable\\setup\\updlink.dll")
    # Without the mark the registry's program folder counts.
    result, out = call(machine, "updlinkGimmePathToUpdlinkVpu", "@null", "260", "260",
                       library=portable)
    assert out["buffer"] == INSTALL + "\\setup\\updlink.ovr"
    machine.write("C:\\Portable\\setup\\setup.ini", "[Common]\r\nZeroFootprint=1\r\n")
    machine.tool("reg", "delete", machine.PRODUCT_KEY)
    result, out = call(machine, "updlinkGimmePathToUpdlinkVpu", "@null", "260", "260",
                       library=portable)
    assert (result, out["buffer"]) == (0, "C:\\Portable\\setup\\updlink.ovr")
    assert call(machine, "updlinkGimmePathToUpdlinkVpu", "@null", "260", "260")[0] == 3


@pytest.mark.parametrize("answers, result, exit_code, count", [
    ("0x20000010\n0x20000010\n0x20000010\n", 4, 0x20000010, 3),
    ("0x20000010\n0x20000001\n", 0, 0x20000000, 2),
])
def test_update_packages_after_a_self_update(machine, answers, result, exit_code, count):
    product(machine, answers)
    assert call(machine, "updlinkUpdatePackages", "@null", "@null", "1", "1", "0") == \
        (result, {"exitCode": exit_code})
    assert runs(machine) == [["vorda.setup", OEM_FREE]] * count


def test_uninstall_entry_answers_the_system_installer(machine):
    product(machine, "1223\n")
    assert call(machine, "updlinkRunARP", "@null", "@null", "/msi", "1")[0] == 1602
    script(machine, "0x20000000\n")
    assert call(machine, "RunSetup", "@null", "@null", "/msi", "1")[0] == 0
    script(machine, "0x2000000B\n")
    assert call(machine, "updlinkRunSfx", "@null", "@null", "/msi", "1", "0") == \
        (1603, {"exitCode": 0x2000000B})
    assert runs(machine) == [["vorda.setup", "/msi /sfxwiz"]]
    # A failure the wizard cannot even start for is told to the user.
    machine.host_path(SETUP + "\\setup.ovr").unlink()
    assert call(machine, "updlinkRunARP", "@null", "@null", "/msi", "1")[0] == 0x20000011
    if machine.platform == "host":
        status, boxes = machine.tool("message-boxes")
        assert boxes.splitlines()[-1].endswith(
            "\t0x00000010\tError\tvorda!\\nA updlink error has occurred: 536870929\\n"
            "Try to reinstall or contact support, please.")


def test_a_caller_without_administrator_rights_goes_through_the_service(machine):
    product(machine, "0x20000000\n")
    # What the installation and an administrator's earlier run leave: the
    # shared copy, and a setup folder closed to all but the administrators
    # (on the host; Wine keeps no access lists).
    standin = machine.read(SETUP + "\\setup.ovr")
    machine.write(SETUP + "\\vorda.setup", standin)
    close_setup_folder(machine)
    env = NOT_ADMIN
    if machine.platform == "host":
        machine.configure("[Machine]\nAdministrator=0\n")
        env = None
    # No service: the caller starts setup itself.
    assert call(machine, "updlinkUpdateFiles", "@null", "@null", "1", "0", env=env) == \
        (0, {"exitCode": 0x20000000})
    assert runs(machine) == [["vorda.setup", "/refresh /noreboot /silent"]]
    service = StandinService(machine)
    try:
        # The shared copy is of another build: the service makes a copy, runs
        # it very silent (nobody in its session answers a box) and removes it.
        machine.write(SETUP + "\\vorda.setup", b"another build")
        assert call(machine, "updlinkUpdateFiles", "@null", "@null", "1", "0", env=env) == \
            (0, {"exitCode": 0x20000000})
        log = service.log()
        assert len(log) == 1
        copy = INSTALL + "\\setup\\vorda01.setup"
        assert log[0]["program"] == copy
        assert log[0]["command"] == f'"{copy}" /refresh /noreboot /silent /verysilent'

        assert (log[0]["result"], log[0]["exit"]) == ("0x00000000", "0x20000000")
        assert log[0]["session"] == log[0]["claimed"]
        assert runs(machine)[-1] == ["vorda01.setup", "/refresh /noreboot /silent /verysilent"]
        assert not machine.exists(copy)
        # Switches the service would not run, and the summary page the caller
        # must see: the caller's own start.
        machine.write(SETUP + "\\vorda.setup", standin)
        assert call(machine, "updlinkUpdateFiles", "@null", "/savelog C:\\x.log", "1", "0",
                    env=env)[0] == 0
        assert call(machine, "updlinkStopStat", "@null", "0", env=env)[0] == 0
        assert len(service.log()) == 1 and len(runs(machine)) == 4
        # The statistics close hands the caller's record to the service's run
        # in setup.ini; when the caller cannot write it there (the closed
        # folder on the host; under Wine, which keeps no access lists, a
        # reader that shares no writing), he runs the close himself with the
        # record in an exchange file.
        record = "1,1000,1290,1300,-1,536870924"
        if machine.platform != "host":
            assert call(machine, "updlinkStopStatNoSummary2", "@null", record, env=env)[0] == 0
            assert len(service.log()) == 2
            assert service.log()[-1]["command"].endswith(" /stopstat /verysilent /noreboot ")
            assert "UpdateStartTime=1000" in machine.read_text(SETUP + "\\setup.ini")
            machine.write(SETUP + "\\setup.ini", "[Common]\r\n")
        holder = machine.start_tool("hold", SETUP + "\\setup.ini", "60", "--share", "read") \
            if machine.exists(SETUP + "\\setup.ini") else None
        try:
            assert holder is None or holder.stdout.readline().strip() == b"held"
            assert call(machine, "updlinkStopStatNoSummary2", "@null", record, env=env)[0] == 0
        finally:
            if holder:
                holder.kill()
                holder.wait()
        assert "/stopstat \"" in runs(machine)[-1][1]
        if machine.exists(SETUP + "\\setup.ini"):
            assert "UpdateStartTime" not in machine.read_text(SETUP + "\\setup.ini")
        delegated = 2 if machine.platform != "host" else 1
        assert len(service.log()) == delegated
        if machine.platform == "host":
            # A setup folder that others may change is refused, and says why.
            machine.configure("")
            set_list(machine, SETUP, *CLOSED, f"allow:{USERS}:0x40000000:OI|CI")
            machine.configure("[Machine]\nAdministrator=0\n")
            assert call(machine, "updlinkUpdateFiles", "@null", "@null", "1", "0") == \
                (0x53A, {"exitCode": 0})
            refused = service.log()[-1]
            assert (refused["result"], refused["reason"]) == \
                ("0x0000053A", f"{INSTALL}\\setup can be changed by {USERS}")
            assert len(runs(machine)) == 5
    finally:
        service.stop()


def test_setup_program_is_verified_rebuilt_or_deleted(machine):
    product(machine)
    setup = program_bytes(machine, "setup", "bin")
    # Missing: rebuilt from the newest setup package, and the real setup runs.
    install_package(machine, 0x50A, b"an old build, never started")
    install_package(machine, 0x514, setup)
    holder = machine.start_tool("mutex", "hold", MUTEX, "60")
    try:
        assert holder.stdout.readline().strip() == b"held"
        assert call(machine, "updlinkIsSetupRunning", "@null")[0] == 1
    finally:
        holder.kill()
        holder.wait()
    assert call(machine, "updlinkIsSetupRunning", "@null")[0] == 0
    assert machine.read(SETUP + "\\setup.ovr").startswith(setup)
    # A signature that fails, and no package to rebuild from: deleted, not run.
    for name in ("setup_ed_std-50a.vpu", "setup_ed_std-514.vpu"):
        machine.host_path(SETUP + "\\" + name).unlink()
    tampered = bytearray(machine.read(SETUP + "\\setup.ovr"))
    tampered[len(tampered) // 2] ^= 1
    machine.write(SETUP + "\\setup.ovr", bytes(tampered))
    assert call(machine, "updlinkIsSetupRunning", "@null")[0] == 0
    assert call(machine, "updlinkCheckUpdate", "@null", "@null", "0") == (0x20000011, {"exitCode": 0})
    assert not machine.exists(SETUP + "\\setup.ovr")


def test_push_request_checked_by_setup(machine):
    product(machine)
    install_setup(machine, program_bytes(machine, "setup", "bin"))
    machine.write(SETUP + "\\vps-8111600.vpu", b"the installed package")
    newer = push_request("vps", 0x8111701)
    assert call(machine, "updlinkCheckPushReq", "@null", newer, "9", "0") == \
        (0, {"partKind": 1, "exitCode": 0x20000000})
    older = push_request("vps", 0x8111500)
    assert call(machine, "updlinkCheckPushReq", "@null", older, "9", "0") == \
        (0, {"partKind": 1, "exitCode": 0x20000001})
    forged = newer[:-1] + ("0" if newer[-1] != "0" else "1")
    assert call(machine, "updlinkCheckPushReq", "@null", forged, "9", "0")[1]["exitCode"] == \
        0x20000001
    # A request that would bring switches of its own never reaches setup.
    assert call(machine, "updlinkCheckPushReq", "@null", newer + " /uninstall", "9", "0") == \
        (7, {"partKind": 9, "exitCode": 0})


def test_proxy_settings_in_the_forms_setup_reads_and_writes(machine):
    product(machine)
    install_setup(machine, program_bytes(machine, "setup", "bin"))
    assert call(machine, "updlinkSetProxy2", "@null", "3", "proxy.lan", "3128", "joe", "s3cret",
                "1")[0] == 0
    ini = machine.read_text(SETUP + "\\setup.ini")
    assert "NetPwd=d?" in ini and "s3cret" not in ini
    assert call(machine, "updlinkGetProxy2", "@null", "0", "256", "0", "256", "256", "0") == \
        (0, {"accessType": 3, "host": "proxy.lan", "port": 3128, "user": "joe",
             "password": "s3cret", "ntlm": 1})
    # The page through setup: setup reads the exchange file, shows no page
    # here, and the values come back as they went.
    result, out = call(machine, "updlinkProxySettings2", "@null", "@null", "1", "256:p.lan",
                       "8080", "256:ann", "256:pw", "0")
    assert (result, out) == (0, {"accessType": 1, "host": "p.lan", "port": 8080, "user": "ann",
                                 "password": "pw", "ntlm": 0})
    # Setup's older form of the password reads too.
    machine.write(SETUP + "\\setup.ini", ini.replace(ini.split("NetPwd=")[1].split("\r\n")[0],
                                                     "b?b2xkZXI="))
    assert call(machine, "updlinkGetProxy", "@null", "0", "256", "0", "256", "256")[1]["password"] \
        == "older"
