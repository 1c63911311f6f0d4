"""The run's choice of the download server, and its temporary folders,
with the real setup program; the only server of a mirror-only set-up under
faults of single files."""

import base64
import re

import pytest

from chain_machine import Mirrors, log_of_last_run, run_installed
from conftest import host_only
from harness import WINE_ENV
from maker import sign_binary

INSTALL = "C:\\Program Files\\Merak Software\\Vorda4"
SETUP = INSTALL + "\\Setup"
SETUP_LOG = SETUP + "\\setup.log"


def test_no_selectable_server_ends_the_run(machine):
    machine.install_product(INSTALL)
    # Neither names nor addresses allowed: not even the fail-safe server is left.
    machine.write(SETUP + "\\setup.ini", "[Common]\r\nServersDNS=0\r\nServersIP=0\r\n")
    result = machine.run("/update")
    assert result.code == 0x2000000C
    log = machine.read_text(SETUP_LOG)
    assert "Default server pseudo definition loaded as 'http://" in log
    assert "bad bad bad" in log
    assert "Return code: 0x2000000C" in log


def main_servers(machine, *urls):
    """The setup folder's signed "servers.def" naming these main servers."""
    text = f"[servers]\r\ncount={len(urls)}\r\n"
    for i, url in enumerate(urls):
        text += f"[server{i}]\r\nname=server{i}\r\nurl={url}\r\nproducts=ed_std\r\n"
    machine.write(SETUP + "\\servers.def", sign_binary(text.encode()))


def test_the_setup_folders_server_definitions_give_the_current_server(machine, servers):
    machine.install_product(INSTALL)
    definitions = ("[servers]\r\ncount=1\r\n[server0]\r\nname=nginx\r\n"
                   f"url=http://{servers.nginx.address}/iupd4x\r\nproducts=ed_std\r\n").encode()
    machine.write(SETUP + "\\servers.def", sign_binary(definitions))
    # A library of the system's name beside the program is not the system's.
    machine.write("C:\\sfx\\wininet.dll", b"MZ not the system library")
    machine.run("/update")
    log = machine.read_text(SETUP_LOG)
    assert "Server definition(s) loaded for 'main': 1 (maintenance:0)" in log
    assert "SelectCurrent: selected server 'nginx' from 'main'" in log
    assert "bad bad bad" not in log
    # Undecided settings where the system HTTP library is there: Internet
    # Explorer's, through that library from the system folder; nginx's 404
    # is the HTTP error it is on the socket path.
    assert "ZUZAZA: Type: use IE settings" in log
    loaded = re.search(r"ZUZAZA: InitWininet: (.*) loaded", log)
    assert loaded and loaded.group(1).lower() == "c:\\windows\\system32\\wininet.dll"
    assert f"HttpGetWininet(http://{servers.nginx.address}/iupd4x/servers.def.vpu" in log
    assert "Server returned 404 on file servers.def.vpu" in log
    # The last good copy for the next run.
    assert machine.read(SETUP + "\\servers.def.lkg") == machine.read(SETUP + "\\servers.def")


def test_only_the_holder_of_the_lock_clears_other_runs_temporary_folders(machine):
    host_only(machine)
    machine.configure("[Environment]\nTEMP=C:\\Temp\n")
    machine.install_product(INSTALL)
    stale = "C:\\Temp\\_ed_stdI.tm~z00001"
    machine.write(stale + "\\onefile", b"left by an earlier run")
    # A status query runs beside an update: it never touches the update's files.
    assert machine.run("/isrunning").code == 0x20000001
    assert machine.exists(stale + "\\onefile")
    machine.run("/update")
    assert not machine.exists(stale)
    # The run's own folder went with its end.
    assert not any(p.name.startswith("_ed_stdI.tm~") for p in machine.host_path("C:\\Temp").iterdir())


# --- the only server under faults ----------------------------------------------
# The README's mirror-only set-up: one mirror named by "RemediationMirrorUrl",
# served by the scripted server from the folder nginx serves, with faults on
# single files.

@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("net-mirrors"))


@pytest.fixture(scope="session")
def version_one(mirrors):
    """The mirror of version 1, made once and never changed."""
    mirrors.make("net-v1", [1])
    return "net-v1"


def only_server(machine, url, **common):
    """What an administrator writes beside setup: the mirror as the only source."""
    keys = "".join(f"{key}={value}\r\n" for key, value in common.items())
    machine.write("C:\\sfx\\admin.ini", f"[Common.setupini]\r\nRemediationMirrorUrl={url}\r\n{keys}")


