"""What an installation of the product leaves in Windows, run by the real
setup from a mirror that carries stand-ins for the product's COM servers and
registration helpers: its services, drivers and registrations key by key,
all of them between a pause and a resume of an active self-protection (the
driver's control device stand-in), the change that deselects the mail
scanner, an update that brings a changed driver, the administrator's mirror
that the installed product keeps, the 9x line, and the uninstallation that
takes all of it away again.

Under Wine the service manager, SetupAPI (the mini-filter's INF, with the
filter manager's key the test creates), the COM registration and the
registry are real; accounts, account rights and the Security Center are
not (the unit tests show them on the emulated machine), nor the 9x line."""

import re
import subprocess
import time

import pytest

from harness import BUILD_DIR, PLATFORM
from chain_machine import (INSTALL, SETUP, Mirrors, like_windows, log_of_last_run,
                           point_installation_at, run_installed)
from updlink_machine import call, install_caller, install_library

DONE = 0x20000000
NOTHING = 0x20000001
SERVICES = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\"
STANDIN = "HKLM\\Software\\Classes\\VordaStandin\\"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vorda!"
SHARED = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"
EXTENSIONS = "HKLM\\SOFTWARE\\Microsoft\\Exchange\\Client\\Extensions"
DEVICE_LOG = "C:\\spdevice\\requests.log"
WATCHED = ["vorda! Antivirus", "mrkUpdSv", "vorda! Mail Scanner", "vorda! Web Scanner", "mrkMon2",
           "mrkMonFlt", "mrkSP", "mrkTdi", "Lumenker4"]


@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("mirrors"))


def mirror(mirrors, name, versions=(1,)):
    path = mirrors.servers.mirror_root / name
    return mirrors.url(name) if path.exists() and versions == (1,) else mirrors.make(name, list(versions))


