"""The test machine tool's file commands across processes: a file held open
as a running program holds it, the system's pending file operations, and the
restart that carries them out (emulated on the host, "wineboot -r" under
Wine); on the host also attributes, access lists, owners and account
rights, which Wine does not keep; and the conventions every tool's command
line keeps."""

import subprocess

import pytest

from conftest import host_only
from harness import BUILD_DIR, SETUP_BUILD

DIR = "C:\\vtest"


def hold(machine, path, share="none"):
    process = machine.start_tool("hold", path, "60", "--share", share)
    assert process.stdout.readline().decode().strip() == "held"
    return process


def release(process):
    process.kill()
    process.wait()


def test_a_held_file_is_replaced_and_another_removed_at_the_restart(machine):
    machine.write(DIR + "\\vorda.dll", "old")
    machine.write(DIR + "\\vorda.new", "new")
    machine.write(DIR + "\\obsolete.dll", "obsolete")
    holders = [hold(machine, DIR + "\\vorda.dll"), hold(machine, DIR + "\\obsolete.dll", "read")]
    try:
        status, _ = machine.tool("move", DIR + "\\vorda.new", DIR + "\\vorda.dll", "--replace")
        assert status == 1  # in use: not now
        status, _ = machine.tool("move", DIR + "\\obsolete.dll", "", "--delay")
        assert status == 0
        status, _ = machine.tool("move", DIR + "\\vorda.new", DIR + "\\vorda.dll", "--replace", "--delay")
        assert status == 0
        status, out = machine.tool("pending")
        assert status == 0
        assert [line.rstrip() for line in out.splitlines()] == [
            DIR + "\\obsolete.dll ->",
            DIR + "\\vorda.new -> !" + DIR + "\\vorda.dll",
        ]
    finally:
        for holder in holders:
            release(holder)
    assert machine.read(DIR + "\\vorda.dll") == b"old"
    assert machine.restart() == 0
    assert machine.read(DIR + "\\vorda.dll") == b"new"
    assert not machine.exists(DIR + "\\vorda.new")
    assert not machine.exists(DIR + "\\obsolete.dll")
    assert machine.tool("pending") == (0, "")


def test_attributes_set_by_one_program_are_seen_by_another(machine):
    machine.write(DIR + "\\a.txt", "a")
    status, out = machine.tool("attrib", DIR + "\\a.txt", "+h", "+s")
    assert status == 0
    status, out = machine.tool("attrib", DIR + "\\a.txt")
    assert status == 0
    assert int(out.strip(), 16) & 0x7 == 0x6


def test_access_lists_owners_and_rights_on_the_host(machine):
    host_only(machine)
    machine.write(DIR + "\\f.dll", "f")
    assert machine.tool("acl", DIR + "\\f.dll", "set", "--protected",
                        "allow:S-1-5-32-544:0x10000000:OI|CI", "deny:S-1-1-0:0x00010000")[0] == 0
    status, out = machine.tool("acl", DIR + "\\f.dll")
    assert status == 0
    assert out.splitlines() == ["allow S-1-5-32-544 0x10000000 OI|CI", "deny S-1-1-0 0x00010000 -"]
    other = "S-1-5-21-1004336348-1177238915-682003330-1005"
    assert machine.tool("owner", DIR + "\\f.dll", other)[0] == 0
    assert machine.tool("owner", DIR + "\\f.dll") == (0, other + "\n")
    assert machine.tool("rights", other, "add", "SeServiceLogonRight")[0] == 0
    assert machine.tool("rights", other) == (0, "SeServiceLogonRight\n")
    assert machine.tool("rights", other, "add", "SeNoSuchRight")[0] == 1


@pytest.mark.parametrize("tool", ["vordahost", "updlink-call", "vpumake", "vordamirror"])
def test_every_tool_tells_its_usage_and_its_build(machine, tool):
    def run(*args):
        program = str(BUILD_DIR / "bin" / (tool + machine.exe_suffix))
        done = subprocess.run(([program] if machine.platform == "host" else ["wine", program]) + list(args),
                              env=machine.env(), capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

    status, out, err = run("--help")
    assert (status, err) == (0, "") and "usage: " + tool in out
    status, out, err = run("--version")
    assert (status, err) == (0, "") and out.startswith(f"{tool} 4.8.{SETUP_BUILD} ")
    status, out, err = run("no-such-command")
    assert status == 2 and "usage: " in err
