"""The user in front of setup's windows in the scenario tests.

On the host machine the user is machine.ini's [Pages] (docs/host-emulation.md)
and the dialogs are read back from the machine database. Under Wine the
windows are real: a virtual screen (Xvfb) with a Wine desktop on it, and
uidrive.exe, which finds setup's pages by their template ids and presses
their buttons by control id, while vrun.exe runs setup."""

import os
import shutil
import sqlite3
import subprocess
import time

import pytest

from harness import BUILD_DIR, Result


def recorded_dialogs(machine):
    """The dialogs the emulated machine showed, oldest first: dicts with the
    template, result, note and the controls by id."""
    with sqlite3.connect(machine.root / "machine.db") as db:
        dialogs = []
        for ident, template, result, note in db.execute(
                "SELECT id, template, result, note FROM dialogs ORDER BY id"):
            controls = {}
            for control, kind, text, checked, enabled, shown, items, selection in db.execute(
                    "SELECT control, kind, text, checked, enabled, shown, items, selection "
                    "FROM dialog_controls WHERE dialog = ? ORDER BY position", (ident,)):
                controls[control] = {"kind": kind, "text": text, "checked": bool(checked),
                                     "enabled": bool(enabled), "shown": bool(shown),
                                     "items": items.split("\n") if items else [], "selection": selection}
            dialogs.append({"template": template, "result": result, "note": note, "controls": controls})
        return dialogs


def progress_events(machine):
    with sqlite3.connect(machine.root / "machine.db") as db:
        return [(event, value, text) for event, value, text in
                db.execute("SELECT event, value, text FROM progress_events ORDER BY id")]


class Screen:
    """A virtual screen for the Wine programs of one session."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(10)


@pytest.fixture(scope="session")
def screen():
    if shutil.which("Xvfb") is None:
        pytest.skip("no Xvfb")
    started = Screen()
    yield started
    started.close()


def run_with_user(machine, screen, tail, script, program="C:\\sfx\\setup.exe", timeout=120, shots=None):
    """Runs setup under Wine on the virtual screen while uidrive.exe does what
    `script` says (a list of its commands). Returns setup's Result and the
    driver's outcome ("ok" or what failed). Bounded: whatever is still
    running after `timeout` seconds is ended."""
    tools = machine.drive_c / "vrun"
    tools.mkdir(parents=True, exist_ok=True)
    for name in ("vrun.exe", "uidrive.exe"):
        shutil.copy2(BUILD_DIR / "tests" / name, tools / name)
    for name in ("result.txt", "drive.txt"):
        if (tools / name).exists():
            (tools / name).unlink()
    machine.write("C:\\vrun\\cmdline.txt", f'"{program}" {tail}'.encode("cp1252"))
    machine.write("C:\\vrun\\script.txt", "\r\n".join(script).encode("cp1252") + b"\r\n")
    env = machine.env({"DISPLAY": screen.display})
    desktop = "/desktop=vorda,800x600"
    started = [subprocess.Popen(["wine", "explorer", desktop, "C:\\vrun\\vrun.exe", "C:\\vrun"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    started.append(subprocess.Popen(
        ["wine", "explorer", desktop, "C:\\vrun\\uidrive.exe", "C:\\vrun\\script.txt", "C:\\vrun\\drive.txt"],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    deadline = time.monotonic() + timeout
    driven = None
    while time.monotonic() < deadline:
        if driven is None and (tools / "drive.txt").exists():
            driven = (tools / "drive.txt").read_text().strip()
        if (tools / "result.txt").exists() and driven is not None:
            break
        # A driver that failed leaves setup waiting for a user: end it.
        if driven is not None and driven != "ok":
            break
        time.sleep(0.2)
    code = None
    if (tools / "result.txt").exists():
        code = int((tools / "result.txt").read_text().strip(), 16)
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL)
    for process in started:
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
    return Result(code if code is not None else -1), driven or "the driver did not end"
