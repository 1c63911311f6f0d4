"""vordamirror, the administrators' tool, keeping a private mirror in step
with an upstream server: mirrors made by vpumake, served by nginx (and by the
scripted server, with faults), synced into folders nginx serves too; the
real setup installs and updates from the synced copy. The Windows build of
the tool runs under Wine against the same servers."""

import hashlib
import os
import pty
import subprocess
import time
from pathlib import Path
from urllib.request import urlopen

import pytest

from chain_machine import (SETUP, VPUMAKE, Mirrors, kill_setup, log_of_last_run, point_installation_at,
                           run_installed)
from harness import BUILD_DIR, PLATFORM

TOOL = BUILD_DIR / "bin" / ("vordamirror" + (".exe" if PLATFORM == "wine" else ""))
# What a client fetches by its stamp: the tool keeps each with its stamp.
STAMPED = ("servers.def.vpu", "servers.def", "servers_mirror.def", "prod-ed_std.vpu",
           "addfiles_ed_std.def")
V2_PARTS = {"program": "prg_ed_std-514", "setup": "setup_ed_std-514"}


@pytest.fixture(scope="session")
def mirrors(servers, tmp_path_factory):
    return Mirrors(servers, tmp_path_factory.mktemp("mirrors"))


def tool_path(path):
    """A folder as the tool sees it: under Wine the host's files are drive Z:."""
    return str(path) if PLATFORM == "host" else "Z:" + str(path).replace("/", "\\")


def command(*args):
    base = [str(TOOL)] if PLATFORM == "host" else ["wine", str(TOOL)]
    return base + [str(a) for a in args]


def sync(machine, upstream, folder, *options):
    """One run of "vordamirror sync": (exit status, standard output, standard error)."""
    done = subprocess.run(command("sync", upstream, tool_path(folder), "--retry-pause", "0", *options),
                          env=machine.env(), capture_output=True, timeout=600, stdin=subprocess.DEVNULL)
    out = done.stdout.decode("latin-1").replace("\r\n", "\n")
    err = done.stderr.decode("latin-1").replace("\r\n", "\n")
    return done.returncode, out, err


def fetched(out):
    """The files a verbose run fetched."""
    return {line.split(" ", 2)[1] for line in out.splitlines() if line.startswith("fetched ")}


def files(folder):
    """What a mirror folder serves: its files (not the tool's own) and their digests."""
    found = {}
    for path in Path(folder).rglob("*"):
        relative = path.relative_to(folder).as_posix()
        if path.is_file() and not relative.startswith(".vordamirror/"):
            found[relative] = hashlib.md5(path.read_bytes()).hexdigest()
    return found


def served_by_upstream(synced, upstream):
    """Every file of the synced copy is the upstream's file, byte for byte."""
    mine, theirs = files(synced), files(upstream)
    return {name for name in mine if mine[name] != theirs.get(name)}


def requests_after(servers, offset, prefix):
    """The paths below `prefix` nginx was asked for since `offset` of its log."""
    log = (servers.nginx.folder / "access.log").read_bytes()[offset:].decode("latin-1")
    paths = set()
    for line in log.splitlines():
        if '"GET ' in line:
            path = line.split('"GET ', 1)[1].split(" ", 1)[0]
            if path.startswith(prefix + "/"):
                paths.add(path[len(prefix) + 1:])
    return paths


def log_size(servers):
    return (servers.nginx.folder / "access.log").stat().st_size


def parts(machine):
    text = machine.read_text(SETUP + "\\setup.ini")
    section = text.split("[Parts]")[1].split("[")[0]
    return {key[len("part."):]: value for key, value in
            (line.split("=", 1) for line in section.split("\r\n") if "=" in line)}


def test_a_synced_copy_serves_an_installation_and_its_update(machine, mirrors, servers):
    root = servers.mirror_root
    upstream, synced = root / "up-flow", root / "synced-flow"
    url = mirrors.make("up-flow", [1])
    status, out, err = sync(machine, url, synced)
    assert status == 0, out + err
    assert f"is in step with {url}" in out
    assert served_by_upstream(synced, upstream) == set()
    assert all(name + ".stamp" in files(synced) for name in STAMPED)

    # A client installs from the copy, and never asks the upstream for anything.
    start = log_size(servers)
    point_installation_at(machine, mirrors.url("synced-flow"))
    assert machine.run("/forceinstall /silent", timeout=300).code == 0x20000000
    assert requests_after(servers, start, "/up-flow") == set()
    assert requests_after(servers, start, "/synced-flow")

    # The upstream moves to the next version: the second sync fetches what is
    # new or changed, and the stamped files whose stamps moved, nothing else.
    before = files(upstream)
    mirrors.make("up-flow", [1, 2])
    after = files(upstream)
    start = log_size(servers)
    status, out, err = sync(machine, url, synced, "--verbose")
    assert status == 0, out + err
    asked = requests_after(servers, start, "/up-flow")
    changed = {name for name in files(synced)
               if name in after and before.get(name) != after[name] and not name.endswith(".stamp")}
    assert {n for n in asked if not n.endswith(".stamp")} == changed | set(STAMPED)
    assert {n for n in asked if n.endswith(".stamp")} == {n + ".stamp" for n in STAMPED}
    assert fetched(out) == changed | set(STAMPED)
    assert served_by_upstream(synced, upstream) == set()

    # The installed product updates from the copy: the new setup first, then
    # the rest with it.
    assert run_installed(machine, "/update /silent").code == 0x20000010
    machine.write(SETUP + "\\vorda01.setup", machine.read(SETUP + "\\setup.ovr"))
    assert run_installed(machine, "/update /silent", "vorda01.setup").code == 0x20000000
    assert "Running setup_ed_std-514 (1300)" in log_of_last_run(machine)
    assert {k: parts(machine)[k] for k in V2_PARTS} == V2_PARTS


