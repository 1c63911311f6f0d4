"""Updates of a whole product over HTTP, the way the interface library runs
them: the setup builds of product versions 1 and 2, mirrors made by vpumake
with those builds in their setup packages, served by nginx. An installation of version 1 updated to
version 2 (with the self-update to the new setup in between) must end as an
installation of version 2 does, also when the update is killed anywhere."""

import hashlib
import os
import random
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from chain_machine import kill_setup, library_of, programs_of_the_build, start_setup
from harness import BUILD_DIR, PLATFORM

INSTALL = "C:\\Program Files\\Merak Software\\Vorda4"
SETUP = INSTALL + "\\Setup"
DATABASE = INSTALL + "\\DATA\\400.vps"
SOURCE = "C:\\sfx\\setup.exe"
NEW_SETUP = 0x20000010
DONE = (0x20000000, 0x20000001)

# What an update leaves on purpose that an installation of the new version
# does not have, or has differently: the run's own records, the definitions
# an update fetches and an installation does not copy, and the user's
# configuration files (flag 0x10, never replaced once there; vorda4.ini,
# whose defaults an update adds to what the user kept).
KEPT_ON_PURPOSE = {
    "Setup\\setup.ini", "Setup\\setup.log", "DATA\\Log\\Setup.log",
    "Setup\\servers.def.vpu", "Setup\\servers.def.lkg", "Setup\\addfiles_ed_std.def",
    "default.cfg", "DATA\\vorda4.ini",
    # The restart signal that the installation of the product's services
    # leaves goes with the next restart (under Wine every kill is one).
    "Setup\\reboot.txt",
}


def _strip_tool():
    return "strip" if PLATFORM == "host" else "i686-w64-mingw32-strip"


def _vpumake():
    """The maker's tool; the host build's when there is one (the mirror is the
    same whichever platform makes it)."""
    host = BUILD_DIR.parent / "host" / "bin" / "vpumake"
    if host.exists():
        return [str(host)]
    return [str(BUILD_DIR.parent.parent / "scripts" / "wine-run"), str(BUILD_DIR / "bin" / "vpumake.exe")]


class Mirrors:
    def __init__(self, servers, work):
        suffix = "" if PLATFORM == "host" else ".exe"
        builds = {1: BUILD_DIR, 2: BUILD_DIR.parent / ("host-v2" if PLATFORM == "host" else "win32-v2")}
        self.programs, self.libraries = {}, {}
        for version, build in builds.items():
            built = build / "bin" / ("setup" + suffix)
            if not built.exists():
                pytest.skip(f"{built} is missing (scripts/run-tests builds it)")
            stripped = work / f"setup{version}{suffix}"
            subprocess.run([_strip_tool(), "-o", str(stripped), str(built)], check=True)
            self.programs[version] = stripped
            library = library_of(built)
            if library.exists():
                self.libraries[version] = work / f"updlink{version}{library.suffix}"
                subprocess.run([_strip_tool(), "-o", str(self.libraries[version]), str(library)], check=True)
        root = Path(servers.mirror_root)
        key = BUILD_DIR.parent.parent / "keys" / "dev.key"
        for name, versions in (("v1", "1"), ("v2", "1,2")):
            numbers = [int(v) for v in versions.split(",")]
            args = ["mirror", str(root / name), "--versions", versions, "--key", str(key),
                    "--platform", "host" if PLATFORM == "host" else "win32",
                    "--setup", ",".join(f"{v}={self.programs[v]}" for v in numbers),
                    "--program", programs_of_the_build()]
            libraries = [f"{v}={self.libraries[v]}" for v in numbers if v in self.libraries]
            if libraries:
                args += ["--updlink", ",".join(libraries)]
            if len(libraries) < len(numbers):
                args.append("--test-stand-ins")
            subprocess.run(_vpumake() + args, check=True, stdout=subprocess.DEVNULL)
        self.base = f"http://{servers.nginx.address}"

    def url(self, name):
        return f"{self.base}/{name}"


@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("builds"))


