"""The product's mirrors for the process chain's scenarios: made with vpumake
from the product definition (its servers pointed at the session's nginx and
scripted server), with the real setup builds in their setup packages, and
served by nginx. Also what a machine holds, to compare it before an
installation and after the uninstallation."""

import hashlib
import os
import shutil
import sqlite3
import subprocess
from pathlib import Path

from harness import BUILD_DIR, PLATFORM, Machine

ROOT = Path(__file__).resolve().parents[2]
INSTALL = Machine.INSTALL
SETUP = INSTALL + "\\Setup"
SETUP_LOG = SETUP + "\\setup.log"
PRODUCT_KEY = Machine.PRODUCT_KEY
EXE = ".exe" if PLATFORM == "wine" else ""
SETUP_V2 = os.environ.get("VORDA_SETUP_V2", str(ROOT / "build" / "host-v2" / "bin" / "setup"))
# The maker's tool of the host build makes the mirrors of both platforms.
VPUMAKE = ROOT / "build" / "host" / "bin" / "vpumake"


def programs_of_the_build():
    """The built stand-ins that the product definition's contents.txt names,
    as the setup under test carries them in its tables."""
    library = "com_server.dll" if PLATFORM == "wine" else "com_server.so"
    # The sanitizers' build takes the plain build's (VORDA_STANDIN_DIR).
    folder = Path(os.environ.get("VORDA_STANDIN_DIR") or BUILD_DIR / "tests")
    programs = {"com_server": folder / library, "regsvr": folder / ("regsvr" + EXE)}
    for name, path in programs.items():
        assert path.exists(), f"{path} is missing: the build of the tests makes it"
    return ",".join(f"{name}={path}" for name, path in programs.items())


class Mirrors:
    """Mirrors below the session's nginx root, one folder each."""

    def __init__(self, servers, workdir: Path):
        self.servers = servers
        self.workdir = workdir
        self.workdir.mkdir(parents=True, exist_ok=True)
        self._stripped = {}

    def url(self, name):
        return f"http://{self.servers.nginx.address}/{name}"

    def _product(self, name, versions=None, main=None):
        """The product definition with this mirror's servers (and, when
        given, the text of its versions.txt; `main`: the main server its
        server list names instead of the mirror itself)."""
        folder = self.workdir / f"product-{name}"
        if folder.exists():
            shutil.rmtree(folder)
        shutil.copytree(ROOT / "product", folder)
        if versions is not None:
            (folder / "versions.txt").write_text(versions)
        scripted = self.servers.scripted.address
        (folder / "servers.txt").write_text(
            f"main update1 1 - {main or self.url(name)} http://{scripted}/status/204/stat-{name} "
            f"http://{scripted}/status/204/logs-{name} http://{scripted}/submit/{name}/204/204\n")
        return folder

    def stripped(self, program):
        """A copy of a built program without its debugging information."""
        if program not in self._stripped:
            target = self.workdir / ("stripped-%d-%s" % (len(self._stripped), Path(program).name))
            strip = "i686-w64-mingw32-strip" if str(program).endswith((".exe", ".dll")) else "strip"
            subprocess.run([strip, "-o", str(target), str(program)], check=True)
            self._stripped[program] = target
        return self._stripped[program]

    def make(self, name, versions, with_setups=True, definition=None, main=None):
        """The mirror `name` serving `versions` (the last is current), made new;
        the setup packages of versions 1 and 2 hold the real setup builds and
        their interface libraries (stand-ins for the rest, and for a library
        that was not built). `definition` replaces the product's versions.txt."""
        made = self.workdir / f"made-{name}"
        if made.exists():
            shutil.rmtree(made)
        args = [str(VPUMAKE), "mirror", str(made), "--versions", ",".join(map(str, versions)),
                "--key", str(ROOT / "keys" / "dev.key"),
                "--product", str(self._product(name, definition, main)),
                "--platform", "host" if PLATFORM == "host" else "win32"]
        setups, libraries = [], []
        if with_setups:
            for version, program in ((1, BUILD_DIR / "bin" / ("setup" + EXE)), (2, Path(SETUP_V2))):
                if version not in versions:
                    continue
                assert program.exists(), f"{program} is missing: scripts/build makes it"
                setups.append(f"{version}={self.stripped(program)}")
                library = library_of(program)
                if library.exists():
                    libraries.append(f"{version}={self.stripped(library)}")
        if setups:
            args += ["--setup", ",".join(setups)]
        if libraries:
            args += ["--updlink", ",".join(libraries)]
        if len(setups) < len(versions) or len(libraries) < len(versions):
            args.append("--test-stand-ins")
        args += ["--program", programs_of_the_build()]
        subprocess.run(args, check=True, capture_output=True)
        served = self.servers.mirror_root / name
        if served.exists():
            shutil.rmtree(served)
        served.parent.mkdir(parents=True, exist_ok=True)
        made.rename(served)
        return self.url(name)


def library_of(program):
    """The interface library the build of a setup program made beside it."""
    build = Path(program).parent.parent
    return build / ("bin/updlink.dll" if str(program).endswith(".exe") else "lib/libupdlink.so")