def prepare(machine):
    """A machine as Windows has it, with the filter manager under Wine (so
    that the mini-filter goes through its INF there)."""
    like_windows(machine)
    if machine.platform == "wine":
        machine.reg_set(SERVICES + "fltmgr", "Type", "dword", 2)
        machine.reg_set("HKLM\\SYSTEM\\CurrentControlSet\\Control\\GroupOrderList", "x", "dword", 0)
        machine.tool("reg", "delete", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\GroupOrderList", "x")


class Device:
    """The self-protection driver's control device, active, recording which
    of the product's service keys exist at each request."""

    def __init__(self, machine):
        self.machine = machine
        machine.mkdir("C:\\spdevice")
        exe = BUILD_DIR / "tests" / ("self_protection" + machine.exe_suffix)
        command = [str(exe), DEVICE_LOG, "1", ";".join(WATCHED)]
        if machine.platform == "wine":
            command = ["wine"] + command
        self.process = subprocess.Popen(command, env=machine.env(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while not machine.exists(DEVICE_LOG + ".ready"):
            assert time.time() < deadline, "the self-protection stand-in did not start"
            time.sleep(0.05)

    def requests(self):
        if not self.machine.exists(DEVICE_LOG):
            return []
        rows = []
        for line in self.machine.read_text(DEVICE_LOG).splitlines():
            name, *keys = line.split("\t")
            rows.append((name, {k.rsplit("=", 1)[0]: k.endswith("=1") for k in keys}))
        return rows

    def stop(self):
        self.process.kill()
        self.process.wait(30)
        if self.machine.platform == "wine":
            # The Windows process ends with its Wine loader's.
            time.sleep(0.5)


def value(machine, key, name):
    return machine.reg_get(key, name)


def installed(machine, mirrors, name="product"):
    prepare(machine)
    point_installation_at(machine, mirror(mirrors, name))
    return machine.run("/forceinstall /silent")


def test_an_installation_registers_the_product_between_pauses_and_the_uninstallation_takes_it_away(
        machine, mirrors):
    device = Device(machine)
    try:
        assert installed(machine, mirrors).code == DONE
        requests = device.requests()
    finally:
        device.stop()

    # Services.
    main = SERVICES + "vorda! Antivirus"
    assert value(machine, main, "ImagePath") == f'"{INSTALL}\\zohServ.exe"'
    assert value(machine, main, "Start") == "2"
    assert value(machine, main, "Group") == "ShellSvcGroup"
    assert value(machine, main, "Description").startswith("Manages and implements vorda! antivirus")
    assert value(machine, SERVICES + "mrkUpdSv", "ImagePath") == f'"{INSTALL}\\mrkUpdSv.exe"'
    mail = SERVICES + "vorda! Mail Scanner"
    assert value(machine, mail, "ImagePath") == f'"{INSTALL}\\zohMaiSv.exe" /service'
    assert value(machine, mail, "Start") == "3"
    assert value(machine, mail, "DependOnService").startswith("vorda! Antivirus")
    assert value(machine, SERVICES + "vorda! Web Scanner", "Start") == "3"
    # Drivers: the legacy monitor on the emulated XP, the mini-filter through
    # its INF under Wine (Windows 7 with the filter manager).
    if machine.platform == "host":
        assert value(machine, SERVICES + "mrkMon2", "DisplayName") == "vorda! Standard Shield Support"
        assert value(machine, SERVICES + "mrkMon2\\Parameters", "ProgramFolder").startswith(
            "\\Device\\HarddiskVolume1\\")
        assert value(machine, main, "DependOnService").startswith("mrkMon2")
        assert value(machine, SERVICES + "Lumenker4", "Start") == "1"
    else:
        assert value(machine, SERVICES + "mrkMonFlt", "Group") == "FSFilter Anti-Virus"
        assert value(machine, SERVICES + "mrkMonFlt\\Instances\\mrkMonFlt Instance", "Altitude") == "320700"
        assert value(machine, SERVICES + "mrkMonFlt", "WOW64") is None
        assert value(machine, main, "DependOnService").startswith("mrkMonFlt")
    assert value(machine, SERVICES + "mrkSP", "DisplayName") == "vorda! Self Protection"
    assert value(machine, SERVICES + "mrkSP\\Parameters", "ProgramFolder2") == "\\DosDevices\\" + INSTALL
    assert value(machine, SERVICES + "mrkTdi", "Group") == "PNP_TDI"
    # Registrations: the COM servers through their own entry points (the
    # 64-bit one through its helper), counts, types, paths, sources.
    for server in ("zohShell.dll", "zohShA64.dll", "zohOutXt.dll"):
        assert value(machine, STANDIN + server, "Server") == INSTALL + "\\" + server
    assert value(machine, SHARED, INSTALL + "\\zohQuar.dll") == "1"
    assert value(machine, UNINSTALL, "DisplayName") == "vorda! Antivirus"
    assert value(machine, UNINSTALL, "UninstallString") == \
        f'"{INSTALL}\\mrkRunDll.exe" "{SETUP}\\updlink.dll",RunSetup'
    assert value(machine, "HKCR\\.mrks", "") == "mrksfile"
    assert value(machine, "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zohVorda.exe",
                 "Path") == INSTALL
    assert value(machine, SERVICES + "EventLog\\Antivirus\\vorda!", "EventMessageFile") == \
        INSTALL + "\\English\\mrkRes.dll"
    assert value(machine, EXTENSIONS, "vorda! 4") == f"4.0;{INSTALL}\\zohOutXt.dll;1;10000111111000"
    assert "Reboot set by non-installed service \"vorda! Antivirus\"" in log_of_last_run(machine)

    # Every change of the service keys lies between a pause and its resume.
    assert requests, "the active protection was never asked"
    for (before, state), (after, next_state) in zip(requests, requests[1:]):
        if state != next_state:
            assert (before, after) == ("pause", "resume"), requests
    assert [name for name, _ in requests].count("pause") == \
        [name for name, _ in requests].count("resume")
    assert requests[-1][1]["vorda! Antivirus"]

    # The uninstallation: nothing of it is left.
    assert machine.run("/uninstall /silent").code == DONE
    for key in WATCHED:
        assert machine.tool("reg", "list", SERVICES + key)[0] != 0, key
        assert machine.tool("service-state", key)[0] != 0, key
    for key in (UNINSTALL, "HKLM\\Software\\Classes\\VordaStandin", "HKCR\\.mrks",
                SERVICES + "EventLog\\Antivirus\\vorda!"):
        assert machine.tool("reg", "list", key)[0] != 0, key
    assert value(machine, SHARED, INSTALL + "\\zohQuar.dll") is None
    assert value(machine, EXTENSIONS, "vorda! 4") is None


def test_a_change_that_deselects_the_mail_scanner_removes_its_service_and_extension(machine, mirrors):
    assert installed(machine, mirrors).code == DONE
    assert value(machine, SERVICES + "vorda! Mail Scanner", "Start") == "3"
    ini = machine.read_text(SETUP + "\\setup.ini")
    groups = ini.split("[Groups]\r\n")[1].split("[")[0]
    kept = [line.split("=", 1)[1] for line in groups.split("\r\n") if "=" in line and line.split("=", 1)[1]]
    kept = [g for g in kept if g not in ("ed_std_res_mai", "ed_std_res_out", "ed_std_res_bat")]
    new_groups = "".join(f"Group{i}={g}\r\n" for i, g in enumerate(kept, 1)) + f"Group{len(kept) + 1}=\r\n"
    machine.write(SETUP + "\\setup.ini", ini.replace(groups, new_groups))
    # The update engine takes a component whose files it finds for selected
    # (an unattended change has no page to deselect it on): the files go
    # first, as a user's deselection on the page would leave them.
    for name in ("zohMaiSv.exe", "mrkMaiFl.dll", "zohOutXt.dll", "QvBatEx.bav", "QvBatPlg.tbp"):
        if machine.exists(INSTALL + "\\" + name):
            machine.host_path(INSTALL + "\\" + name).unlink()
    for name in ("mail00.dll", "mail01.dat", "mail05.xml", "mail06.dll", "mail10.dat", "mail11.xml"):
        if machine.exists(INSTALL + "\\Mail\\" + name):
            machine.host_path(INSTALL + "\\Mail\\" + name).unlink()
    # An unattended run of the maintenance menu is a change.
    assert run_installed(machine, "/silent").code in (DONE, NOTHING)
    assert machine.tool("reg", "list", SERVICES + "vorda! Mail Scanner")[0] != 0
    assert value(machine, EXTENSIONS, "vorda! 4") is None
    # What stays selected stays as it was.
    assert value(machine, STANDIN + "zohShell.dll", "Server") == INSTALL + "\\zohShell.dll"
    assert value(machine, SERVICES + "vorda! Antivirus", "Start") == "2"


def test_an_update_that_brings_a_changed_driver_places_it_and_asks_for_the_restart(machine, mirrors):
    prepare(machine)
    point_installation_at(machine, mirrors.make("driver", [1]))
    assert machine.run("/forceinstall /silent").code == DONE
    native = "C:\\WINDOWS\\system32\\drivers\\mrkTdi.sys" if machine.platform == "host" else \
        "C:\\windows\\system32\\drivers\\mrkTdi.sys"
    # The drivers of this Windows: the 64-bit ones under Wine's 64-bit prefix.
    source = SETUP + ("\\Inf\\AMD64\\mrkTdi.sys" if machine.platform == "wine" else "\\Inf\\mrkTdi.sys")
    first = machine.read(native)
    assert first == machine.read(source)
    mirrors.make("driver", [1, 2])
    assert run_installed(machine, "/update /silent").code == 0x20000010
    machine.write(SETUP + "\\vorda01.setup", machine.read(SETUP + "\\setup.ovr"))
    assert run_installed(machine, "/update /silent /noreboot", "vorda01.setup").code == DONE
    log = log_of_last_run(machine)
    assert "Reboot set by changed resident" in log and "mrkTdi.sys" in log
    assert "NeedReboot=true" in log
    second = machine.read(native)
    assert second != first and second == machine.read(source)


@pytest.mark.parametrize("common", [
    "RemediationMirrorUrl={url}",
    "FirstMirrorUrl={url}\r\nServersDefPriorities=mirror,main",
])
def test_the_administrators_mirror_stays_the_installed_products(machine, mirrors, common):
    """admin.ini alone names the mirror; the mirror's server list names main
    servers that do not answer: the installed product's update and check
    still go to the mirror only."""
    prepare(machine)
    url = mirrors.make("admin", [1], main="http://127.0.0.1:1/iupd4x") \
        if not (mirrors.servers.mirror_root / "admin").exists() else mirrors.url("admin")
    machine.write("C:\\sfx\\admin.ini", "[Common.setupini]\r\n" + common.format(url=url) + "\r\n")
    assert machine.run("/forceinstall /silent").code == DONE
    setup_ini = machine.read_text(SETUP + "\\setup.ini")
    assert url in setup_ini
    assert run_installed(machine, "/update /silent").code == NOTHING
    log = log_of_last_run(machine)
    requests = re.findall(r"HttpGetWinsock\((http://[^)]*)\)", log)
    assert requests and all(r.startswith(url) for r in requests), requests
    install_library(machine)
    install_caller(machine)
    assert call(machine, "updlinkCheckUpdate", "@null", "@null", "0") == (0, {"exitCode": NOTHING})
    log = log_of_last_run(machine)
    requests = re.findall(r"HttpGetWinsock\((http://[^)]*)\)", log)
    assert requests and all(r.startswith(url) for r in requests), requests


def test_the_9x_line_has_run_values_instead_of_services(machine, mirrors):
    if machine.platform != "host":
        pytest.skip("Wine has no 9x line: the emulated machine shows it")
    machine.configure("[Windows]\nPlatform=9x\nVersion=4.10.2222\n")
    assert installed(machine, mirrors).code == DONE
    run_services = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices"
    assert value(machine, run_services, "vorda!") == f'"{INSTALL}\\zohServ.exe"'
    assert value(machine, run_services, "mrkUpdSv") is None
    web = value(machine, "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "vorda! Web Scanner")
    assert web is not None and web.lower().endswith('.exe"') or web.lower().endswith(".exe")
    for key in WATCHED:
        assert machine.tool("reg", "list", SERVICES + key)[0] != 0, key
    # The mail wizard, which sets up the mail programs there, has its link in
    # the product's group.
    wizard = "C:\\WINDOWS\\Profiles\\user\\Start Menu\\Programs\\vorda! Antivirus\\Mail Protection Wizard.lnk"
    assert machine.exists(wizard)
    assert machine.run("/uninstall /silent").code == DONE
    assert value(machine, run_services, "vorda!") is None
    assert not machine.exists(wizard)