def tag_of(request):
    """A path segment that names the test."""
    return re.sub(r"[^A-Za-z0-9_.-]", "-", request.node.name)


def part_versions(machine):
    text = machine.read_text(SETUP + "\\setup.ini")
    section = text.split("[Parts]")[1].split("[")[0]
    return dict(line.split("=", 1) for line in section.split("\r\n") if "=" in line)


def fetched_urls(log):
    return [line.split("HttpGetWinsock(", 1)[1].rstrip(")") for line in log.split("\r\n")
            if "HttpGetWinsock(" in line]


@pytest.mark.parametrize("faults, slash", [
    ({"servers_mirror.def": "503"}, ""),
    ({"servers.def.vpu": "500"}, ""),
    # A mirror that lacks the package of the definitions, named with a slash
    # at its end.
    ({"servers.def.vpu": "404"}, "/"),
], ids=["503-servers_mirror.def", "500-servers.def.vpu", "no-servers.def.vpu"])
def test_a_fault_of_a_file_the_run_does_without_keeps_the_only_server(
        machine, servers, version_one, faults, slash, request):
    url = servers.scripted.files_url(tag_of(request), faults, version_one) + slash
    only_server(machine, url)
    assert machine.run("/forceinstall /silent").code == 0x20000000
    assert machine.exists(INSTALL + "\\Lumen4h.dll")
    log = log_of_last_run(machine)
    assert "GiveBackSince: server 'temp_mirror' from 'mirror' is available again" in log
    assert "Can't select any server" not in log
    assert all("//" not in u[len("http://"):] for u in fetched_urls(log)), fetched_urls(log)
    # The installed product keeps the set-up, and its update as well.
    assert run_installed(machine, "/update /silent").code == 0x20000001
    assert "Return code: 0x20000001 [Nothing done]" in log_of_last_run(machine)


@pytest.mark.parametrize("faults, common, failed", [
    ({"servers.def.vpu": "500", "prod-ed_std.vpu": "500"}, {},
     "Tried to download prod-ed_std.vpu but failed with error 0x20000004"),
    # A server that falls silent stays out: no server is left, and the file
    # tells why.
    ({"servers_mirror.def": "silent"}, {"ServerSilenceLimit": 1},
     "Tried to download servers_mirror.def, failed with error 0x20000004, but decided to live with that."),
], ids=["500-prod-ed_std.vpu", "silent-servers_mirror.def"])
def test_a_run_that_fails_ends_with_the_failing_files_code(
        machine, servers, version_one, faults, common, failed, request):
    machine.mkdir(SETUP)  # where the log of a failed installation goes
    only_server(machine, servers.scripted.files_url(tag_of(request), faults, version_one), **common)
    assert machine.run("/forceinstall /silent", timeout=60).code == 0x20000004
    log = machine.read_text(SETUP_LOG)
    assert failed in log
    assert "Return code: 0x20000004 [Cannot connect to" in log


def test_a_missing_diff_on_the_only_server_updates_in_one_go(machine, servers, mirrors, request):
    # Installed from version 1, then the mirror moves to version 2 without
    # the news page's diff: the news comes whole, and the same run installs.
    mirrors.make("net-diff", [1])
    only_server(machine, servers.scripted.files_url(tag_of(request), {}, "net-diff"))
    assert machine.run("/forceinstall /silent").code == 0x20000000
    mirrors.make("net-diff", [1, 2])
    (servers.mirror_root / "net-diff" / "news409-2-1.vpu").unlink()
    assert run_installed(machine, "/update /silent").code == 0x20000010
    machine.write(SETUP + "\\vorda01.setup", machine.read(SETUP + "\\setup.ovr"))
    assert run_installed(machine, "/update /silent", "vorda01.setup").code == 0x20000000
    log = log_of_last_run(machine)
    assert "Server returned 404 on file news409-2-1.vpu" in log
    assert "Setting full vpu download ( news409, 1, 2 )" in log
    assert part_versions(machine)["part.news"] == "news_ed_std-2"
    assert "Can't select any server" not in log


