import sys
from pathlib import Path

import pytest

from harness import Machine, PLATFORM

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "servers"))
from servers import TestServers  # noqa: E402


def pytest_report_header(config):
    return f"vorda scenario platform: {PLATFORM}"


@pytest.fixture
def machine(tmp_path):
    """A fresh machine with setup placed at C:\\sfx\\setup.exe."""
    m = Machine(tmp_path)
    m.install_program("C:\\sfx\\setup.exe")
    return m


def host_only(machine):
    if machine.platform != "host":
        pytest.skip("needs the emulated machine")


@pytest.fixture(scope="session")
def servers(tmp_path_factory):
    """The test servers (tests/servers), started once for the session."""
    with TestServers(tmp_path_factory.mktemp("servers")) as started:
        yield started
