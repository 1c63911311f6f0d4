"""The maker's side for the scenario tests: signatures made with the
development private key, independently of the program's own code."""

import hashlib
import secrets
import struct
import zlib
from pathlib import Path

KEY_FILE = Path(__file__).resolve().parents[2] / "keys" / "dev.key"


def load_key(path=KEY_FILE):
    values = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            name, _, value = line.partition("=")
            values[name.strip()] = int(value.strip(), 16)
    return values


def dsa_sign_digest(digest: bytes, key=None) -> bytes:
    """FIPS 186 DSA with the 16-byte MD5 digest as H: r then s, 20 bytes each."""
    key = key or load_key()
    p, q, g, x = key["p"], key["q"], key["g"], key["x"]
    h = int.from_bytes(digest, "big")
    while True:
        k = secrets.randbelow(q - 1) + 1
        r = pow(g, k, p) % q
        s = (pow(k, -1, q) * (h + x * r)) % q
        if r and s:
            return r.to_bytes(20, "big") + s.to_bytes(20, "big")


def push_request(name: str, version: int, padding: str = "") -> str:
    """"<name>-<version>...-<signature>": the signature covers all before its "-"."""
    body = f"{name}-{version:x}{padding}"
    signature = dsa_sign_digest(hashlib.md5(body.encode()).digest())
    return body + "-" + signature.hex().upper()


def sign_binary(data: bytes) -> bytes:
    """The file with a binary signature block over all of it."""
    return data + dsa_sign_digest(hashlib.md5(data).digest()) + b"MRKSignd"


def full_package(content: bytes) -> bytes:
    """A signed full package: the header, the zlib stream, the block."""
    packed = zlib.compress(content, 9)
    return sign_binary(b"MRKsetupFPkgFile" + struct.pack("<II", len(content), len(packed)) + packed)