def run(machine, tail, program):
    if PLATFORM == "host":
        os.chmod(machine.host_path(program), 0o755)  # as the emulated start does
    return machine.run(tail, program=program, timeout=300)


def install(machine, mirrors, version, mirror):
    """An installation from a mirror, pointed at it by admin.ini beside setup."""
    machine.write(SOURCE, mirrors.programs[version].read_bytes())
    machine.write("C:\\sfx\\admin.ini", f"[Common.setupini]\r\nRemediationMirrorUrl={mirrors.url(mirror)}\r\n")
    result = run(machine, "/forceinstall /verysilent", SOURCE)
    assert result.code in DONE, hex(result.code)


def point_at(machine, url):
    """The installed product's setup.ini names the mirror."""
    text = machine.read_text(SETUP + "\\setup.ini").replace("RemediationMirrorUrl=", "OldMirrorUrl=")
    machine.write(SETUP + "\\setup.ini", text.replace("[Common]\r\n", f"[Common]\r\nRemediationMirrorUrl={url}\r\n"))


def private_copy(machine, program, number):
    """updlink runs a private copy of the setup program, which the run can
    then replace, and deletes it afterwards."""
    copy = SETUP + f"\\vorda{number:02d}.setup"
    machine.write(copy, machine.read(program))
    return copy


def update(machine):
    """The update as updlink runs it: again with the staged setup after a
    self-update, three times at most."""
    program, codes = SETUP + "\\vorda.setup", []
    for attempt in range(1, 4):
        copy = private_copy(machine, program, attempt)
        result = run(machine, "/update /verysilent", copy)
        machine.host_path(copy).unlink()
        codes.append(result.code)
        if result.code != NEW_SETUP:
            break
        program = SETUP + "\\setup.ovr"
    return codes


def files(machine):
    """Every file of the installation: its path below the program folder and
    the digest of its bytes."""
    top = machine.host_path(INSTALL)
    found = {}
    for path in top.rglob("*"):
        if path.is_file():
            found[str(path.relative_to(top)).replace("/", "\\")] = hashlib.md5(path.read_bytes()).hexdigest()
    return found


def differences(updated, installed):
    names = set(updated) | set(installed)
    return {n for n in names if updated.get(n) != installed.get(n)} - KEPT_ON_PURPOSE


@pytest.fixture(scope="session")
def version_two(mirrors, tmp_path_factory):
    """What an installation of version 2 leaves, made once."""
    from harness import Machine
    machine = Machine(tmp_path_factory.mktemp("direct"))
    install(machine, mirrors, 2, "v2")
    return files(machine)


# version_two comes before machine: under Wine a machine is the one prefix.
def test_an_update_from_version_one_ends_as_an_installation_of_version_two(mirrors, version_two, machine):
    install(machine, mirrors, 1, "v1")
    before = files(machine)
    assert before != version_two
    point_at(machine, mirrors.url("v2"))
    installed_log = len(machine.read_text(SETUP + "\\setup.log"))
    assert update(machine) == [NEW_SETUP, 0x20000000]
    log = machine.read_text(SETUP + "\\setup.log")[installed_log:]
    assert "Running setup_ed_std-514 (1300)" in log  # the new setup did the installation
    assert differences(files(machine), version_two) == set()
    # Only diffs came, no full package (the database increment always comes whole).
    fetched = [line.split("DldPackage: ")[1].split(",")[0] for line in log.splitlines() if "DldPackage: " in line]
    assert fetched and all(name.count("-") == 2 or name.startswith("vpsm-") for name in fetched), fetched
    # Nothing new: nothing fetched, nothing changed (the product's files
    # flagged "current when not older" carry no version resource, so the
    # run still looks at them).
    updated, logged = files(machine), len(machine.read_text(SETUP + "\\setup.log"))
    assert update(machine)[-1] in DONE
    assert "DldPackage" not in machine.read_text(SETUP + "\\setup.log")[logged:]
    assert differences(files(machine), updated) == set()