def faulty(servers, tag, rules, name):
    """The upstream `name` through the scripted server, with faults."""
    return f"http://{servers.scripted.address}/faults/{tag}/{rules}/{name}"


def test_server_faults_are_retried_and_a_package_that_does_not_verify_never_enters(
        machine, mirrors, servers):
    root = servers.mirror_root
    upstream = root / "up-faults"
    mirrors.make("up-faults", [1], with_setups=False)
    package = "ed_std_core-50a.vpu"

    # Every file dropped halfway once, then refused with 503, then served.
    synced = root / f"synced-faults-{PLATFORM}"
    status, out, err = sync(machine, faulty(servers, f"retried-{PLATFORM}", "drop1,503x2", "up-faults"),
                            synced)
    assert status == 0, out + err
    assert served_by_upstream(synced, upstream) == set() and files(synced)

    # A server that keeps failing: a bounded number of tries, exit status 1,
    # and the copy serves what it served before.
    before = files(synced)
    status, out, err = sync(machine, faulty(servers, f"down-{PLATFORM}", "down=prod-ed_std.vpu.stamp",
                                            "up-faults"), synced, "--tries", "3")
    assert status == 1, out + err
    assert "prod-ed_std.vpu.stamp: HTTP status 503, 3 tries" in err
    assert "not in step" in out
    assert files(synced) == before

    # A tampered package: kept out, and no description that names it moves in.
    fresh = root / f"synced-tampered-{PLATFORM}"
    status, out, err = sync(machine, faulty(servers, f"tampered-{PLATFORM}", f"tamper={package}", "up-faults"),
                            fresh, "--tries", "2")
    assert status == 3, out + err
    assert f"{package}: it does not verify" in err and "kept out of the mirror" in err
    served = files(fresh)
    assert package not in served and "prod-ed_std.vpu" not in served
    assert not any(name.startswith("part-") for name in served)
    assert served_by_upstream(fresh, upstream) == set()
    # Once the upstream serves the package whole, the rerun fetches it and
    # what waited for it, not the packages it has already.
    status, out, err = sync(machine, faulty(servers, f"mended-{PLATFORM}", "-", "up-faults"), fresh,
                            "--verbose")
    assert status == 0, out + err
    assert fetched(out) == {package} | set(STAMPED) | {n for n in files(fresh) if n.startswith("part-")}
    assert files(fresh) == files(synced)


