"""The product in the shell and its configuration file, end to end with the
real setup builds: an installation over the links of earlier versions puts
its own links, its context-menu handler, the tray program's start value and
its screen saver in place and writes vorda4.ini's defaults; the installation
of update packages adds a newer build's keys and keeps the user's values;
the uninstallation takes the product out of the shell again. An installation
into a folder the destination page refuses ends before its first step,
whichever source named the folder, silent runs included."""

from pathlib import Path

import pytest

from chain_machine import INSTALL, PRODUCT_KEY, Mirrors, like_windows, point_installation_at, run_installed
from harness import PLATFORM
from shell_links import read_link

SHELL_FOLDERS = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"
RUN = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
HANDLER = "HKCR\\*\\shellex\\ContextMenuHandlers\\vorda"
VORDA4 = INSTALL + "\\DATA\\vorda4.ini"
CLASS_ID = (Path(__file__).resolve().parents[2] / "product" / "shell.txt").read_text().split()[-1]
REFUSED = "You cannot install to this folder.\\nPlease choose another folder."
INVALID = "Invalid folder"

LANGUAGES = ["0405=Czech", "0406=Danish", "0407=German", "0409=English", "040A=Spanish",
             "0415=Polish", "0410=Italian", "0413=Dutch", "0416=Portuguese", "040E=Hungarian",
             "0411=Japanese", "040C=French", "041B=Slovak", "0419=Russian", "0412=Korean",
             "081A=Serbian", "040B=Finnish", "041F=Turkish", "0402=Bulgarian", "041A=Croatian",
             "0424=Slovenian", "0414=Norwegian", "041D=Swedish", "0816=Portugal", "0418=Romanian",
             "0408=Greek", "043E=Malay", "0404=ChineseT", "0804=ChineseS", "0403=Catalan",
             "042F=Macedonian", "0401=Arabic"]
LINK_ORDER = ["0405", "041B", "0409", "040A", "0410", "0415", "0407", "0413", "0416", "040E",
              "0411", "040C", "0419", "0412", "081A", "040B", "041F", "0402", "041A", "0424",
              "0414", "041D", "0816", "0418", "0408", "043E", "0404", "0804", "0406", "0403",
              "042F", "0401"]


@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("mirrors"))


def shell_folder(machine, root, value):
    return machine.reg_get(root + "\\" + SHELL_FOLDERS, value)


def reg64(machine, key, value):
    """A value in the 64-bit view on 64-bit Windows (the one view elsewhere)."""
    status, output = machine.tool("reg", "get", key, value, "--64")
    return output.strip() if status == 0 else None


def ini(machine, path):
    """The sections of an ini file with their entries in file order."""
    sections, current = {}, None
    for line in machine.read_text(path).splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], [])
        elif "=" in line and current is not None:
            key, value = line.split("=", 1)
            current.append((key.strip(), value.strip()))
    return sections


