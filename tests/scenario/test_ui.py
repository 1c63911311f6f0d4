"""The wizard with a user in front of it: on the emulated machine the user is
machine.ini's [Pages], under Wine a driver program on a virtual screen that
presses the real dialogs' buttons. An installation through every page, the
maintenance menu's choices, the proxy page with its connection test, and a
cancel from the progress window."""

import pytest

from chain_machine import INSTALL, PRODUCT_KEY, SETUP, SETUP_LOG, Mirrors, like_windows, point_installation_at
from harness import PLATFORM
from maker import sign_binary
from ui_machine import progress_events, recorded_dialogs, run_with_user, screen  # noqa: F401

host = pytest.mark.skipif(PLATFORM != "host", reason="the emulated user of machine.ini")
wine = pytest.mark.skipif(PLATFORM != "wine", reason="the real windows under Wine")

# The pages of an installation from the Internet, in their order.
INSTALL_PAGES = [273, 251, 259, 258, 257, 252, 255, 253, 254]


@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("mirrors"))


def setup_ini(machine):
    return machine.read_text(SETUP + "\\setup.ini")


def write_servers(machine, folder, url):
    definitions = f"[servers]\r\ncount=1\r\n[server0]\r\nname=test\r\nurl={url}\r\n".encode()
    machine.write(folder + "\\servers.def", sign_binary(definitions))


# --- the emulated machine ----------------------------------------------------

@host
def test_an_installation_through_every_page(machine, mirrors):
    like_windows(machine)
    point_installation_at(machine, mirrors.make("pages", [1]))
    # The user agrees to the license and goes on with Next everywhere else.
    machine.configure("[Machine]\nMessageBoxAnswer=7\n[Pages]\n258=click 5105; click 5052\n")
    assert machine.run("").code == 0x20000000
    assert machine.exists(INSTALL + "\\Lumen4h.dll")
    dialogs = recorded_dialogs(machine)
    pages = [d["template"] for d in dialogs if d["template"] != 256]
    assert pages == INSTALL_PAGES
    assert all(d["note"] == "" for d in dialogs)
    assert any(d["template"] == 256 for d in dialogs)
    events = [event for event, _, _ in progress_events(machine)]
    assert events[0] == 19 and 5 in events and 6 in events
    # The Finished page offers the installed folder.
    finished = dialogs[-1]["controls"]
    assert finished[5118]["text"] == "vorda! Antivirus has been installed successfully."
    assert finished[5127]["shown"]


@host
@pytest.mark.parametrize("entry,switches,operation", [
    (0, "", "INST_OP_CHANGE"),
    (1, "", "INST_OP_UNINSTALL"),
    (2, "", "INST_OP_UPDATE"),
    (3, "/sfxwiz", "INST_OP_REPAIR"),
])
def test_the_maintenance_menu_starts_the_chosen_entry(machine, entry, switches, operation):
    machine.install_product()
    machine.configure(f"[Machine]\nMessageBoxAnswer=7\n[Pages]\n268=select 5123={entry}; click 5052\n")
    machine.run(switches)
    log = machine.read_text(SETUP_LOG) if machine.exists(SETUP_LOG) else ""
    if operation != "INST_OP_UNINSTALL":
        assert f"Operation set to {operation}" in log
    dialogs = recorded_dialogs(machine)
    menu = dialogs[0]
    assert menu["template"] == 268 and menu["result"] == 5052
    assert len(menu["controls"][5123]["items"]) == (4 if switches else 3)
    if switches:
        # "/sfxwiz": the page is headed "Uninstall".
        assert menu["controls"][5001]["text"] == "Uninstall"
    # Every operation ends on the Finished page, but a repair without
    # packages, which says so in the error box.
    assert dialogs[-1]["template"] == 254 or 271 in [d["template"] for d in dialogs]
    if operation == "INST_OP_UNINSTALL":
        assert not machine.exists(INSTALL + "\\Lumen4h.dll")


@host
def test_the_maintenance_menus_proxy_settings_land_in_setup_ini(machine):
    machine.install_product()
    machine.configure("[Machine]\nMessageBoxAnswer=6\n[Pages]\n268=click 5098 | click 2\n"
                      "257=click 5031; text 5036=proxy.example; text 5037=3128; click 5052\n")
    assert machine.run("").code == 1223
    text = setup_ini(machine)
    assert "NetAcc=2" in text and "NetIP=proxy.example" in text and "NetPort=3128" in text
    assert [d["template"] for d in recorded_dialogs(machine)] == [268, 257, 268]


@host
def test_the_proxy_operation_saves_what_is_accepted_and_nothing_when_cancelled(machine):
    machine.install_product()
    machine.configure("[Pages]\n257=click 5031; select 5033=1; text 5036=socks.example; click 5052\n")
    assert machine.run("/setproxy").code == 0x20000001
    text = setup_ini(machine)
    # SOCKS without a port: 1080.
    assert "NetAcc=3" in text and "NetIP=socks.example" in text and "NetPort=1080" in text
    before = machine.read(SETUP + "\\setup.ini")
    # Cancel closes the page of its own at once, asking nothing.
    machine.configure("[Pages]\n257=click 2\n")
    assert machine.run("/setproxy").code == 1223
    assert machine.read(SETUP + "\\setup.ini") == before
    page = recorded_dialogs(machine)[-1]
    assert page["controls"][5052]["text"] == "OK"


