"""The servers the network tests talk to, each a real program started as the
calling user on a free loopback port, with its configuration, pid, log and
temporary files in one folder of the test's own:

- nginx serving a mirror folder,
- tinyproxy as an HTTP proxy with Basic authentication,
- dante-server (danted) as a SOCKS 4 proxy that grants connections to
  127.0.0.1 and refuses every other destination,
- the scripted server of scripted_server.py (HTTP and SOCKS 4 listeners, and
  an HTTP proxy that demands NTLM of the domain account below).

TestServers.start() starts them all; .stop() ends them; .environment() gives
the addresses as the VORDA_TEST_* variables that the C++ tests read (see
docs/test-servers.md). No privileged port, no system path, no system
configuration is used, so the same works as root and as any other user.
"""

import grp
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PROXY_USER = "vorda"
PROXY_PASSWORD = "pr0xy-Pa55"
# The domain account the NTLM proxy knows; tests give it to the emulated
# machine's domain (machine.ini [DomainAccounts]).
NTLM_USER = "VORDALAN\\ntlm-user"
NTLM_PASSWORD = "Ntlm-Pa55"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, timeout=15.0):
    """True once the port accepts connections; False when the process ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def find_program(name, *extra):
    for candidate in (shutil.which(name), *extra):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError(f"{name} is missing: run scripts/install-deps")


class Server:
    """One server process on a port picked at start."""

    name = "server"

    def __init__(self, folder: Path):
        self.folder = folder / self.name
        self.folder.mkdir(parents=True, exist_ok=True)
        self.process = None
        self.port = None

    def command(self, port):
        raise NotImplementedError

    def start(self):
        # Another program may take the port between the test and the start:
        # then the server ends at once and a new port is tried.
        for _ in range(8):
            port = free_port()
            log = open(self.folder / "output.log", "ab")
            self.process = subprocess.Popen(self.command(port), stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT,
                                            cwd=self.folder, start_new_session=True)
            log.close()
            if wait_for_port(port, self.process):
                self.port = port
                return self
            self.stop()
        raise RuntimeError(f"{self.name} did not start; see {self.folder}")

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"


class Nginx(Server):
    name = "nginx"

    def __init__(self, folder: Path, root: Path):
        super().__init__(folder)
        self.root = root
        self.root.mkdir(parents=True, exist_ok=True)

    def command(self, port):
        f = self.folder
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            (f / sub).mkdir(exist_ok=True)
        # A master started as root hands the work to an unprivileged user; it
        # must be the caller, who owns the mirror folder.
        user = ""
        if os.geteuid() == 0:
            user = f"user {pwd.getpwuid(0).pw_name} {grp.getgrgid(0).gr_name};"
        config = f"""{user}
worker_processes 1;
daemon off;
pid {f}/nginx.pid;
error_log {f}/error.log;
events {{ worker_connections 256; }}
http {{
  access_log {f}/access.log;
  client_body_temp_path {f}/body;
  proxy_temp_path {f}/proxy;
  fastcgi_temp_path {f}/fastcgi;
  uwsgi_temp_path {f}/uwsgi;
  scgi_temp_path {f}/scgi;
  types {{ }}
  default_type application/octet-stream;
  sendfile on;
  server {{
    listen 127.0.0.1:{port};
    root {self.root};
  }}
}}
"""
        (f / "nginx.conf").write_text(config)
        return [find_program("nginx", "/usr/sbin/nginx"), "-p", str(f), "-c", str(f / "nginx.conf"),
                "-e", str(f / "error.log")]


class Tinyproxy(Server):
    name = "tinyproxy"

    def command(self, port):
        f = self.folder
        config = f"""Port {port}