def expected_vorda4(machine):
    """vorda4.ini after an installation of the "Typical" selection in English."""
    owner = machine.reg_get("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion", "RegisteredOwner")
    firm = machine.reg_get("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion",
                           "RegisteredOrganization")
    pairs = lambda entries: [tuple(e.split("=", 1)) for e in entries]
    links = []
    for id in LINK_ORDER:
        czech = id in ("0405", "041B")
        links += [("HomePage" + id, "http://www.merak.com"),
                  ("UserForum" + id, "http://forum.merak.cz" if czech else "http://forum.merak.com"),
                  ("Support" + id, "podpora@merak.cz" if czech else "support@merak.com")]
    return {
        "Languages": pairs(LANGUAGES) + [("Engine", "1033")],
        "Common": [("ApprovedPerson", owner or ""), ("ApprovedFirm", firm or ""),
                   ("ProductVersion", "4.8"), ("VersionLabel", "Nov2008"),
                   ("ThreadTerminationTimeout", "30000"), ("Enterprise", "0"), ("Database", "SQLT")],
        "Communication": [("EmailChestFile_To", "samples@merak.com"),
                          ("ProblemEmail", "support@merak.com")],
        "Server": [("SelectTimeout", "2"), ("MinimalCacheTime", "300"), ("StoreEvents", "31")],
        "Version30": [("ListenPortAddress", "5313"), ("RetrySend", "1"), ("Engines", "*"),
                      ("ExceptEngines", ""), ("ResultsTimeout", "10"), ("RetryInterval", "1")],
        "UserInterface": [("Bitmaps", "images"), ("GradientFont", "Times New Roman"),
                          ("ErrorDlgTimeout", "10000"), ("RespondTimeout", "30"),
                          ("EnableSkins", "0"), ("SplashTestMemory", "1")] + links
                         + [("UpdateLink", "/go.php?verb=push-service&lang=ENG")],
        "WebScanner": [("AutoRedirect", "1"), ("HttpRedirectPort", "80"), ("LoadIsapiFilters", "1"),
                       ("ISAPIFilter1", "zohWsFtr.dll")],
    }


def same_path(a, b):
    return a.lower() == b.lower()


def test_the_product_in_the_shell_from_installation_to_uninstallation(machine, mirrors):
    like_windows(machine)
    point_installation_at(machine, mirrors.make("shell", [1]))
    programs = shell_folder(machine, "HKLM", "Common Programs")
    desktop = shell_folder(machine, "HKLM", "Common Desktop")
    user_desktop = shell_folder(machine, "HKCU", "Desktop")
    group = programs + "\\vorda! Antivirus"
    # What earlier versions left in the shell.
    earlier = [programs + "\\vorda!\\vorda!.lnk", group + "\\stale.lnk", desktop + "\\vorda!.lnk",
               user_desktop + "\\vorda!.lnk"]
    for path in earlier:
        machine.write(path, b"an earlier version's link")

    assert machine.run("/forceinstall /silent").code == 0x20000000
    for path in earlier:
        assert not machine.exists(path), path
    assert not machine.exists(programs + "\\vorda!")
    program = read_link(machine.read(group + "\\vorda! Antivirus.lnk"))
    assert same_path(program["path"], INSTALL + "\\zohVorda.exe")
    assert same_path(program["working_folder"], INSTALL)
    assert same_path(program["icon"], INSTALL + "\\zohVorda.exe") and program["icon_index"] == 0
    assert program["arguments"] == "" and program["description"] == ""
    help_link = read_link(machine.read(group + "\\Help.lnk"))
    assert same_path(help_link["path"], INSTALL + "\\English\\Help\\help.chm")
    assert same_path(help_link["working_folder"], INSTALL + "\\English\\help")
    assert same_path(help_link["icon"], INSTALL + "\\English\\Help\\help.chm")
    site = ini(machine, group + "\\vorda! Web Site.url")
    assert site == {"DEFAULT": [("BASEURL", "http://www.merak.com")],
                    "InternetShortcut": [("URL", "http://www.merak.com")]}
    on_desktop = read_link(machine.read(desktop + "\\vorda! Antivirus.lnk"))
    assert same_path(on_desktop["path"], INSTALL + "\\zohVorda.exe")
    assert not machine.exists(user_desktop + "\\vorda! Antivirus.lnk")
    # The handler for files and folders (the 64-bit library in the 64-bit
    # world of Wine's 64-bit prefix), the tray program at logon.
    assert reg64(machine, HANDLER, "") == CLASS_ID
    library = reg64(machine, "HKCR\\CLSID\\" + CLASS_ID + "\\InProcServer32", "")
    assert same_path(library, INSTALL + ("\\zohShA64.dll" if PLATFORM == "wine" else "\\zohShell.dll"))
    assert "zohdisp.exe" in machine.reg_get(RUN, "vorda!").lower()
    # The screen saver in the native system folder.
    native = "C:\\windows\\system32\\VordaSS.scr"
    assert machine.exists(native)
    if PLATFORM == "wine":
        assert machine.read(native) == machine.read("C:\\windows\\syswow64\\VordaSS.scr")
    assert ini(machine, VORDA4) == expected_vorda4(machine)

    # The installation of update packages (here those already on the disk):
    # the newer build's keys, the user's values kept.
    text = machine.read_text(VORDA4)
    for old, new in (("Enterprise=0", "Enterprise=1"), ("Database=SQLT", "Database=MSDE"),
                     ("ProductVersion=4.8", "ProductVersion=4.7"),
                     ("SplashTestMemory=1", "ShowSplash=0"), ("HttpRedirectPort=80", "HttpRedirectPort=8080"),
                     ("HomePage0407=http://www.merak.com", "HomePage0407=http://intranet"),
                     ("UserForum0409=http://forum.merak.com\r\n", "")):
        assert old in text, old
        text = text.replace(old, new)
    machine.write(VORDA4, text)
    assert run_installed(machine, "/refresh /silent").code in (0x20000000, 0x20000001)
    after = dict((section, dict(entries)) for section, entries in ini(machine, VORDA4).items())
    assert after["Common"]["Enterprise"] == "0"
    assert after["Common"]["Database"] == "MSDE"
    assert after["Common"]["ProductVersion"] == "4.8"
    assert after["Server"]["ManageEngines30"] == "1"
    assert after["WebScanner"]["HttpRedirectPort"] == "8080"
    assert after["UserInterface"]["SplashTestMemory"] == "0"
    assert "ShowSplash" not in after["UserInterface"]
    assert after["UserInterface"]["HomePage0407"] == "http://intranet"
    assert after["UserInterface"]["UserForum0409"] == "http://forum.merak.com"

    assert run_installed(machine, "/uninstall /silent").code == 0x20000000
    assert not machine.exists(group)
    assert not machine.exists(desktop + "\\vorda! Antivirus.lnk")
    assert reg64(machine, HANDLER, "") is None
    assert machine.reg_get(RUN, "vorda!") is None
    assert not machine.exists(native)


