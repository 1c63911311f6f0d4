"""The machine a scenario test runs the real binaries on.

On the host platform a machine is a fresh machine root folder for the
emulated Windows of the host build. Under Wine it is a private Wine prefix,
shared by the tests of one session and reset to its template before each
test. Tests speak Windows paths and command-line text; the class maps them.
"""

import os
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import maker

PLATFORM = os.environ.get("VORDA_TEST_PLATFORM", "host")
BUILD_DIR = Path(os.environ.get("VORDA_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / PLATFORM))
REPO = Path(__file__).resolve().parents[2]
WINE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
}
ANSI = "cp1252"


def _setup_build():
    """The build number of the setup under test, as its build configured it."""
    header = BUILD_DIR / "generated" / "build_info" / "build_info" / "build_info.h"
    match = re.search(r"SETUP_BUILD = (\d+)", header.read_text()) if header.exists() else None
    return int(match.group(1)) if match else 1290


SETUP_BUILD = _setup_build()


def _bytes(text):
    """Command-line and file text of the machine: the ANSI code page."""
    return text if isinstance(text, bytes) else text.encode(ANSI)


@dataclass
class Result:
    code: int
    stdout: str = ""
    stderr: str = ""

    def __repr__(self):
        return f"Result(code=0x{self.code:08X})"


def resolve_nocase(base: Path, parts):
    """The host path of `parts` below `base`, matching existing components
    ignoring case the way the emulated file system does."""
    path = base
    exists = True
    for part in parts:
        if exists and not (path / part).exists():
            match = None
            if path.is_dir():
                for entry in os.listdir(path):
                    if entry.lower() == part.lower():
                        match = entry
                        break
            if match is None:
                exists = False
            else:
                part = match
        path = path / part
    return path


class Machine:
    """One emulated or Wine machine for one test."""

    def __init__(self, workdir: Path):
        self.platform = PLATFORM
        self.bin = BUILD_DIR / "bin"
        self.exe_suffix = ".exe" if PLATFORM == "wine" else ""
        if PLATFORM == "host":
            self.root = workdir / "machine"
            (self.root / "c").mkdir(parents=True)
            self.drive_c = self.root / "c"
        else:
            self.prefix = Path(os.environ["VORDA_WINE_PREFIX"])
            self.template = Path(os.environ["VORDA_WINE_TEMPLATE"])
            self.drive_c = self.prefix / "drive_c"
            if not (self.prefix / "system.reg").exists():
                subprocess.run([str(REPO / "scripts" / "wine-prefix"), str(self.prefix), str(self.template)],
                               check=True)
            self._reset_prefix()

    def reset(self):
        """A fresh machine again: an empty root on the host, the template's
        prefix under Wine."""
        if self.platform == "host":
            shutil.rmtree(self.root)
            (self.root / "c").mkdir(parents=True)
        else:
            self._reset_prefix()

    # --- paths and files ---------------------------------------------------

    def host_path(self, windows_path: str) -> Path:
        text = windows_path.replace("/", "\\")
        if len(text) < 2 or text[1] != ":" or text[0].lower() != "c":
            raise ValueError(f"only drive C: paths are mapped: {windows_path}")
        parts = [p for p in text[2:].split("\\") if p]
        return resolve_nocase(self.drive_c, parts)

    def exists(self, windows_path):
        return self.host_path(windows_path).exists()

    def read(self, windows_path) -> bytes:
        return self.host_path(windows_path).read_bytes()

    def read_text(self, windows_path) -> str:
        return self.read(windows_path).decode(ANSI)

    def write(self, windows_path, data):
        path = self.host_path(windows_path)
        path.parent.mkdir(parents=True, exist_ok=True)
        if path.exists():
            path.unlink()  # it may be a link to a built program (install_program)
        path.write_bytes(_bytes(data))

    def mkdir(self, windows_path):
        self.host_path(windows_path).mkdir(parents=True, exist_ok=True)

    def set_mtime(self, windows_path, seconds):
        os.utime(self.host_path(windows_path), (seconds, seconds))

    def install_program(self, windows_path, program="setup"):
        """Puts a built program at a Windows path of the machine."""
        source = self.bin / (program + self.exe_suffix)
        target = self.host_path(windows_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        if target.exists():
            target.unlink()
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
        return windows_path

    def install_signed_program(self, windows_path, program="setup"):
        """A built program as the maker ships it: with its signature block."""
        data = (self.bin / (program + self.exe_suffix)).read_bytes()
        self.write(windows_path, maker.sign_binary(data))
        os.chmod(self.host_path(windows_path), 0o755)
        return windows_path

    # --- the product as an installation leaves it ------------------------------

    PRODUCT_KEY = "HKLM\\Software\\Merak Software\\Vorda\\4.0"
    INSTALL = "C:\\Program Files\\Merak Software\\Vorda4"

    def reg_set(self, key, value, kind, data):
        status, output = self.tool("reg", "set", key, value, kind, str(data))
        assert status == 0, output
        return status

    def reg_get(self, key, value):
        """The value's data as the tool prints it, or None when it is missing."""
        status, output = self.tool("reg", "get", key, value)
        return output.strip() if status == 0 else None

    def install_product(self, folder=INSTALL, version=SETUP_BUILD):
        """What an installation of the product leaves: the product key, the
        program folder with its core library, the setup and data folders."""
        self.reg_set(self.PRODUCT_KEY, "SetupVersion", "dword", version)
        self.reg_set(self.PRODUCT_KEY, "Vorda4ProgramFolder", "sz", folder)
        self.write(folder + "\\Lumen4h.dll", b"MZ")
        self.mkdir(folder + "\\Setup")
        self.mkdir(folder + "\\DATA\\Log")
        return folder

    # --- the emulated machine's settings -------------------------------------

    def configure(self, machine_ini: str):
        """Describes the emulated Windows (host only)."""
        assert self.platform == "host", "only the host machine can be reconfigured"
        (self.root / "machine.ini").write_text(machine_ini)

    # --- running programs ------------------------------------------------------

    def env(self, extra=None):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env["TZ"] = "UTC"
        if self.platform == "host":
            env["VORDA_MACHINE_ROOT"] = str(self.root)
        else:
            env.update(WINE_ENV)
            env["WINEPREFIX"] = str(self.prefix)
        env.update(extra or {})
        return env

    def run(self, tail="", program="C:\\sfx\\setup.exe", env=None, timeout=120) -> Result:
        """Runs `program` (a Windows path inside the machine) with the exact
        command-line tail `tail` and returns its full 32-bit exit code."""
        tail = _bytes(tail)
        if self.platform == "host":
            result_file = self.root / "last-result.txt"
            if result_file.exists():
                result_file.unlink()
            run_env = {k.encode(): _bytes(v) for k, v in self.env(env).items()}
            run_env[b"VORDA_CMDLINE"] = tail
            run_env[b"VORDA_RESULT_FILE"] = str(result_file).encode()
            done = subprocess.run([str(self.host_path(program))], env=run_env, capture_output=True,
                                  timeout=timeout)
            if result_file.exists():
                code = int(result_file.read_text().strip(), 0)
            else:
                code = done.returncode & 0xFF
            return Result(code, done.stdout.decode(ANSI, "replace"), done.stderr.decode(ANSI, "replace"))
        self.write("C:\\vrun\\cmdline.txt", b'"' + _bytes(program) + b'" ' + tail)
        result = self.drive_c / "vrun" / "result.txt"
        if result.exists():
            result.unlink()
        # The output goes to files, not pipes: Wine may keep a pipe handed to
        # the program open for as long as another process of the prefix runs
        # (a test's file holder), and a pipe's reader waits for its end.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            subprocess.run(["wine", str(BUILD_DIR / "tests" / "vrun.exe"), "C:\\vrun"],
                           env=self.env(env), stdout=out, stderr=err, timeout=timeout,
                           stdin=subprocess.DEVNULL)
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read().decode(ANSI, "replace"), err.read().decode(ANSI, "replace")
        if not result.exists():
            raise RuntimeError(f"vrun failed: {stderr}")
        return Result(int(result.read_text().strip(), 16), stdout, stderr)

    def temp_folder(self):
        """The system's temporary folder of the programs the machine runs:
        TEMP of the emulated machine as it is unless reconfigured, under
        Wine what the prefix gives its programs."""
        if self.platform == "host":
            return "C:\\Documents and Settings\\user\\Local Settings\\Temp"
        done = subprocess.run(["wine", "cmd", "/c", "echo", "%TEMP%"], env=self.env(), capture_output=True,
                              timeout=120, stdin=subprocess.DEVNULL)
        return done.stdout.decode(ANSI).strip()

    def tool(self, *args, timeout=60):
        """Runs the test machine tool (vordahost) and returns (status, output)."""
        exe = self.bin / ("vordahost" + self.exe_suffix)
        command = [str(exe), *args] if self.platform == "host" else ["wine", str(exe), *args]
        done = subprocess.run(command, env=self.env(), capture_output=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout.decode(ANSI, "replace").replace("\r\n", "\n")

    def start_tool(self, *args):
        """Starts the test machine tool in the background; the caller ends it."""
        exe = self.bin / ("vordahost" + self.exe_suffix)
        command = [str(exe), *args] if self.platform == "host" else ["wine", str(exe), *args]
        return subprocess.Popen(command, env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def restart(self):
        """The machine's restart as far as files go: the pending file
        operations carried out in order and cleared (the emulated restart of
        "vordahost restart" on the host, "wineboot -r" under Wine). Returns
        the exit status."""
        if self.platform == "host":
            return self.tool("restart")[0]
        done = subprocess.run(["wine", "wineboot", "-r"], env=self.env(), capture_output=True,
                              timeout=120, stdin=subprocess.DEVNULL)
        return done.returncode

    # --- Wine prefix reset -----------------------------------------------------

    def _wineserver(self, *args):
        subprocess.run(["wineserver", *args], env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _reset_prefix(self):
        """Back to the template: the registry files and drive C."""
        self._wineserver("-k")
        self._wineserver("-w")
        for reg in self.template.glob("*.reg"):
            target = self.prefix / reg.name
            if target.exists():
                target.unlink()
            shutil.copy2(reg, target)
        _sync_tree(self.template / "drive_c", self.drive_c)
        # A persistent server and Wine's background processes, detached from
        # our streams so that no later run waits for them to close.
        self._wineserver("-p30")
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _sync_tree(source: Path, target: Path):
    """Makes `target` hold what `source` holds, copying only what changed."""
    source_entries = {e.name: e for e in os.scandir(source)}
    for entry in list(os.scandir(target)):
        twin = source_entries.get(entry.name)
        if twin is None or twin.is_dir(follow_symlinks=False) != entry.is_dir(follow_symlinks=False):
            if entry.is_dir(follow_symlinks=False):
                shutil.rmtree(entry.path)
            else:
                os.unlink(entry.path)
    for name, entry in source_entries.items():
        path = target / name
        if entry.is_dir(follow_symlinks=False):
            path.mkdir(exist_ok=True)
            _sync_tree(Path(entry.path), path)
        elif entry.is_symlink():
            if not path.is_symlink():
                if path.exists():
                    path.unlink()
                os.symlink(os.readlink(entry.path), path)
        else:
            mine = path.stat() if path.exists() else None
            theirs = entry.stat()
            if mine is None or mine.st_size != theirs.st_size or mine.st_mtime_ns != theirs.st_mtime_ns:
                if path.exists():
                    path.unlink()
                shutil.copy2(entry.path, path)