def _kill_after(machine, tail, program, seconds):
    """Starts a run and kills it after `seconds` (the machine's processes
    all, under Wine)."""
    if PLATFORM == "host":
        os.chmod(machine.host_path(program), 0o755)
    process = start_setup(machine, tail, program)
    time.sleep(seconds)
    kill_setup(machine, process)


def test_an_update_killed_anywhere_completes_on_the_next_run(mirrors, version_two, machine, tmp_path):
    install(machine, mirrors, 1, "v1")
    point_at(machine, mirrors.url("v2"))
    old_database = hashlib.md5(machine.read(DATABASE)).hexdigest()
    new_database = version_two["DATA\\400.vps"]
    if PLATFORM == "host":
        template = tmp_path / "installed"
        shutil.copytree(machine.root, template, symlinks=True)
    # A few dozen kills on the host (fewer in the sanitizers' slower build,
    # which looks for memory faults the first rounds already reach), a few
    # under Wine, where each round installs anew.
    rounds = (10 if os.environ.get("VORDA_TEST_SANITIZED") else 30) if PLATFORM == "host" else 2
    chance = random.Random(1290)
    for round_ in range(rounds):
        if round_ and PLATFORM == "host":
            shutil.rmtree(machine.root)
            shutil.copytree(template, machine.root, symlinks=True)
        elif round_:
            machine.reset()
            install(machine, mirrors, 1, "v1")
            point_at(machine, mirrors.url("v2"))
        delay = chance.uniform(0.05, 1.5 if PLATFORM == "host" else 12.0)
        # Killed in the first run (before or after the self-update) or in the
        # new setup's run.
        program = SETUP + ("\\vorda.setup" if chance.random() < 0.6 else "\\setup.ovr")
        if program.endswith("setup.ovr"):
            copy = private_copy(machine, SETUP + "\\vorda.setup", 9)
            result = run(machine, "/update /verysilent", copy)
            assert result.code in (NEW_SETUP,) + DONE, hex(result.code)
        copy = private_copy(machine, program, 8)
        _kill_after(machine, "/update /verysilent", copy, delay)
        for number in (8, 9):
            leftover = machine.host_path(SETUP + f"\\vorda{number:02d}.setup")
            if leftover.exists():
                leftover.unlink()
        # The database is never gone nor half-written: the old one or the new one.
        assert hashlib.md5(machine.read(DATABASE)).hexdigest() in (old_database, new_database), (round_, delay)
        codes = update(machine)
        assert codes[-1] in DONE, (round_, delay, [hex(c) for c in codes])
        assert differences(files(machine), version_two) == set(), (round_, delay, program)


def test_a_self_update_that_finds_itself_staged_updates_every_part(mirrors, version_two, machine):
    """The new setup runs with its own package gone (a run killed while it
    rebuilt it): it fetches the package again, finds the staged setup is
    itself, and goes on with every part, not only the program."""
    install(machine, mirrors, 1, "v1")
    point_at(machine, mirrors.url("v2"))
    copy = private_copy(machine, SETUP + "\\vorda.setup", 9)
    assert run(machine, "/update /verysilent", copy).code == NEW_SETUP
    machine.host_path(copy).unlink()
    setup_folder = machine.host_path(SETUP)
    packages = [p for p in setup_folder.iterdir() if re.fullmatch(r"setup_ed_std-[0-9a-f]+\.vpu", p.name, re.I)]
    assert packages
    for package in packages:
        package.unlink()
    assert update(machine)[-1] in DONE
    assert "the staged setup is the running one, going on" in machine.read_text(SETUP + "\\setup.log")
    assert differences(files(machine), version_two) == set()


def _digest(machine, path):
    return hashlib.md5(machine.read(path)).hexdigest()


class _Holders:
    """Programs that hold files of the installation open (a scanner, a
    reader of the news page, a component that loaded the interface
    library), each as `vordahost hold` does it."""

    def __init__(self, machine, files):
        self.machine, self.files, self.processes = machine, files, []

    def start(self):
        for path, share in self.files:
            holder = self.machine.start_tool("hold", path, "900", "--share", share)
            assert holder.stdout.readline().strip() == b"held", path
            self.processes.append(holder)

    def stop(self):
        for holder in self.processes:
            holder.kill()
            holder.wait()
        self.processes = []