def test_a_sync_killed_in_the_middle_completes_on_the_next_run(machine, mirrors, servers):
    root = servers.mirror_root
    upstream, synced = root / "up-killed", root / f"synced-killed-{PLATFORM}"
    mirrors.make("up-killed", [1], with_setups=False)
    stalled = "vps-8111500.vpu"
    url = faulty(servers, f"killed-{PLATFORM}", f"stall={stalled}", "up-killed")
    request = url.split("/", 3)[3] + "/" + stalled
    process = subprocess.Popen(command("sync", url, tool_path(synced), "--retry-pause", "0"),
                               env=machine.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    # Killed while the package is half received.
    deadline = time.monotonic() + 300
    while True:
        assert time.monotonic() < deadline and process.poll() is None
        try:
            with urlopen(f"http://{servers.scripted.address}/__recorded__/{request}") as answer:
                if answer.status == 200:
                    break
        except OSError:
            pass
        time.sleep(0.2)
    time.sleep(0.5)
    kill_setup(machine, process)
    kept = files(synced)
    # What is there is whole; no description is, so no client sees the half.
    assert kept and served_by_upstream(synced, upstream) == set()
    assert stalled not in kept and "prod-ed_std.vpu" not in kept
    status, out, err = sync(machine, mirrors.url("up-killed"), synced, "--verbose")
    assert status == 0, out + err
    assert not fetched(out) & set(kept)
    assert stalled in fetched(out)
    assert served_by_upstream(synced, upstream) == set()
    assert not list((synced / ".vordamirror" / "incoming").iterdir())


def test_files_no_description_names_stay_for_the_grace_period(machine, mirrors, servers):
    root = servers.mirror_root
    synced, fresh = root / f"synced-moving-{PLATFORM}", root / f"synced-fresh-{PLATFORM}"
    url = mirrors.make("up-moving", [1, 2], with_setups=False)
    assert sync(machine, url, synced)[0] == 0
    # The administrator's own file in the folder is no file of the tool's.
    (synced / "index.html").write_text("<html>our mirror</html>")
    from_one = {name for name in files(synced) if name.endswith("-514-50a.vpu")}
    assert from_one

    mirrors.make("up-moving", [2, 3], with_setups=False)
    status, out, err = sync(machine, url, synced)
    assert status == 0, out + err
    # What a copy made afresh holds is what the descriptions name now.
    assert sync(machine, url, fresh)[0] == 0
    named = files(fresh)
    waiting = set(files(synced)) - set(named) - {"index.html"}
    # The diffs from version 1 stay, for a client in the middle of its update.
    assert from_one <= waiting
    assert f"{len(waiting)} no longer named kept for 3 days" in out

    status, out, err = sync(machine, url, synced, "--keep-days", "0", "--verbose")
    assert status == 0, out + err
    assert f"removed {len(waiting)} files" in out
    assert files(synced) == {**named, "index.html": files(synced)["index.html"]}


def test_the_command_line(machine):
    def run(*args):
        done = subprocess.run(command(*args), env=machine.env(), capture_output=True, timeout=120,
                              stdin=subprocess.DEVNULL)
        return done.returncode, (done.stdout + done.stderr).decode("latin-1").replace("\r\n", "\n")

    status, text = run("--help")
    assert status == 0 and "sync UPSTREAM FOLDER" in text
    status, text = run("sync", "--help")
    assert status == 0 and "--keep-days N" in text
    status, text = run("--version")
    assert status == 0 and "vordamirror 4.8." in text
    status, text = run("sync")
    assert status == 2 and "sync needs UPSTREAM and FOLDER" in text
    status, text = run("sync", "ftp://example/vorda", "folder", "--tries", "0", "--bogus")
    assert status == 2
    assert "unknown option --bogus" in text and "--tries needs a number of at least 1" in text
    assert "UPSTREAM must be an http:// URL" in text


def test_a_terminal_shows_a_progress_line(machine, mirrors, servers):
    if PLATFORM != "host":
        pytest.skip("a terminal is the host's")
    synced = servers.mirror_root / "synced-terminal"
    url = mirrors.make("up-terminal", [1], with_setups=False)
    # Without a terminal, no line to rewrite.
    status, out, err = sync(machine, url, synced)
    assert status == 0 and "\r" not in err
    # On a terminal, the line of the file being fetched, rewritten in place.
    (synced / "prod-ed_std.vpu").unlink()
    (synced / "vps-8111500.vpu").unlink()
    main, other = pty.openpty()
    process = subprocess.Popen(command("sync", url, synced, "--retry-pause", "0"), env=machine.env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=other)
    os.close(other)
    seen = b""
    while True:
        try:
            chunk = os.read(main, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    assert process.wait(60) == 0
    os.close(main)
    assert b"\r[" in seen and b"vps-8111500.vpu" in seen


def test_an_upstream_that_cannot_be_reached_ends_the_run_after_one_file(machine, tmp_path):
    status, out, err = sync(machine, "http://127.0.0.1:1/vorda", tmp_path / "mirror", "--tries", "2")
    assert status == 1
    problems = [line for line in err.splitlines() if line.startswith("vordamirror: ")]
    assert problems == ["vordamirror: addfiles_ed_std.def.stamp: no connection (error 10061), 2 tries"]
    assert "the upstream could not be reached or failed" in out


def test_a_list_that_names_a_file_outside_the_mirror_is_refused(machine, mirrors, servers, tmp_path):
    """The list of additional files carries only a checksum anybody can
    make: a name in it that leads out of the mirror's folder is refused, and
    nothing of that upstream enters."""
    root = servers.mirror_root
    upstream = root / "up-escape"
    mirrors.make("up-escape", [1], with_setups=False)
    listed = upstream / "addfiles_ed_std.def"
    text = listed.read_bytes().split(b"MRK_MD5a")[0].decode("latin-1")
    count = int(text.split("count=")[1].split("\r\n")[0])
    text = text.replace(f"count={count}", f"count={count + 1}") + \
        f"file{count}=../..,escaped.txt,5,{hashlib.md5(b'hello').hexdigest().upper()},1226966400\r\n"
    listed.write_bytes(text.encode("latin-1"))
    subprocess.run([str(VPUMAKE), "sign", str(listed), "--kind", "md5", "--prefix", ";"], check=True,
                   capture_output=True)
    status, out, err = sync(machine, mirrors.url("up-escape"), tmp_path / "mirror")
    assert status == 3, out + err
    assert f"addfiles_ed_std.def: line file{count} is no file" in err
    assert "prod-ed_std.vpu" not in files(tmp_path / "mirror")
    assert not (tmp_path / "escaped.txt").exists() and not (root / "escaped.txt").exists()
