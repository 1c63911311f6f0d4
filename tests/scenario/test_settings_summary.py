"""The update summary through whole runs of setup: what a failed run leaves
in setup.ini, and the closing run ("/stopstat") that writes "summary.txt",
clears the section and removes the exchange file."""

import pytest

from harness import SETUP_BUILD

INSTALL = "C:\\Program Files\\Merak Software\\Vorda4"
SETUP_INI = INSTALL + "\\Setup\\setup.ini"
SUMMARY = INSTALL + "\\Setup\\summary.txt"
EXCHANGE = "C:\\Temp\\mrk1A2B.tmp"
MUTEX = "Global\\mrk_pro_setup_mutex"
BUSY = ("Another instance of setup is already running. Please wait until it finishes and then try "
        "to run it again.")


def section(machine, path, name):
    """The keys of one ini section, as the system reads them."""
    keys, current = {}, None
    for line in machine.read_text(path).splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1].lower()
        elif current == name.lower() and "=" in line:
            key, value = line.split("=", 1)
            keys[key.strip()] = value.strip()
    return keys


def version_text(build):
    return f"4.7.{build}" if build < 1110 else f"4.8.{build}"


@pytest.fixture
def installed(machine):
    machine.install_product(INSTALL)
    return machine


def test_a_refused_run_is_reported_by_the_closing_run(installed):
    machine = installed
    machine.write(SETUP_INI, "[UpdateSummary]\r\nPartsWanted=09000000\r\nLastErrorMsg=earlier\r\n")
    holder = machine.start_tool("mutex", "hold", MUTEX, "60")
    assert holder.stdout.readline().strip() == b"held"
    try:
        assert machine.run("/downloadpkgs /silent").code == 0x2000000A
    finally:
        holder.kill()
        holder.wait()
    stored = section(machine, SETUP_INI, "UpdateSummary")
    assert stored["LastErrorMsg"] == BUSY
    assert stored["LastError"] == str(0x2000000A)
    assert stored["PartsWanted"] == "09000000"

    # The host's tick count can be fixed; under Wine the update has no start mark.
    host = machine.platform == "host"
    machine.write(EXCHANGE, "[UpdateSummary]\r\nUpdateStartTime=%d\r\nSetupOld=%d\r\nPrgOld=1100\r\n"
                  "VPSOld=-1\r\nLastError=0\r\n" % (5000 if host else 0, SETUP_BUILD))
    env = {"VORDA_TICKS": str(5000 + 3700 * 1000)} if host else None
    assert machine.run('/stopstat "%s" /silent' % EXCHANGE, env=env).code == 0x20000001
    expected = ("Information about current update:\r\n"
                "Last encountered error: " + BUSY + "\r\n\r\n"
                + ("Total time: 1:01:40\r\n\r\n" if host else "")
                + "- Program: Updated\r\n"
                "  (previous version: 4.7.1100, updated version: %s)\r\n" % version_text(SETUP_BUILD))
    assert machine.read_text(SUMMARY) == expected
    assert section(machine, SETUP_INI, "UpdateSummary") == {}
    assert not machine.exists(EXCHANGE)


def test_closing_run_without_a_start_mark(installed):
    machine = installed
    machine.write(SUMMARY, "an older summary, longer than the new one\r\n" * 20)
    assert machine.run("/stopstat /verysilent").code == 0x20000001
    assert machine.read_text(SUMMARY) == "Information about current update:\r\n"