NEWS = INSTALL + "\\DATA\\Bulletin.htm"
LIBRARY = SETUP + "\\updlink.dll"


@pytest.mark.parametrize("news_share", ["read", "readwrite"])
def test_files_in_use_during_an_update_are_replaced_in_place_or_at_the_restart(
        mirrors, version_two, machine, news_share):
    """The database held by a scanner, the news page by a reader, the
    interface library by a component that loaded it: the update installs
    everything else, and what is held waits for the restart (the news page
    is written in place when its reader lets others write)."""
    install(machine, mirrors, 1, "v1")
    point_at(machine, mirrors.url("v2"))
    old_database = _digest(machine, DATABASE)
    held = [(NEWS, news_share)]
    if news_share == "read":
        held += [(DATABASE, "read"), (LIBRARY, "read")]
    holders = _Holders(machine, held)
    holders.start()
    try:
        logged = len(machine.read_text(SETUP + "\\setup.log"))
        assert update(machine) == [NEW_SETUP, 0x20000000]
        log = machine.read_text(SETUP + "\\setup.log")[logged:]
        # The restart signal says little here: version 2 changes a driver,
        # which asks for the restart either way.
        if news_share == "read":
            for path in (DATABASE, NEWS, LIBRARY):
                assert f"{path} is in use, replaced at the next restart" in log, path
            assert _digest(machine, DATABASE) == old_database
        else:
            assert f"{NEWS} is in use, written in place" in log
            assert "replaced at the next restart" not in log
        # The news page does not keep the database old: the part after it ran.
        assert "vps: updated [8121501]" in log
    finally:
        holders.stop()
    assert machine.restart() == 0
    assert differences(files(machine), version_two) == set()
    for waiting in (DATABASE + ".bak", NEWS + ".new", LIBRARY + ".new"):
        assert not machine.exists(waiting), waiting


def test_a_database_waiting_for_the_restart_is_never_written_into(mirrors, version_two, machine):
    """While a scanner holds the database, the new one waits as ".bak" for
    the restart's rename: the runs before the restart, also those killed
    anywhere, never write into it, so the restart always moves a whole
    database."""
    install(machine, mirrors, 1, "v1")
    point_at(machine, mirrors.url("v2"))
    new_database = version_two["DATA\\400.vps"]
    waiting = machine.host_path(DATABASE + ".bak")
    scanner = _Holders(machine, [(DATABASE, "read")])
    scanner.start()
    try:
        assert update(machine)[-1] in DONE
        assert _digest(machine, DATABASE + ".bak") == new_database
        identity = (waiting.stat().st_ino, waiting.stat().st_mtime_ns)
        assert update(machine)[-1] in DONE
        assert (waiting.stat().st_ino, waiting.stat().st_mtime_ns) == identity
        chance = random.Random(1300)
        for round_ in range(5 if PLATFORM == "host" else 1):
            copy = private_copy(machine, SETUP + "\\vorda.setup", 8)
            _kill_after(machine, "/update /verysilent", copy, chance.uniform(0.05, 1.0 if PLATFORM == "host" else 6.0))
            machine.host_path(copy).unlink()
            if PLATFORM == "host":
                assert (waiting.stat().st_ino, waiting.stat().st_mtime_ns) == identity, round_
                continue
            # Under Wine the kill ended every process of the prefix, the
            # scanner too, as a power cut would, and the next program started
            # boots it: the restart moves the database that waited.
            scanner.processes = []
            scanner.start()
            assert _digest(machine, DATABASE) == new_database
            assert not machine.exists(DATABASE + ".bak")
    finally:
        scanner.stop()
    assert machine.restart() == 0
    assert _digest(machine, DATABASE) == new_database
    assert not machine.exists(DATABASE + ".bak")
