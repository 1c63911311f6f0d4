"""A small scriptable server for what real servers will not do on demand.

It listens on three free loopback ports: one speaks HTTP/1.0, one the SOCKS 4
proxy protocol, and one is an HTTP proxy that demands NTLM (below). The first path segment of an HTTP request picks a
behaviour (see BEHAVIOURS below and docs/test-servers.md); the request line
may be in origin form ("/status/404") or in the absolute form a client sends
to a proxy ("http://host:port/status/404"), so the same behaviours answer
direct requests, requests through the SOCKS listener and requests that treat
this server as an HTTP proxy.

Every request is recorded as the raw bytes received (head and body);
"GET /__recorded__/<text>" returns the latest one whose request line contains
<text>, "GET /__socks__/<port>" the latest SOCKS request to that destination
port. Tests read them back to check the exact bytes a client sent.

Adding a behaviour: write `async def name(exchange)` and decorate it with
`@behaviour("name")`; `exchange` has the parsed request and helpers to answer.

The NTLM proxy offers only NTLM and checks the handshake's shape: the
negotiation (type 1) and the answer (type 3) on one kept connection, the
answer to the challenge (type 2) it sent there, for the one domain account it
knows (--ntlm-account). The answer's NT response is HMAC-MD5 of the challenge
keyed with the password: a stand-in for NTLM's crypto that the emulated
machine's library computes too. An accepted request is forwarded to its
destination and the answer relayed. "GET /__ntlm__/<text>" on the HTTP
listener lists what the proxy saw of the requests whose target contains
<text>, one step a line ("plain", "negotiate", "authenticate DOMAIN\\user ok"
or "... refused", "no challenge", "bad message").

Run: scripted_server.py --ready FILE [--files FOLDER] [--ntlm-account
DOMAIN\\USER:PASSWORD]  (writes {"http": port, "socks": port, "ntlm": port} to
FILE once the listeners accept connections, then serves until SIGTERM;
FOLDER is what /files/ and "/faults" serve).
"""

import argparse
import asyncio
import base64
import hmac
import json
import os
import signal
import socket
import struct
import sys

BEHAVIOURS = {}
HEADER_LIMIT = 65536


def behaviour(name):
    def register(function):
        BEHAVIOURS[name] = function
        return function
    return register