def test_a_silent_server_is_asked_once(machine, servers, request):
    url = f"http://{servers.scripted.address}/silent/{tag_of(request)}"
    only_server(machine, url, ServerSilenceLimit=1)
    machine.mkdir(SETUP)
    assert machine.run("/forceinstall /silent", timeout=60).code == 0x20000004
    log = machine.read_text(SETUP_LOG)
    assert fetched_urls(log) == [url + "/servers.def.vpu.stamp"]
    assert log.count("ZUZAZA: nothing received for 1 s, giving up the connection") == 1
    assert "ExcludeCurrent: server 'temp_mirror' from 'mirror' is not asked again" in log
    assert "Return code: 0x20000004" in log


def test_settings_that_need_the_system_library_take_out_no_server(machine, servers):
    # A Windows without the system HTTP library: the emulated machine lacks
    # it, Wine is told not to load it.
    env = None
    if machine.platform == "host":
        machine.configure("[Machine]\nMissingLibraries=wininet.dll\n")
    else:
        env = {"WINEDLLOVERRIDES": WINE_ENV["WINEDLLOVERRIDES"] + ";wininet=d"}
    machine.install_product(INSTALL)
    definitions = ("[servers]\r\ncount=1\r\n[server0]\r\nname=nginx\r\n"
                   f"url=http://{servers.nginx.address}/iupd4x\r\nproducts=ed_std\r\n").encode()
    machine.write(SETUP + "\\servers.def", sign_binary(definitions))
    machine.write(SETUP + "\\setup.ini", "[Common]\r\nServersDefPriorities=main\r\nNetAcc=1\r\n")
    assert machine.run("/update /silent", env=env).code == 0x20000020
    log = machine.read_text(SETUP_LOG)
    assert "the system HTTP library is needed for the Internet Explorer settings" in log
    assert "InvalidateCurrent" not in log
    assert "Return code: 0x20000020 [This setup cannot connect through the Internet Explorer settings" in log


def test_the_reset_of_the_access_type_keeps_the_users_proxy(machine):
    # An installation whose only server, a mirror reached directly, is gone:
    # the access type is reset to ask again, the user's proxy stays.
    machine.mkdir(SETUP)
    only_server(machine, "http://127.0.0.1:1/iupd4x", NetAcc=2, NetIP="127.0.0.1", NetPort=3128,
                NetUser="joe")
    assert machine.run("/forceinstall /silent").code == 0x20000004
    log = machine.read_text(SETUP_LOG)
    after = log[log.index("proxy type reset, definitions reloaded"):]
    assert after.index("ZUZAZA: Proxy 127.0.0.1:3128") < after.index("ZUZAZA: Type: Invalid")
    assert "ZUZAZA: Proxy l/p: joe/***" in after


def stored_password(password):
    return "b?" + base64.b64encode(password.encode()).decode()


def test_a_wrong_domain_password_is_tried_once_and_locks_nothing_out(machine, servers):
    host_only(machine)  # Wine accepts any password and has no NTLM helper
    machine.configure(f"[DomainAccounts]\n{servers.ntlm_user}={servers.ntlm_password}\n"
                      "[Domain]\nLockoutThreshold=2\n")
    machine.install_product(INSTALL)
    # Two servers behind the proxy: each is asked before the run gives up.
    main_servers(machine, f"http://{servers.nginx.address}/a", f"http://{servers.nginx.address}/b")
    host, port = servers.scripted.ntlm_address.split(":")

    def settings(password):
        machine.write(SETUP + "\\setup.ini",
                      f"[Common]\r\nServersDefPriorities=main\r\nNetAcc=2\r\nNetIP={host}\r\n"
                      f"NetPort={port}\r\nUseNTLM=1\r\nNetUser={servers.ntlm_user}\r\n"
                      f"NetPwd={stored_password(password)}\r\n")

    def logons():
        status, output = machine.tool("domain-logons")
        assert status == 0, output
        return [line.split("\t")[1:] for line in output.splitlines() if line]

    settings("wrong-password")
    assert machine.run("/update /silent").code == 0x20000005
    log = machine.read_text(SETUP_LOG)
    assert log.count("HttpGetWininet(") == 2
    assert log.count("ERROR: LogonUser(") == 1
    assert logons() == [[servers.ntlm_user, "0x0000052E"]]
    # The next run has the right password: the account is not locked out,
    # and the proxy lets the requests through.
    settings(servers.ntlm_password)
    machine.run("/update /silent")
    assert logons()[1:] == [[servers.ntlm_user, "0x00000000"]]
    assert "Server returned 404 on file servers.def.vpu" in machine.read_text(SETUP_LOG)
