"""The run's choice of the download server, and its temporary folders,
with the real setup program."""

from conftest import host_only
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


def test_the_setup_folders_server_definitions_give_the_current_server(machine, servers):
    machine.install_product(INSTALL)
    definitions = ("[servers]\r\ncount=1\r\n[server0]\r\nname=nginx\r\n"
                   f"url=http://{servers.nginx.address}/iupd4x\r\nproducts=ed_std\r\n").encode()
    machine.write(SETUP + "\\servers.def", sign_binary(definitions))
    machine.run("/update")
    log = machine.read_text(SETUP_LOG)
    assert "Server definition(s) loaded for 'main': 1 (maintenance:0)" in log
    assert "SelectCurrent: selected server 'nginx' from 'main'" in log
    assert "bad bad bad" not in log
    assert "Retries: total 0, files 0, servers 1" in log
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
