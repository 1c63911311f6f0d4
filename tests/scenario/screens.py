#!/usr/bin/env python3
"""Takes the screenshots of docs/screens/: every page of an installation, the
progress windows, the maintenance menu, the proxy page outside the wizard,
the summary, the error box, the log viewer and a message box, from the
Windows build under Wine on a virtual screen (make screens).

    screens.py OUT_DIR

It makes a Wine prefix of its own from the build's template, starts the test
servers and a mirror of the product, and drives setup with uidrive.exe
(ui_machine.py); each picture is a capture of the whole virtual screen."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
os.environ.setdefault("VORDA_TEST_PLATFORM", "wine")
os.environ.setdefault("VORDA_BUILD_DIR", str(ROOT / "build" / "win32"))
os.environ.setdefault("VORDA_WINE_TEMPLATE", str(ROOT / "build" / "win32" / "wine" / "template"))
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests" / "servers"))
sys.path.insert(0, str(ROOT / "scripts"))

import importlib.util  # noqa: E402

from chain_machine import SETUP, Mirrors, like_windows, point_installation_at  # noqa: E402
from harness import Machine  # noqa: E402
from maker import sign_binary  # noqa: E402
from servers import TestServers  # noqa: E402
from ui_machine import Screen, run_with_user  # noqa: E402

spec = importlib.util.spec_from_file_location("bmp2png", ROOT / "scripts" / "bmp2png.py")
bmp2png = importlib.util.module_from_spec(spec)
spec.loader.exec_module(bmp2png)


def shot(name):
    return f"shot C:\\shots\\{name}.bmp"


def convert(machine, out):
    out.mkdir(parents=True, exist_ok=True)
    for bitmap in sorted((machine.drive_c / "shots").glob("*.bmp")):
        with open(bitmap, "rb") as f:
            width, height, rows = bmp2png.read_bmp(f.read())
        (out / (bitmap.stem + ".png")).write_bytes(bmp2png.png(width, height, rows))
        bitmap.unlink()


def check(step, outcome):
    result, driven = outcome
    if driven != "ok":
        sys.exit(f"screens: {step}: {driven} (setup ended with 0x{result.code & 0xFFFFFFFF:08X})")


def main():
    out = Path(sys.argv[1]).resolve()
    # The booted prefix every machine of the build starts from.
    template = os.environ["VORDA_WINE_TEMPLATE"]
    subprocess.run([str(ROOT / "scripts" / "wine-prefix"), template], check=True)
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        os.environ["VORDA_WINE_PREFIX"] = str(work / "prefix")
        with TestServers(work / "servers") as servers:
            screen = Screen()
            try:
                machine = Machine(work)
                machine.install_program("C:\\sfx\\setup.exe")
                (machine.drive_c / "shots").mkdir(exist_ok=True)
                like_windows(machine)
                point_installation_at(machine, Mirrors(servers, work / "mirrors").make("screens", [1]))
                nxt = "click 5052"
                check("installation", run_with_user(machine, screen, "", [
                    "page 273", shot("273-language"), nxt,
                    "page 251", shot("251-welcome"), nxt,
                    "page 259", shot("259-readme"), nxt,
                    "page 258", "click 5105", shot("258-agreement"), nxt,
                    "page 257", "click 5031", "text 5036 proxy.example", "text 5037 3128",
                    shot("257-proxy"), "click 5029", nxt,
                    "page 252", shot("252-destination"), nxt,
                    "page 255 60", "select 5110 2", "tree 5111 0 3", shot("255-configuration"),
                    "select 5110 0", nxt,
                    "page 253", shot("253-installation-information"), nxt,
                    "page 256 30", "sleep 300", shot("256-progress"),
                    "page 254 120", shot("254-finished"), "click 5053"], timeout=300))
                program = SETUP + "\\vorda.setup"
                check("menu", run_with_user(machine, screen, "", [
                    "page 268", shot("268-maintenance-menu"), "click 5098",
                    "page 257", shot("257-proxy-settings"), "click 2",
                    "page 268", "click 2", "box Question", shot("message-box"), "click 6"], program=program))
                check("error box and log viewer", run_with_user(machine, screen, "/repair", [
                    "page 271 60", shot("271-error"), "click 5112",
                    "page 272", shot("272-log-viewer"), "click 8",
                    "page 271", "click 1"], program=program))
                machine.write(SETUP + "\\summary.txt",
                              "Information about current update:\r\nTotal time: 0:42\r\n- Program: 4.8.1290\r\n")
                check("summary", run_with_user(machine, screen, "/showsummary", [
                    "page 265", shot("265-summary"), "click 8"], program=program))
                definitions = ("[servers]\r\ncount=1\r\n[server0]\r\nname=silent\r\n"
                               f"url=http://{servers.scripted.address}/silent\r\n").encode()
                machine.write(SETUP + "\\servers.def", sign_binary(definitions))
                check("small progress window", run_with_user(machine, screen, "/update /silent /progress", [
                    "page 263 30", "sleep 1500", shot("263-progress-small"), "click 2", "box Question",
                    "click 6"], program=program))
                convert(machine, out)
            finally:
                screen.close()
    print(f"screens: written to {out}")


if __name__ == "__main__":
    main()
