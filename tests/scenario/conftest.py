import pytest

from harness import Machine, PLATFORM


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