def refused(machine, tail, message, code=267):
    """Runs an installation that must end before its first step."""
    if machine.platform == "host":
        machine.configure("[Machine]\nMessageBoxAnswer=1\n[Drives]\nD=removable\n")
    result = machine.run(tail + " /savelog C:\\refused.log")
    assert result.code == code, hex(result.code)
    log = machine.read_text("C:\\refused.log")
    assert "CheckInstallFolder: " in log
    assert "Entered SetupProcessWin32Vorda::Do( INST_OP_INSTALL )" in log
    assert "RecordInstallation" not in log and "HttpGetWinsock(" not in log
    assert machine.reg_get(PRODUCT_KEY, "SetupVersion") is None
    if machine.platform == "host":
        status, output = machine.tool("message-boxes")
        assert status == 0
        lines = output.replace("\r", "").split("\n")
        assert [line.split("\t")[4] for line in lines if line] == [message]


@pytest.mark.parametrize("folder", ["C:\\", "C:\\WINDOWS\\Vorda", "D:\\Vorda",
                                    "C:\\Program Files"])
def test_a_silent_installation_into_a_folder_the_page_refuses_ends_before_its_first_step(machine, folder):
    refused(machine, f'/forceinstall /silent /destpath "{folder}"', REFUSED)


def test_the_folder_of_the_administrators_file_passes_the_same_checks(machine):
    machine.write("C:\\sfx\\admin.ini", "[Admin]\r\nPath=%WINDIR%\\Vorda\r\n")
    refused(machine, "/sfx /forceinstall", REFUSED)


def test_a_file_in_the_way_of_the_folder_is_an_invalid_folder(machine):
    machine.write("C:\\Vorda4", b"a file")
    refused(machine, "/forceinstall /silent /destpath C:\\Vorda4", INVALID)