def like_windows(machine):
    """What a fresh emulated machine lacks and every Windows has, so that an
    installation does not count it as its own."""
    if machine.platform != "host":
        # A 64-bit prefix lacks the drivers folder of its 32-bit system folder.
        (machine.drive_c / "windows" / "syswow64" / "drivers").mkdir(parents=True, exist_ok=True)
        return
    for folder in ("C:\\WINDOWS\\system32\\drivers", "C:\\Program Files\\Common Files",
                   "C:\\Documents and Settings\\user\\Local Settings\\Temp"):
        machine.mkdir(folder)
    for key in ("HKLM\\SYSTEM\\CurrentControlSet\\Services",
                "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog",
                "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                # A mail program whose extensions the product's mail component joins.
                "HKLM\\SOFTWARE\\Microsoft\\Exchange\\Client\\Extensions"):
        machine.reg_set(key, "x", "dword", 0)
        machine.tool("reg", "delete", key, "x")
    # The DOS subsystem's configuration and its list of virtual device drivers.
    machine.write("C:\\WINDOWS\\system32\\config.nt", b"dos=high, umb\r\ndevice=%SystemRoot%\\system32\\himem.sys\r\nfiles=40\r\n")
    machine.reg_set("HKLM\\SYSTEM\\CurrentControlSet\\Control\\VirtualDeviceDrivers", "VDD", "multi_sz", "")


def start_setup(machine, tail, program="C:\\sfx\\setup.exe"):
    """Starts setup without waiting for it (under Wine through vrun)."""
    if machine.platform == "host":
        env = machine.env()
        env["VORDA_CMDLINE"] = tail
        env["VORDA_RESULT_FILE"] = str(machine.root / "background-result.txt")
        return subprocess.Popen([str(machine.host_path(program))], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    machine.write("C:\\vrun\\cmdline.txt", f'"{program}" {tail}'.encode())
    return subprocess.Popen(["wine", str(BUILD_DIR / "tests" / "vrun.exe"), "C:\\vrun"], env=machine.env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def kill_setup(machine, process):
    """Kills a run started by start_setup at once (under Wine every process
    of the prefix, as a power cut would)."""
    if machine.platform == "host":
        process.kill()
    else:
        subprocess.run(["wineserver", "-k"], env=machine.env(), stdin=subprocess.DEVNULL)
    process.wait()


def point_installation_at(machine, url):
    """What an administrator writes beside the setup program so that an
    installation takes its files from a local mirror."""
    machine.write("C:\\sfx\\admin.ini", f"[Common.setupini]\r\nFirstMirrorUrl={url}\r\n")


def run_installed(machine, tail, name="vorda.setup", env=None):
    """Runs the installed setup program (the copy the interface library starts)."""
    program = SETUP + "\\" + name
    if machine.platform == "host":
        # Started by its host path here, it needs the execute bit Windows does without.
        machine.host_path(program).chmod(0o755)
    return machine.run(tail, program=program, env=env)


def log_of_last_run(machine, path=SETUP_LOG):
    text = machine.read_text(path)
    return text[text.rfind("Started: "):]


# --- what a machine holds ------------------------------------------------------

VOLATILE_WINE = ("windows/temp", "windows/logs", "windows/inf", "users/", "programdata/microsoft",
                 "windows/installer", "windows/system32/tasks", "vrun/")


def kept_by_design(machine):
    """What an uninstallation leaves by design: the accessibility library the
    product brings where Windows lacks it (the emulated Windows does; Wine
    has its own), shared with the system once it is there, and the log of
    the uninstallation in the system's temporary folder (under Wine below
    "users/", which the snapshot leaves out)."""
    if machine.platform != "host":
        return set()
    return {"windows/system32/oleacc.dll", "windows/system32/oleaccrc.dll",
            "documents and settings/user/local settings/temp/vordasetup.log"}


def snapshot(machine):
    """The files (with their digests) and, on the emulated machine, the
    registry values of the machine."""
    files = {}
    base = machine.root / "c" if machine.platform == "host" else machine.drive_c
    for folder, dirs, names in os.walk(base):
        relative = os.path.relpath(folder, base).replace(os.sep, "/").lower()
        relative = "" if relative == "." else relative + "/"
        if machine.platform == "wine" and relative.startswith(VOLATILE_WINE):
            continue
        files[relative] = "folder"
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                files[relative + name.lower()] = hashlib.md5(f.read()).hexdigest()
    registry = {}
    if machine.platform == "host":
        db = sqlite3.connect(str(machine.root / "machine.db"))
        try:
            keys = {row[0]: (row[1], row[2]) for row in db.execute("SELECT id, parent, folded FROM reg_keys")}

            def path_of(key):
                parts = []
                while key in keys:
                    parent, name = keys[key]
                    parts.append(name)
                    key = parent
                return "\\".join(reversed(parts))

            for key in keys:
                registry[path_of(key)] = None
            for key, name, data in db.execute("SELECT key, folded, data FROM reg_values"):
                registry[path_of(key) + "\\\\" + name] = bytes(data)
        finally:
            db.close()
    return files, registry


def difference(before, after):
    """What is new or changed, and what is gone."""
    new = {k for k in after if k not in before or after[k] != before[k]}
    gone = {k for k in before if k not in after}
    return sorted(new), sorted(gone)