@host
def test_cancel_from_the_progress_window_ends_the_run(machine, servers):
    like_windows(machine)
    # A server that never answers: the definitions wait until the user gives up.
    point_installation_at(machine, f"http://{servers.scripted.address}/silent")
    machine.configure("[Machine]\nMessageBoxAnswer=6\n[Pages]\n258=click 5105; click 5052\n256=event 6; click 2\n")
    assert machine.run("/savelog C:\\ui.log", timeout=60).code == 1223
    log = machine.read_text("C:\\ui.log")
    assert "Return code: 0x000004C7" in log
    assert not list((machine.drive_c).rglob("dld1.tmp"))
    dialogs = recorded_dialogs(machine)
    assert [d["template"] for d in dialogs if d["template"] != 256] == INSTALL_PAGES[:6] + [254]


# --- the real windows under Wine ----------------------------------------------

NEXT = ["click 5052"]


@wine
def test_a_scripted_installation_through_the_real_dialogs(machine, mirrors, screen):  # noqa: F811
    like_windows(machine)
    point_installation_at(machine, mirrors.make("wine-pages", [1]))
    script = ["page 273", *NEXT, "page 251", *NEXT, "page 259", *NEXT,
              "page 258", "enabled 5052 0", "click 5105", "enabled 5052 1", *NEXT,
              "page 257", "enabled 5030 1", *NEXT, "page 252", *NEXT,
              "page 255 60", *NEXT, "page 253", "enabled 5052 1", *NEXT,
              "page 254 120", "expect 5118 vorda! Antivirus has been installed successfully.", "click 5053"]
    result, driven = run_with_user(machine, screen, "", script, timeout=240)
    assert driven == "ok"
    assert result.code == 0x20000000
    assert machine.exists(INSTALL + "\\Lumen4h.dll")
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") is not None


@wine
def test_the_real_maintenance_menu(machine, mirrors, screen):  # noqa: F811
    like_windows(machine)
    point_installation_at(machine, mirrors.make("wine-menu", [1]))
    assert machine.run("/forceinstall /silent").code == 0x20000000
    program = SETUP + "\\vorda.setup"
    # The proxy settings, then Uninstall.
    script = ["page 268", "click 5098", "page 257", "click 5031", "text 5036 proxy.example", "text 5037 3128",
              "click 5052", "page 268", "select 5123 1", "click 5052", "page 254 120", "click 5053"]
    result, driven = run_with_user(machine, screen, "", script, program=program, timeout=180)
    assert driven == "ok"
    assert result.code == 0x20000000
    assert not machine.exists(INSTALL + "\\Lumen4h.dll")


@wine
def test_cancel_from_the_real_progress_window(machine, servers, screen):  # noqa: F811
    like_windows(machine)
    point_installation_at(machine, f"http://{servers.scripted.address}/silent")
    script = ["page 273", *NEXT, "page 251", *NEXT, "page 259", *NEXT, "page 258", "click 5105", *NEXT,
              "page 257", *NEXT, "page 252", *NEXT,
              "page 256", "sleep 1500", "click 2", "box Question", "click 6",
              "page 254 60", "click 5053"]
    # With the tray icon, whose tip follows the progress.
    result, driven = run_with_user(machine, screen, "/tray /savelog C:\\ui.log", script, timeout=120)
    assert driven == "ok"
    assert result.code == 1223
    assert "Return code: 0x000004C7" in machine.read_text("C:\\ui.log")
    assert not list(machine.drive_c.rglob("dld1.tmp"))


@wine
def test_the_real_proxy_page_tests_before_it_accepts(machine, servers, screen):  # noqa: F811
    machine.install_product()
    write_servers(machine, SETUP, f"http://{servers.nginx.address}/proxy-test")
    served = servers.mirror_root / "proxy-test"
    served.mkdir(parents=True, exist_ok=True)
    (served / "servers.def.stamp").write_text("stamp")
    host, port = servers.tinyproxy.address.split(":")
    dead = "1"
    script = ["page 257", "click 5031", f"text 5036 {host}", f"text 5037 {dead}", "click 5046",
              "box Error 60", "click 1", "page 257",
              f"text 5037 {port}", "select 5202 1", f"text 5043 {servers.proxy_user}",
              f"text 5044 {servers.proxy_password}", "click 5046", "box Information 60", "click 1",
              "page 257", "click 5052"]
    result, driven = run_with_user(machine, screen, "/setproxy", script, program="C:\\sfx\\setup.exe", timeout=120)
    assert driven == "ok"
    assert result.code == 0x20000001
    text = setup_ini(machine)
    assert f"NetIP={host}" in text and f"NetPort={port}" in text and "NetAcc=2" in text
    assert f"NetUser={servers.proxy_user}" in text