def body_bytes(size):
    """The deterministic body of `size` bytes that tests compare with."""
    pattern = b"0123456789abcdefghijklmnopqrstuvwxyz\n"
    return (pattern * (size // len(pattern) + 1))[:size]


class State:
    def __init__(self, files_root=None, ntlm_account=None):
        self.files_root = files_root  # the folder /files/ and "/faults" serve
        self.ntlm_account = ntlm_account  # (domain, user, password) the NTLM proxy knows
        self.ntlm = []           # (target, step) the NTLM proxy saw, oldest first
        self.recorded = []       # raw requests, oldest first
        self.socks = {}          # destination port -> raw SOCKS request
        self.counts = {}         # behaviour tag -> requests seen


class Exchange:
    """One HTTP request and the means to answer it."""

    def __init__(self, state, reader, writer, raw, method, target, headers, body):
        self.state = state
        self.reader = reader
        self.writer = writer
        self.raw = raw
        self.method = method
        self.target = target
        self.headers = headers   # lower-case names
        self.body = body
        path = target
        if path.startswith("http://"):
            slash = path.find("/", 7)
            path = path[slash:] if slash >= 0 else "/"
        self.path = path
        self.segments = [s for s in path.split("/") if s]

    def arg(self, index, default=None):
        """Path segment `index` after the behaviour's name."""
        return self.segments[index + 1] if len(self.segments) > index + 1 else default

    def int_arg(self, index, default=0):
        value = self.arg(index)
        return int(value) if value is not None else default

    async def send(self, data):
        self.writer.write(data)
        await self.writer.drain()

    async def answer(self, status, body=b"", headers=None, length=True, reason="Test"):
        head = f"HTTP/1.0 {status} {reason}\r\n"
        for name, value in (headers or {}).items():
            head += f"{name}: {value}\r\n"
        if length:
            head += f"Content-Length: {len(body)}\r\n"
        head += "\r\n"
        await self.send(head.encode() + body)

    def reset(self):
        """Ends the connection with a reset instead of an orderly close."""
        sock = self.writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.writer.transport.abort()


# --- behaviours ---------------------------------------------------------------

@behaviour("ok")
async def ok(exchange):
    """/ok/<size>[/...]: 200 with a Content-Length and the test body."""
    await exchange.answer(200, body_bytes(exchange.int_arg(0, 16)))


@behaviour("split")
async def split(exchange):
    """/split/<piece>/<size>: the response in writes of <piece> bytes."""
    piece = max(1, exchange.int_arg(0, 1))
    body = body_bytes(exchange.int_arg(1, 64))
    data = (f"HTTP/1.0 200 OK\r\nServer: scripted\r\nContent-Length: {len(body)}\r\n"
            f"X-Padding: {'p' * 40}\r\n\r\n").encode() + body
    for start in range(0, len(data), piece):
        await exchange.send(data[start:start + piece])
        await asyncio.sleep(0.001)


@behaviour("bigheader")
async def bigheader(exchange):
    """/bigheader/<size>: a header of <size> bytes (default 9000) that never
    ends with its empty line, then the connection stays open a moment."""
    size = exchange.int_arg(0, 9000)
    head = b"HTTP/1.0 200 OK\r\n"
    while len(head) < size:
        head += b"X-Filler: " + b"f" * 60 + b"\r\n"
    await exchange.send(head[:size])
    await asyncio.sleep(0.5)


@behaviour("nolength")
async def nolength(exchange):
    """/nolength/<size>: 200 without a Content-Length; the close ends the body."""
    await exchange.answer(200, body_bytes(exchange.int_arg(0, 1000)), length=False)


@behaviour("short")
async def short(exchange):
    """/short/<declared>/<sent>: a Content-Length of <declared>, <sent> bytes, close."""
    declared, sent = exchange.int_arg(0, 1000), exchange.int_arg(1, 10)
    await exchange.send(f"HTTP/1.0 200 OK\r\nContent-Length: {declared}\r\n\r\n".encode()
                        + body_bytes(sent))


@behaviour("drop")
async def drop(exchange):
    """/drop/<tag>/<size>/<times>: the first <times> (default 1) requests of a tag
    get half the body and a reset; the later ones the whole body."""
    tag, size, times = exchange.arg(0, ""), exchange.int_arg(1, 4096), exchange.int_arg(2, 1)
    seen = exchange.state.counts.get(tag, 0)
    exchange.state.counts[tag] = seen + 1
    body = body_bytes(size)
    head = f"HTTP/1.0 200 OK\r\nContent-Length: {size}\r\n\r\n".encode()
    if seen < times:
        await exchange.send(head + body[:size // 2])
        await asyncio.sleep(0.05)
        exchange.reset()
        return
    await exchange.send(head + body)


@behaviour("silent")
async def silent(exchange):
    """/silent[/...]: accepts, reads the request and never answers."""
    await never_answer(exchange)


async def never_answer(exchange):
    try:
        await exchange.reader.read()
    except ConnectionError:
        pass


@behaviour("trickle")
async def trickle(exchange):
    """/trickle/<size>/<step>/<interval_ms>[/<delay_ms>]: waits <delay_ms>,
    then 200 with a Content-Length of <size> at once and the body in pieces of
    <step> bytes, one every <interval_ms>."""
    size, step = exchange.int_arg(0, 100), max(1, exchange.int_arg(1, 1))
    interval, delay = exchange.int_arg(2, 1000) / 1000, exchange.int_arg(3, 0) / 1000
    await trickle_body(exchange, body_bytes(size), step, interval, delay)


async def trickle_body(exchange, body, step, interval, delay=0):
    await asyncio.sleep(delay)
    await exchange.send(f"HTTP/1.0 200 OK\r\nContent-Length: {len(body)}\r\n\r\n".encode())
    for start in range(0, len(body), step):
        await asyncio.sleep(interval)
        await exchange.send(body[start:start + step])


@behaviour("files")
async def files(exchange):
    """/files/<tag>/<faults>/<path>: the file <path> below the folder given
    with --files (the mirrors nginx serves), with faults: <faults> is "-" or
    a comma-separated list of <file name>=<fault>[~<times>], where <fault> is
    an HTTP status, "silent" or "trickle" (a byte a second), and <times>
    limits it to the first requests of that name under the tag."""
    tag, faults = exchange.arg(0, ""), exchange.arg(1, "-")
    parts = exchange.segments[3:]
    name = parts[-1] if parts else ""
    for item in ([] if faults == "-" else faults.split(",")):
        target, _, fault = item.partition("=")
        if target != name:
            continue
        fault, _, times = fault.partition("~")
        key = f"files/{tag}/{name}"
        seen = exchange.state.counts.get(key, 0)
        exchange.state.counts[key] = seen + 1
        if times and seen >= int(times):
            break
        if fault == "silent":
            await never_answer(exchange)
        elif fault == "trickle":
            await trickle_body(exchange, body_bytes(1000), 1, 1.0)
        else:
            code = int(fault)
            await exchange.answer(code, f"status {code}\n".encode())
        return
    root = exchange.state.files_root
    path = os.path.realpath(os.path.join(root or "/nonexistent", *parts))
    if not root or ".." in parts or not path.startswith(os.path.realpath(root) + os.sep) \
            or not os.path.isfile(path):
        await exchange.answer(404, b"no such file\n")
        return
    with open(path, "rb") as f:
        await exchange.answer(200, f.read())


@behaviour("close")
async def close(exchange):
    """/close: reads the request and closes without a word."""


@behaviour("status")
async def status(exchange):
    """/status/<code>: that status with a small body (none for 204)."""
    code = exchange.int_arg(0, 200)
    await exchange.answer(code, b"" if code == 204 else f"status {code}\n".encode())


@behaviour("submit")
async def submit(exchange):
    """/submit/<tag>/<ask>/<post>[?query]: a submit server. The question (a
    GET) is answered <ask>, an upload (a POST) <post>; the query is the
    client's. A <post> of "204after<n>" answers 500 to the first <n> uploads
    of the tag and 204 from then on."""
    segments = [s for s in exchange.path.split("?", 1)[0].split("/") if s]
    tag = segments[1] if len(segments) > 1 else ""
    ask = segments[2] if len(segments) > 2 else "204"
    post = segments[3] if len(segments) > 3 else "204"
    if exchange.method == "POST":
        code = post
        if post.startswith("204after"):
            seen = exchange.state.counts.get(tag, 0)
            exchange.state.counts[tag] = seen + 1
            code = "500" if seen < int(post[len("204after"):]) else "204"
    else:
        code = ask
    status = int(code)
    await exchange.answer(status, b"" if status == 204 else f"status {status}\n".encode())


@behaviour("proxyauth")
async def proxyauth(exchange):
    """/proxyauth/<scheme>[/...]: a 407 offering <scheme> ("basic", "ntlm",
    "both") unless the request carries Proxy-Authorization; then 200 with the
    test body of 32 bytes."""
    if "proxy-authorization" in exchange.headers:
        await exchange.answer(200, body_bytes(32))
        return
    scheme = exchange.arg(0, "basic")
    offers = {"basic": ['Basic realm="scripted"'], "ntlm": ["NTLM"],
              "both": ["NTLM", 'Basic realm="scripted"']}[scheme]
    head = "HTTP/1.0 407 Proxy Authentication Required\r\n"
    for offer in offers:
        head += f"Proxy-Authenticate: {offer}\r\n"
    head += "Content-Length: 0\r\n\r\n"
    await exchange.send(head.encode())


@behaviour("faults")
async def faults(exchange):
    """/faults/<tag>/<rules>/<path>: the file at <path> below the files folder
    (--files), served with the faults of <rules>, comma-separated ("-" for
    none); counts are per tag and path:
      drop<n>        the first n requests get half the file and a reset
      <code>x<n>     the first n requests get that status (503x2)
      down=<name>    every request for that file name gets 503
      tamper=<name>  that file with one byte changed, every time
      stall=<name>   half of that file, then the connection stays silent (30 s)
    A file that is not there gets 404."""
    tag, rules = exchange.arg(0, ""), exchange.arg(1, "-")
    relative = "/".join(exchange.segments[3:])
    root = exchange.state.files_root
    path = os.path.realpath(os.path.join(root or "/nonexistent", relative))
    if not root or not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
        await exchange.answer(404, b"no such file\n")
        return
    with open(path, "rb") as f:
        body = f.read()
    name = os.path.basename(path)
    key = (tag, relative)
    seen = exchange.state.counts.get(key, 0)
    exchange.state.counts[key] = seen + 1
    for rule in rules.split(","):
        if rule in ("", "-"):
            continue
        what, _, value = rule.partition("=")
        if what == "down" and value == name:
            await exchange.answer(503, b"down\n")
            return
        if what == "tamper" and value == name:
            middle = len(body) // 2
            body = body[:middle] + bytes([body[middle] ^ 0x55]) + body[middle + 1:]
        if what == "stall" and value == name:
            await exchange.send(f"HTTP/1.0 200 OK\r\nContent-Length: {len(body)}\r\n\r\n".encode()
                                + body[:len(body) // 2])
            await asyncio.sleep(30)
            return
        if what.startswith("drop") and seen < int(what[4:] or 1):
            await exchange.send(f"HTTP/1.0 200 OK\r\nContent-Length: {len(body)}\r\n\r\n".encode()
                                + body[:len(body) // 2])
            await asyncio.sleep(0.05)
            exchange.reset()
            return
        code, _, times = what.partition("x")
        if times and code.isdigit() and seen < int(times):
            await exchange.answer(int(code), f"status {code}\n".encode())
            return
    await exchange.answer(200, body)


@behaviour("__recorded__")
async def recorded(exchange):
    wanted = exchange.path[len("/__recorded__/"):]
    for raw in reversed(exchange.state.recorded[:-1]):
        line = raw.split(b"\r\n", 1)[0].decode("latin-1")
        # A test's own earlier questions hold the text they ask for.
        if " /__recorded__/" in line:
            continue
        if wanted in line:
            await exchange.answer(200, raw)
            return
    await exchange.answer(404, b"nothing recorded\n")


@behaviour("__ntlm__")
async def ntlm_recorded(exchange):
    wanted = exchange.path[len("/__ntlm__/"):]
    steps = [step for target, step in exchange.state.ntlm if wanted in target]
    await exchange.answer(200, "".join(step + "\n" for step in steps).encode())


@behaviour("__socks__")
async def socks_recorded(exchange):
    raw = exchange.state.socks.get(exchange.int_arg(0, -1))
    await exchange.answer(200, raw) if raw is not None else await exchange.answer(404)


# --- the HTTP side ------------------------------------------------------------

async def read_request(reader):
    """The raw head and body of one request, or None when the client sent none."""
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = await reader.read(4096)
        if not chunk:
            return None
        head += chunk
        if len(head) > HEADER_LIMIT:
            return None
    head, _, rest = head.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) < 2:
        return None
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    while len(rest) < length:
        chunk = await reader.read(length - len(rest))
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest, parts[0], parts[1], headers, rest


async def serve_http(state, reader, writer):
    try:
        request = await read_request(reader)
        if request is None:
            return
        raw, method, target, headers, body = request
        state.recorded.append(raw)
        del state.recorded[:-1000]
        exchange = Exchange(state, reader, writer, raw, method, target, headers, body)
        handler = BEHAVIOURS.get(exchange.segments[0] if exchange.segments else "")
        if handler is None:
            await exchange.answer(404, b"no such behaviour\n")
        else:
            await handler(exchange)
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        if not writer.transport.is_closing():
            writer.close()


# --- the SOCKS 4 side -----------------------------------------------------------
# The reply depends on the destination port: 91, 92 or 93 refuse with that
# code, 94 sends three bytes of a reply and closes, 95 closes at once; any other
# port is granted and the connection goes on as an HTTP request to this server.

async def serve_socks(state, reader, writer):
    try:
        head = await reader.readexactly(8)
        user = await reader.readuntil(b"\0")
        port = struct.unpack(">H", head[2:4])[0]
        state.socks[port] = head + user
        if port in (91, 92, 93):
            writer.write(bytes([0, port]) + head[2:8])
            await writer.drain()
        elif port == 94:
            writer.write(bytes([0, 90, 0]))
            await writer.drain()
        elif port == 95:
            pass
        else:
            writer.write(bytes([0, 90]) + head[2:8])
            await writer.drain()
            await serve_http(state, reader, writer)
            return
    except (ConnectionError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
        pass
    if not writer.transport.is_closing():
        writer.close()


# --- the NTLM proxy ---------------------------------------------------------------

NTLM_SIGNATURE = b"NTLMSSP\0"


def ntlm_buffer(message, offset):
    length, _, start = struct.unpack_from("<HHI", message, offset)
    return message[start:start + length]


def ntlm_challenge_message(challenge):
    """Type 2: no target name, the flags of an OEM NTLM answer, the challenge."""
    return (NTLM_SIGNATURE + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48)
            + struct.pack("<I", 0x00008206) + challenge + b"\0" * 8 + struct.pack("<HHI", 0, 0, 48))


async def ntlm_demand(writer, token=None, close=False):
    offer = "NTLM" + (" " + base64.b64encode(token).decode() if token else "")
    writer.write(("HTTP/1.1 407 Proxy Authentication Required\r\n"
                  f"Proxy-Authenticate: {offer}\r\nContent-Length: 0\r\n"
                  f"Proxy-Connection: {'close' if close else 'Keep-Alive'}\r\n\r\n").encode())
    await writer.drain()


async def ntlm_forward(method, target, headers, body, writer):
    """The accepted request to its destination, the answer back as it comes."""
    rest = target[len("http://"):] if target.startswith("http://") else target
    slash = rest.find("/")
    host_port, path = (rest, "/") if slash < 0 else (rest[:slash], rest[slash:])
    host, _, port = host_port.partition(":")
    upstream_reader, upstream_writer = await asyncio.open_connection(host, int(port or 80))
    head = f"{method} {path} HTTP/1.0\r\n"
    for name, value in headers.items():
        if not name.startswith("proxy-") and name != "connection":
            head += f"{name}: {value}\r\n"
    upstream_writer.write(head.encode("latin-1") + b"\r\n" + body)
    await upstream_writer.drain()
    while True:
        chunk = await upstream_reader.read(65536)
        if not chunk:
            break
        writer.write(chunk)
        await writer.drain()
    upstream_writer.close()


def keeps_connection(raw, headers):
    """Whether the client asked to keep the connection: HTTP/1.1 unless it
    says close, HTTP/1.0 only when it says keep-alive."""
    wanted = (headers.get("proxy-connection", "") + " " + headers.get("connection", "")).lower()
    if raw.split(b"\r\n", 1)[0].endswith(b"HTTP/1.1"):
        return "close" not in wanted
    return "keep-alive" in wanted


async def serve_ntlm_proxy(state, reader, writer):
    challenge = None
    try:
        while True:
            request = await read_request(reader)
            if request is None:
                break
            raw, method, target, headers, body = request
            state.recorded.append(raw)
            kept = keeps_connection(raw, headers)
            auth = headers.get("proxy-authorization", "")
            if not auth.lower().startswith("ntlm "):
                state.ntlm.append((target, "plain"))
                challenge = None
                await ntlm_demand(writer, close=not kept)
                if not kept:
                    break
                continue
            message = base64.b64decode(auth[5:] + "==")
            kind = struct.unpack_from("<I", message, 8)[0] if len(message) >= 12 else 0
            if not message.startswith(NTLM_SIGNATURE) or kind not in (1, 3):
                state.ntlm.append((target, "bad message"))
                await ntlm_demand(writer, close=True)
                break
            if kind == 1:
                state.ntlm.append((target, "negotiate"))
                challenge = os.urandom(8)
                await ntlm_demand(writer, ntlm_challenge_message(challenge), close=not kept)
                if not kept:
                    break
                continue
            if challenge is None:
                # An answer to no challenge of this connection.
                state.ntlm.append((target, "no challenge"))
                await ntlm_demand(writer, close=True)
                break
            nt = ntlm_buffer(message, 20)
            domain = ntlm_buffer(message, 28).decode("latin-1")
            user = ntlm_buffer(message, 36).decode("latin-1")
            known = state.ntlm_account
            accepted = bool(known) and domain.lower() == known[0].lower() \
                and user.lower() == known[1].lower() \
                and hmac.compare_digest(nt, hmac.new(known[2].encode("latin-1"), challenge,
                                                     "md5").digest())
            state.ntlm.append((target, f"authenticate {domain}\\{user} "
                                       f"{'ok' if accepted else 'refused'}"))
            challenge = None
            if not accepted:
                await ntlm_demand(writer, close=True)
                break
            await ntlm_forward(method, target, headers, body, writer)
            break
    except (ConnectionError, asyncio.IncompleteReadError, OSError, struct.error):
        pass
    finally:
        if not writer.transport.is_closing():
            writer.close()


async def main(ready_file, files_root, ntlm_account):
    state = State(files_root, ntlm_account)
    http = await asyncio.start_server(lambda r, w: serve_http(state, r, w), "127.0.0.1", 0)
    socks = await asyncio.start_server(lambda r, w: serve_socks(state, r, w), "127.0.0.1", 0)
    ntlm = await asyncio.start_server(lambda r, w: serve_ntlm_proxy(state, r, w), "127.0.0.1", 0)
    ports = {"http": http.sockets[0].getsockname()[1], "socks": socks.sockets[0].getsockname()[1],
             "ntlm": ntlm.sockets[0].getsockname()[1]}
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    temporary = ready_file + ".part"
    with open(temporary, "w") as f:
        json.dump(ports, f)
    os.replace(temporary, ready_file)
    async with http, socks, ntlm:
        await stop.wait()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--files", help="the folder that /files/ and the /faults behaviour serve")
    parser.add_argument("--ntlm-account", help="DOMAIN\\USER:PASSWORD the NTLM proxy knows")
    args = parser.parse_args()
    account = None
    if args.ntlm_account:
        name, _, password = args.ntlm_account.partition(":")
        domain, _, user = name.partition("\\")
        account = (domain, user, password)
    try:
        asyncio.run(main(args.ready, args.files, account))
    except KeyboardInterrupt:
        sys.exit(0)
