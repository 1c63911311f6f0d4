"""The interface library on a scenario machine: the library in the product's
setup folder, the driver program that calls its exports, the setup program
signed as the maker signs it, and the stand-in update service (a process
serving the pipe on the emulated machine, a service of Wine's service
manager under Wine)."""

import re
import shutil
import subprocess
import time

from harness import BUILD_DIR, Machine
from maker import full_package, sign_binary

INSTALL = Machine.INSTALL
SETUP = INSTALL + "\\Setup"
LIBRARY = SETUP + "\\updlink.dll"
CALLER = "C:\\tools\\updlink-call"
SERVICE_FOLDER = "C:\\updsvc"
SERVICE_LOG = SERVICE_FOLDER + "\\requests.log"
NOT_ADMIN = {"VORDA_TEST_NOT_ADMIN": "1"}  # test builds under Wine: IsUserAdmin answers false


def program_bytes(machine, name, folder="tests"):
    return (BUILD_DIR / folder / (name + machine.exe_suffix)).read_bytes()


def install_library(machine, target=LIBRARY):
    source = BUILD_DIR / ("lib/libupdlink.so" if machine.platform == "host" else "bin/updlink.dll")
    machine.write(target, source.read_bytes())
    if machine.platform == "host":
        machine.host_path(target).chmod(0o755)
    return target


def install_caller(machine):
    return machine.install_program(CALLER + machine.exe_suffix, "updlink-call")


def install_setup(machine, program_bytes_, name="setup.ovr"):
    """A setup program in the setup folder, signed by the maker."""
    path = SETUP + "\\" + name
    machine.write(path, sign_binary(program_bytes_))
    if machine.platform == "host":
        machine.host_path(path).chmod(0o755)
    return path


def install_package(machine, version, program_bytes_):
    """A setup package holding a signed setup program."""
    path = f"{SETUP}\\setup_ed_std-{version:x}.vpu"
    machine.write(path, full_package(sign_binary(program_bytes_)))
    return path


def product(machine, standin_script=None):
    """The product installed, the library in its setup folder, the driver,
    and the stand-in setup as the setup program when a script is given."""
    machine.install_product(INSTALL)
    install_library(machine)
    install_caller(machine)
    if standin_script is not None:
        install_setup(machine, program_bytes(machine, "setup_standin"))
        script(machine, standin_script)


ADMINISTRATORS, SYSTEM, USERS, EVERYONE = "S-1-5-32-544", "S-1-5-18", "S-1-5-32-545", "S-1-1-0"
CLOSED = [f"allow:{ADMINISTRATORS}:0x10000000:OI|CI", f"allow:{SYSTEM}:0x10000000:OI|CI",
          f"allow:{USERS}:0xA0000000:OI|CI"]


def set_list(machine, path, *entries):
    """A protected access list, set as an administrator would (host only:
    Wine keeps none)."""
    status, out = machine.tool("acl", path, "set", "--protected", *entries)
    assert status == 0, out


def close_setup_folder(machine):
    """The setup folder as the product's installation leaves it: nobody but
    the administrators may change it. The stand-in's record of its runs
    stays open to every user, so that it can be written by a run of his."""
    if machine.platform != "host":
        return
    set_list(machine, SETUP, *CLOSED)
    machine.write(SETUP + "\\standin-runs.txt", "")
    set_list(machine, SETUP + "\\standin-runs.txt", *CLOSED, f"allow:{EVERYONE}:0x10000000")


def script(machine, lines):
    machine.write(SETUP + "\\standin-script.txt", lines)
    if machine.exists(SETUP + "\\standin-runs.txt"):
        machine.write(SETUP + "\\standin-runs.txt", "")


def runs(machine):
    if not machine.exists(SETUP + "\\standin-runs.txt"):
        return []
    return [line.split("\t", 1) for line in machine.read_text(SETUP + "\\standin-runs.txt").splitlines()
            if line]


def _quote(arg):
    if arg == "":
        return '""'
    if re.search(r'[\s"]', arg):
        return '"' + arg.replace('"', '\\"') + '"'
    return arg


def call(machine, export, *args, library=LIBRARY, env=None):
    """Calls one export: (the result, a dict of the outputs)."""
    tail = " ".join(_quote(str(a)) for a in (library, export, *args))
    done = machine.run(tail, program=CALLER + machine.exe_suffix, env=env)
    outputs = {}
    for line in done.stdout.replace("\r\n", "\n").splitlines():
        name, _, value = line.partition("=")
        outputs[name] = value
    assert "result" in outputs, (done, done.stdout, done.stderr)
    result = int(outputs.pop("result"), 16)
    return result, {k: (int(v, 16) if re.fullmatch(r"0x[0-9A-F]{8}", v) else v)
                    for k, v in outputs.items()}


def check_exports(machine, library=LIBRARY):
    tail = " ".join(_quote(a) for a in (library, "--check"))
    done = machine.run(tail, program=CALLER + machine.exe_suffix)
    return done.code, done.stdout.replace("\r\n", "\n")


class StandinService:
    """The stand-in update service, running until stopped."""

    def __init__(self, machine):
        self.machine = machine
        self.process = None
        machine.mkdir(SERVICE_FOLDER)
        if machine.platform == "host":
            exe = BUILD_DIR / "tests" / "update_service"
            self.process = subprocess.Popen([str(exe), SERVICE_LOG], env=machine.env(),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
        else:
            exe = SERVICE_FOLDER + "\\update_service.exe"
            machine.write(exe, program_bytes(machine, "update_service"))
            # An installation of the product has its own update service
            # there already (not running): the stand-in takes its place.
            if not self._sc("create", "mrkUpdSv", "binPath=", f"{exe} {SERVICE_LOG}", check=False):
                self._sc("delete", "mrkUpdSv")
                self._sc("create", "mrkUpdSv", "binPath=", f"{exe} {SERVICE_LOG}")
            self._sc("start", "mrkUpdSv")
        deadline = time.time() + 60
        while not machine.exists(SERVICE_LOG + ".ready"):
            assert time.time() < deadline, "the stand-in service did not start"
            time.sleep(0.05)

    def _sc(self, *args, check=True):
        done = subprocess.run(["wine", "sc", *args], env=self.machine.env(), capture_output=True,
                              timeout=60, stdin=subprocess.DEVNULL)
        assert done.returncode == 0 or not check, done.stdout + done.stderr
        return done.returncode == 0

    def log(self):
        if not self.machine.exists(SERVICE_LOG):
            return []
        return [dict(field.split("=", 1) for field in line.split("\t"))
                for line in self.machine.read_text(SERVICE_LOG).splitlines() if line]

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(30)
        else:
            self._sc("stop", "mrkUpdSv")