Listen 127.0.0.1
Timeout 60
LogFile "{f}/tinyproxy.log"
PidFile "{f}/tinyproxy.pid"
LogLevel Info
MaxClients 50
DisableViaHeader Yes
BasicAuth {PROXY_USER} {PROXY_PASSWORD}
"""
        (f / "tinyproxy.conf").write_text(config)
        return [find_program("tinyproxy", "/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"), "-d", "-c",
                str(f / "tinyproxy.conf")]


class Dante(Server):
    name = "dante"

    def command(self, port):
        f = self.folder
        config = f"""logoutput: {f}/danted.log
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
clientmethod: none
socksmethod: none
client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks pass {{ from: 127.0.0.0/8 to: 127.0.0.1/32 command: connect }}
socks block {{ from: 0.0.0.0/0 to: 0.0.0.0/0 }}
"""
        (f / "danted.conf").write_text(config)
        return [find_program("danted", "/usr/sbin/danted"), "-f", str(f / "danted.conf"), "-p",
                str(f / "danted.pid"), "-N", "1"]


class Scripted(Server):
    name = "scripted"

    def __init__(self, folder: Path, files_root: Path = None):
        super().__init__(folder)
        self.files_root = files_root

    def start(self):
        ready = self.folder / "ports.json"
        if ready.exists():
            ready.unlink()
        log = open(self.folder / "output.log", "ab")
        command = [sys.executable, str(HERE / "scripted_server.py"), "--ready", str(ready),
                   "--ntlm-account", f"{NTLM_USER}:{NTLM_PASSWORD}"]
        if self.files_root is not None:
            command += ["--files", str(self.files_root)]
        self.process = subprocess.Popen(command,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        log.close()
        deadline = time.monotonic() + 15
        while not ready.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"the scripted server did not start; see {self.folder}")
            time.sleep(0.05)
        ports = json.loads(ready.read_text())
        self.port, self.socks_port, self.ntlm_port = ports["http"], ports["socks"], ports["ntlm"]
        return self

    @property
    def socks_address(self):
        return f"127.0.0.1:{self.socks_port}"

    @property
    def ntlm_address(self):
        return f"127.0.0.1:{self.ntlm_port}"

    def files_url(self, tag, faults, folder):
        """The URL of a folder below the mirror root, served with faults
        ({file name: fault}, see /files/ in scripted_server.py); the tag
        counts the faults limited to the first requests."""
        listed = ",".join(f"{name}={fault}" for name, fault in faults.items()) or "-"
        return f"http://{self.address}/files/{tag}/{listed}/{folder}"


class TestServers:
    """All four servers in one folder."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.mirror_root = self.folder / "mirror"
        self.nginx = Nginx(self.folder, self.mirror_root)
        self.tinyproxy = Tinyproxy(self.folder)
        self.dante = Dante(self.folder)
        # The scripted server serves the mirror folder too, with faults.
        self.scripted = Scripted(self.folder, self.mirror_root)
        self.proxy_user = PROXY_USER
        self.proxy_password = PROXY_PASSWORD
        self.ntlm_user = NTLM_USER
        self.ntlm_password = NTLM_PASSWORD

    def start(self):
        try:
            for server in (self.scripted, self.nginx, self.tinyproxy, self.dante):
                server.start()
        except Exception:
            self.stop()
            raise
        return self

    def stop(self):
        for server in (self.dante, self.tinyproxy, self.nginx, self.scripted):
            server.stop()

    def environment(self):
        return {
            "VORDA_TEST_NGINX": self.nginx.address,
            "VORDA_TEST_NGINX_ROOT": str(self.mirror_root),
            "VORDA_TEST_TINYPROXY": self.tinyproxy.address,
            "VORDA_TEST_PROXY_USER": self.proxy_user,
            "VORDA_TEST_PROXY_PASSWORD": self.proxy_password,
            "VORDA_TEST_DANTE": self.dante.address,
            "VORDA_TEST_SCRIPTED": self.scripted.address,
            "VORDA_TEST_SCRIPTED_SOCKS": self.scripted.socks_address,
            "VORDA_TEST_NTLM_PROXY": self.scripted.ntlm_address,
            "VORDA_TEST_NTLM_USER": self.ntlm_user,
            "VORDA_TEST_NTLM_PASSWORD": self.ntlm_password,
        }

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

