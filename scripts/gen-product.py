#!/usr/bin/env python3
"""The product definition (product/*.txt) turned into what setup builds in:

    gen-product.py DIR VERSION --tables OUT.cpp [--program NAME=PATH ...]
                                                    the package list, the component
                                                    table, the file table, the index lists
                                                    (the programs of contents.txt from the
                                                    files named), the configuration tables
                                                    (languages, defaults, addresses, shell
                                                    extension)
    gen-product.py DIR VERSION --build-info OUT.h   SETUP_BUILD and the edition code
    gen-product.py DIR VERSION --check              the consistency check alone
    gen-product.py DIR VERSION --windows OUT.cpp    what the product registers in Windows
                                                    (windows.txt): services, drivers, file
                                                    types, script engines, single values

VERSION is the product version the setup program is built for. The sizes,
digests, offsets, times and file versions of the file table are those of the
files that `vpumake product-files VERSION` writes: both make the contents
with the same rule (file_content below and tools/vpumake/product_content.cpp).

A row that does not fit ends the run with "FILE:LINE: what is wrong"."""

import hashlib
import struct
import os
import re
import shlex
import sys

PACKAGE_COUNT = 77
COMPONENT_COUNT = 84
FILE_COUNT = 1054

PART_TYPES = {"program": 0, "vps": 1, "news": 2, "setup": 3, "npd": 4}
PART_PREFIXES = {"program": "prg_", "vps": "vps", "news": "news", "setup": "setup"}
# Rows of the package list whose part (and for some, name) the program relies on.
FIXED_ROWS = {0: ("setup", None), 1: ("setup", None), 72: ("vps", "vps"), 73: ("vps", "vpsm"),
              74: ("news", "news405"), 75: ("news", "news409"), 76: ("-", None)}
LANGUAGES = {1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1035, 1036, 1038, 1040, 1041,
             1042, 1043, 1044, 1045, 1046, 1048, 1049, 1050, 1051, 1053, 1055, 1060, 1071, 1086,
             2052, 2070, 2074, 3082}
COMPONENT_FLAGS = {"TYPICAL": 0x04, "MINIMAL": 0x08, "CUSTOM": 0x10, "W9X": 0x10000,
                   "NT": 0x20000, "XP": 0x40000, "WKS": 0x800000, "SRV": 0x1000000,
                   "NOSAVE": 0x10000000}
DEFAULT_WAYS_INSTALL = {"-": "kNone", "always": "kAlways", "absent": "kAbsent", "default": "kDefault"}
DEFAULT_WAYS_UPDATE = {"-": "kNone", "always": "kAlways", "absent": "kAbsent", "splash": "kSplash"}
ADDRESS_NAMES = ["web-czech", "web-international", "forum-czech", "forum-international",
                 "support-czech", "support-international", "samples", "update-link"]
CHANGE_GROWTH = 64   # bytes a file grows with each change
BLOCK_SIZE = 1024    # the unit in which a change rewrites a file
ALPHABET = b" etaoinshrdlucmf"
PAIRS = [bytes([ALPHABET[b & 15], ALPHABET[b >> 4]]) for b in range(256)]


class DefinitionError(Exception):
    pass


class Row:
    def __init__(self, path, line, fields):
        self.path, self.line, self.fields = path, line, fields

    def fail(self, message):
        raise DefinitionError(f"{self.path}:{self.line}: {message}")


def read_rows(folder, name, columns):
    """The rows of one file: blank lines and '#' comments dropped, fields split
    at white space; each row must have `columns` fields."""
    path = os.path.join(folder, name)
    rows = []
    try:
        with open(path, encoding="ascii") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise DefinitionError(f"{path}: cannot read ({e.strerror})")
    except UnicodeDecodeError:
        raise DefinitionError(f"{path}: not ASCII text")
    for number, text in enumerate(lines, 1):
        text = text.split("#", 1)[0].strip() if not text.lstrip().startswith("#") else ""
        if not text:
            continue
        row = Row(path, number, text.split())
        if len(row.fields) != columns:
            row.fail(f"{len(row.fields)} fields, expected {columns}")
        rows.append(row)
    return rows


def number(row, text, what, low=0, high=0xFFFFFFFF):
    try:
        value = int(text, 0)
    except ValueError:
        row.fail(f"{what} '{text}' is not a number")
    if not low <= value <= high:
        row.fail(f"{what} {value} is out of range {low}..{high}")
    return value


def name_list(text):
    return [] if text == "-" else text.split(",")


class Definition:
    def __init__(self, folder):
        self.folder = folder
        self.read_product()
        self.read_versions()
        self.read_packages()
        self.read_components()
        self.read_files()
        self.read_contents()
        self.read_servers()
        self.read_addfiles()
        self.read_languages()
        self.read_addresses()
        self.read_defaults()
        self.read_shell()

    def read_product(self):
        self.edition = None
        self.part_names = {}
        path = os.path.join(self.folder, "product.txt")
        for row in self._product_rows():
            if row.fields[0] == "edition" and len(row.fields) == 2:
                if not re.fullmatch(r"[a-z0-9_]+", row.fields[1]):
                    row.fail(f"edition code '{row.fields[1]}' must be lower-case letters, digits, '_'")
                self.edition = row.fields[1]
            elif row.fields[0] == "part" and len(row.fields) == 3:
                kind, name = row.fields[1], row.fields[2]
                if kind not in PART_PREFIXES:
                    row.fail(f"unknown part type '{kind}'")
                if kind in self.part_names:
                    row.fail(f"part '{kind}' named twice")
                if not name.lower().startswith(PART_PREFIXES[kind]) or "-" in name:
                    row.fail(f"part name '{name}' must begin with '{PART_PREFIXES[kind]}' and have no '-'")
                self.part_names[kind] = name
            else:
                row.fail("expected 'edition CODE' or 'part TYPE NAME'")
        if not self.edition:
            raise DefinitionError(f"{path}: no edition")
        for kind in PART_PREFIXES:
            if kind not in self.part_names:
                raise DefinitionError(f"{path}: no name for the part '{kind}'")

    def _product_rows(self):
        path = os.path.join(self.folder, "product.txt")
        try:
            with open(path, encoding="ascii") as f:
                lines = f.read().splitlines()
        except OSError as e:
            raise DefinitionError(f"{path}: cannot read ({e.strerror})")
        for number_, text in enumerate(lines, 1):
            text = text.split("#", 1)[0].strip()
            if text:
                yield Row(path, number_, text.split())

    def read_versions(self):
        self.versions = []
        for row in read_rows(self.folder, "versions.txt", 7):
            f = row.fields
            v = {"row": row, "version": number(row, f[0], "version", 1, 1000),
                 "setup": number(row, f[1], "setup build", 1, 0x7FFFFFFF),
                 "program": number(row, f[2], "program version", 1, 0x7FFFFFFF),
                 "vps": number(row, f[3], "vps version"), "vpsbase": number(row, f[4], "vps base version"),
                 "news": number(row, f[5], "news version"), "time": number(row, f[6], "time", 1)}
            if v["version"] != len(self.versions) + 1:
                row.fail(f"version {v['version']} out of order: versions run 1, 2, ... without gaps")
            if self.versions:
                last = self.versions[-1]
                for key in ("setup", "program", "vps", "time"):
                    if v[key] <= last[key]:
                        row.fail(f"{key} {v[key]:#x} is not above that of version {last['version']}")
                for key in ("vpsbase", "news"):
                    if v[key] < last[key]:
                        row.fail(f"{key} {v[key]:#x} is below that of version {last['version']}")
            self.versions.append(v)
        if not self.versions:
            raise DefinitionError(f"{os.path.join(self.folder, 'versions.txt')}: no version")

    def read_packages(self):
        self.packages = []
        names = {}
        for row in read_rows(self.folder, "packages.txt", 3):
            index = number(row, row.fields[0], "row", 0, PACKAGE_COUNT - 1)
            name, part = row.fields[1], row.fields[2]
            if index != len(self.packages):
                row.fail(f"row {index} out of order, expected {len(self.packages)}")
            if not re.fullmatch(r"[A-Za-z0-9_]+", name):
                row.fail(f"package name '{name}': letters, digits and '_' only")
            if name.lower() in names:
                row.fail(f"package '{name}' already in row {names[name.lower()]}")
            # "-": a row of the list that no part of this edition has.
            if part != "-" and part not in PART_TYPES:
                row.fail(f"unknown part '{part}'")
            fixed = FIXED_ROWS.get(index, ("program", None))
            if part != fixed[0] or (fixed[1] and name != fixed[1]):
                want = (f"'{fixed[1]}' of part '{fixed[0]}'" if fixed[1]
                        else "of no part ('-')" if fixed[0] == "-" else f"of part '{fixed[0]}'")
                row.fail(f"row {index} must be a package {want}")
            names[name.lower()] = index
            self.packages.append({"row": row, "name": name, "part": part, "files": []})
        if len(self.packages) != PACKAGE_COUNT:
            raise DefinitionError(f"{os.path.join(self.folder, 'packages.txt')}: "
                                  f"{len(self.packages)} rows, expected {PACKAGE_COUNT}")
        self.package_index = names

    def read_components(self):
        self.components = []
        names = {}
        for row in read_rows(self.folder, "components.txt", 6):
            index = number(row, row.fields[0], "row", 0, COMPONENT_COUNT - 1)
            name = row.fields[1]
            if index != len(self.components):
                row.fail(f"row {index} out of order, expected {len(self.components)}")
            if name.lower() in names:
                row.fail(f"component '{name}' already in row {names[name.lower()]}")
            language = number(row, row.fields[2], "language", 0, 0xFFFF)
            if language and language not in LANGUAGES:
                row.fail(f"language {language} is not one setup has texts in")
            flags = 0
            for piece in row.fields[5].split("|"):
                if piece in COMPONENT_FLAGS:
                    flags |= COMPONENT_FLAGS[piece]
                elif piece.lower().startswith("0x"):
                    flags |= number(row, piece, "flag")
                else:
                    row.fail(f"unknown flag '{piece}'")
            names[name.lower()] = index
            self.components.append({"row": row, "name": name, "language": language, "flags": flags,
                                    "requires": name_list(row.fields[3]),
                                    "conflicts": name_list(row.fields[4]), "files": []})
        if len(self.components) != COMPONENT_COUNT:
            raise DefinitionError(f"{os.path.join(self.folder, 'components.txt')}: "
                                  f"{len(self.components)} rows, expected {COMPONENT_COUNT}")
        for c in self.components:
            for key in ("requires", "conflicts"):
                resolved = []
                for other in c[key]:
                    if other.lower() not in names:
                        c["row"].fail(f"{key} names the unknown component '{other}'")
                    if names[other.lower()] == names[c["name"].lower()]:
                        c["row"].fail(f"{key} names the component itself")
                    resolved.append(names[other.lower()])
                c[key] = resolved
        for c in self.components:
            c["dependents"] = [i for i, d in enumerate(self.components)
                               if names[c["name"].lower()] in d["requires"]]
        self.check_requires_cycles()
        self.component_index = names

    def check_requires_cycles(self):
        # Selecting a component selects what it requires, recursively: a cycle
        # would never end.
        state = [0] * len(self.components)

        def visit(i, path):
            if state[i] == 1:
                loop = " -> ".join(self.components[j]["name"] for j in path[path.index(i):] + [i])
                self.components[i]["row"].fail(f"requires form a cycle: {loop}")
            if state[i] == 2:
                return
            state[i] = 1
            for r in self.components[i]["requires"]:
                visit(r, path + [i])
            state[i] = 2

        for i in range(len(self.components)):
            visit(i, [])

    def read_files(self):
        self.files = []
        seen = {}
        last_package = -1
        done_packages = set()
        for row in read_rows(self.folder, "files.txt", 8):
            f = row.fields
            package, component, folder, name = f[0], f[1], f[2], f[3]
            if package.lower() not in self.package_index:
                row.fail(f"unknown package '{package}'")
            p = self.package_index[package.lower()]
            if self.packages[p]["part"] != "program":
                row.fail(f"package '{package}' is not a program package; only those hold files")
            if p != last_package:
                if p in done_packages:
                    row.fail(f"the files of package '{package}' must be consecutive rows")
                done_packages.add(last_package)
                last_package = p
            if component.lower() not in self.component_index:
                row.fail(f"unknown component '{component}'")
            if not re.fullmatch(r"%[A-Za-z0-9]+%(\\[^\\\s]+)*\\", folder):
                row.fail(f"folder '{folder}' must be a path macro and end with a backslash")
            if not re.fullmatch(r"[^\\/:*?\"<>|\s]+", name):
                row.fail(f"file name '{name}' is not a plain file name")
            key = (folder + name).lower()
            if key in seen:
                row.fail(f"{folder}{name} is already row {seen[key]} of the file table")
            seen[key] = len(self.files)
            size = number(row, f[4], "size", 1, 1 << 24)
            if f[5] not in ("yes", "no"):
                row.fail(f"ver must be yes or no, not '{f[5]}'")
            flags = number(row, f[6], "flags")
            changes = []
            if f[7] != "-":
                for piece in f[7].split(","):
                    c = number(row, piece, "change", 2, len(self.versions))
                    if changes and c <= changes[-1]:
                        row.fail("changes must be listed in ascending order")
                    changes.append(c)
            index = len(self.files)
            self.files.append({"row": row, "package": p, "component": self.component_index[component.lower()],
                               "folder": folder, "name": name, "size": size, "versioned": f[5] == "yes",
                               "flags": flags, "changes": changes})
            self.packages[p]["files"].append(index)
            self.components[self.files[-1]["component"]]["files"].append(index)
        if len(self.files) != FILE_COUNT:
            raise DefinitionError(f"{os.path.join(self.folder, 'files.txt')}: "
                                  f"{len(self.files)} rows, expected {FILE_COUNT}")
        for p in self.packages:
            if p["part"] == "program" and not p["files"]:
                p["row"].fail(f"program package '{p['name']}' has no files in files.txt")

    def read_contents(self):
        """contents.txt (optional): rows of the file table whose bytes are not
        made. "VERSION PATH": the bytes of a real file of this folder from that
        version on (f["sources"]); "program NAME": a program the build hands in
        as NAME=PATH, the same in every version (self.programs by row index)."""
        for f in self.files:
            f["sources"] = []
        self.programs = {}
        if not os.path.exists(os.path.join(self.folder, "contents.txt")):
            return
        index = {(f["folder"] + f["name"]).lower(): i for i, f in enumerate(self.files)}
        for row in read_rows(self.folder, "contents.txt", 4):
            folder, name, version_text, path = row.fields
            i = index.get((folder + name).lower())
            if i is None:
                row.fail(f"{folder}{name} is no row of the file table")
            f = self.files[i]
            if version_text == "program":
                if not re.fullmatch(r"[A-Za-z0-9_]+", path):
                    row.fail(f"program name '{path}': letters, digits and '_' only")
                if f["sources"] or i in self.programs:
                    row.fail(f"{folder}{name} is given twice")
                self.programs[i] = path
                continue
            if i in self.programs:
                row.fail(f"{folder}{name} is given twice")
            if f["versioned"]:
                row.fail(f"{folder}{name} carries a made version (ver yes): its bytes cannot be a real file's")
            version = number(row, version_text, "version", 1, len(self.versions))
            if f["sources"] and version <= f["sources"][-1][0]:
                row.fail("the versions of a file must be listed in ascending order")
            path = os.path.join(self.folder, path)
            if not os.path.isfile(path):
                row.fail(f"{path} is no file")
            f["sources"].append((version, path))
        for f in self.files:
            if f["sources"] and ([v for v, _ in f["sources"]] != [1] + f["changes"]):
                f["row"].fail("a file with real contents has one for version 1 and one for each of its changes")

    def read_servers(self):
        self.servers = []
        names = set()
        for row in read_rows(self.folder, "servers.txt", 8):
            kind, name = row.fields[0], row.fields[1]
            if kind not in ("main", "mirror"):
                row.fail(f"kind must be main or mirror, not '{kind}'")
            if (kind, name) in names:
                row.fail(f"server '{name}' of kind {kind} listed twice")
            names.add((kind, name))
            number(row, row.fields[2], "weight", 0, 500)
            if not row.fields[4].startswith("http://"):
                row.fail(f"url '{row.fields[4]}' must begin with http://")
            self.servers.append(row)
        if not any(r.fields[0] == "main" for r in self.servers):
            raise DefinitionError(f"{os.path.join(self.folder, 'servers.txt')}: no main server")

    def read_addfiles(self):
        self.addfiles = []
        for row in read_rows(self.folder, "addfiles.txt", 4):
            if not re.fullmatch(r"[A-Za-z0-9_]+", row.fields[0]):
                row.fail(f"folder '{row.fields[0]}': letters, digits and '_' only")
            if not re.fullmatch(r"[A-Za-z0-9_.]+", row.fields[1]):
                row.fail(f"file name '{row.fields[1]}' is not a plain file name")
            number(row, row.fields[2], "size", 1, 1 << 24)
            self.addfiles.append(row)


    def read_languages(self):
        self.languages = []
        keys = set()
        for row in read_rows(self.folder, "languages.txt", 4):
            key, folder, link, addresses = row.fields
            if not re.fullmatch(r"[0-9A-F]{4}", key):
                row.fail(f"key '{key}' must be four upper-case hexadecimal digits")
            language = int(key, 16)
            # Spanish of the modern sort order is the product's Spanish.
            if (3082 if language == 0x040A else language) not in LANGUAGES:
                row.fail(f"language {key} is not one setup has texts in")
            if key in keys:
                row.fail(f"language {key} listed twice")
            keys.add(key)
            if not re.fullmatch(r"[A-Za-z]+", folder):
                row.fail(f"folder '{folder}' must be letters only")
            if addresses not in ("czech", "international"):
                row.fail(f"addresses must be czech or international, not '{addresses}'")
            self.languages.append({"row": row, "language": language, "folder": folder,
                                   "link": number(row, link, "link", 1, 1000),
                                   "czech": addresses == "czech"})
        path = os.path.join(self.folder, "languages.txt")
        if len(self.languages) != len(LANGUAGES):
            raise DefinitionError(f"{path}: {len(self.languages)} rows, expected {len(LANGUAGES)}")
        if sorted(l["link"] for l in self.languages) != list(range(1, len(self.languages) + 1)):
            raise DefinitionError(f"{path}: the links must be numbered 1 to {len(self.languages)}, each once")

    def read_addresses(self):
        self.addresses = {}
        for row in read_rows(self.folder, "addresses.txt", 2):
            name, value = row.fields
            if name not in ADDRESS_NAMES:
                row.fail(f"unknown address '{name}'")
            if name in self.addresses:
                row.fail(f"address '{name}' given twice")
            self.addresses[name] = value
        for name in ADDRESS_NAMES:
            if name not in self.addresses:
                raise DefinitionError(f"{os.path.join(self.folder, 'addresses.txt')}: no address '{name}'")

    def read_defaults(self):
        """Rows split as a shell splits them, so that a value may hold blanks."""
        self.defaults = []
        path = os.path.join(self.folder, "defaults.txt")
        try:
            with open(path, encoding="ascii") as f:
                lines = f.read().splitlines()
        except OSError as e:
            raise DefinitionError(f"{path}: cannot read ({e.strerror})")
        except UnicodeDecodeError:
            raise DefinitionError(f"{path}: not ASCII text")
        seen = set()
        for line_number, text in enumerate(lines, 1):
            try:
                fields = shlex.split(text, comments=True)
            except ValueError as e:
                raise DefinitionError(f"{path}:{line_number}: {e}")
            if not fields:
                continue
            row = Row(path, line_number, fields)
            if len(fields) != 5:
                row.fail(f"{len(fields)} fields, expected 5")
            section, key, value, install, update = fields
            if (section.lower(), key.lower()) in seen:
                row.fail(f"{section}/{key} listed twice")
            seen.add((section.lower(), key.lower()))
            if install not in DEFAULT_WAYS_INSTALL:
                row.fail(f"install way '{install}' must be one of {', '.join(DEFAULT_WAYS_INSTALL)}")
            if update not in DEFAULT_WAYS_UPDATE:
                row.fail(f"update way '{update}' must be one of {', '.join(DEFAULT_WAYS_UPDATE)}")
            if value == "-":
                value = ""
            elif value.startswith("@"):
                if value[1:] not in self.addresses:
                    row.fail(f"'{value}' names no address of addresses.txt")
                value = self.addresses[value[1:]]
            self.defaults.append({"section": section, "key": key, "value": value,
                                  "install": DEFAULT_WAYS_INSTALL[install],
                                  "update": DEFAULT_WAYS_UPDATE[update]})
        if not self.defaults:
            raise DefinitionError(f"{path}: no defaults")

    def read_shell(self):
        self.shell_extension = None
        for row in read_rows(self.folder, "shell.txt", 2):
            if row.fields[0] != "shell-extension":
                row.fail("expected 'shell-extension {CLASS-ID}'")
            if not re.fullmatch(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}",
                                row.fields[1]):
                row.fail(f"class identifier '{row.fields[1]}' must be a GUID in braces, upper case")
            self.shell_extension = row.fields[1]
        if not self.shell_extension:
            raise DefinitionError(f"{os.path.join(self.folder, 'shell.txt')}: no shell-extension")


# --- the contents of one product version, as vpumake makes them --------------

def text_stream(seed, size):
    """`size` bytes of text-like filler: MD5 in counter mode, each digest byte
    written as two characters of a 16-character alphabet."""
    out = bytearray()
    k = 0
    while len(out) < size:
        digest = hashlib.md5(f"{seed}#{k}".encode("ascii")).digest()
        out += b"".join(PAIRS[b] for b in digest)
        k += 1
    return bytes(out[:size])


def file_content(folder, name, size, changes, version):
    """A file of the product in a version: it grows by CHANGE_GROWTH bytes with
    each change, and a change in version c rewrites the first block and every
    block i with i % 4 == c % 4."""
    upto = [c for c in changes if c <= version]
    length = size + CHANGE_GROWTH * len(upto)
    out = bytearray()
    block = 0
    while len(out) < length:
        generation = max([0] + [c for c in upto if block == 0 or block % 4 == c % 4])
        out += text_stream(f"{folder}{name}|{generation}|{block}", min(BLOCK_SIZE, length - len(out)))
        block += 1
    return bytes(out)


def version_image(high, low):
    """The first block of a program image: the headers of a 32-bit image with
    one resource section holding the file version high.low."""
    out = bytearray(BLOCK_SIZE)
    pe, optional, section, resources, info, info_size = 0x40, 0x58, 0x138, 0x200, 0x58, 92

    def put(at, fmt, *values):
        struct.pack_into("<" + fmt, out, at, *values)

    out[0:2] = b"MZ"
    put(0x3C, "I", pe)
    out[pe:pe + 4] = b"PE\0\0"
    put(pe + 4, "HH", 0x014C, 1)
    put(pe + 20, "HH", 0xE0, 0x2102)
    put(optional, "H", 0x10B)
    put(optional + 8, "I", 0x200)
    put(optional + 20, "III", 0x1000, 0x1000, 0x10000000)
    put(optional + 32, "II", 0x1000, 0x200)
    put(optional + 40, "H", 4)
    put(optional + 48, "H", 4)
    put(optional + 56, "II", 0x2000, 0x200)
    put(optional + 68, "H", 2)
    put(optional + 72, "IIII", 0x100000, 0x1000, 0x100000, 0x1000)
    put(optional + 92, "I", 16)
    put(optional + 96 + 16, "II", 0x1000, info + info_size)
    out[section:section + 5] = b".rsrc"
    put(section + 8, "IIII", info + info_size, 0x1000, 0x200, resources)
    put(section + 36, "I", 0x40000040)
    for level, (ident, target) in enumerate([(16, 0x80000018), (1, 0x80000030), (0x409, 0x48)]):
        put(resources + 0x18 * level + 14, "HII", 1, ident, target)
    put(resources + 0x48, "II", 0x1000 + info, info_size)
    v = resources + info
    put(v, "HH", info_size, 52)
    out[v + 6:v + 36] = "VS_VERSION_INFO".encode("utf-16-le")
    put(v + 40, "13I", 0xFEEF04BD, 0x00010000, high, low, high, low, 0x3F, 0, 0x00040004, 2, 0, 0, 0)
    return bytes(out)


def last_change(changes, version):
    return max([1] + [c for c in changes if c <= version])


def program_content(d, index, programs):
    """The built program contents.txt gives a row, or None: no program of
    its name was handed in, and the row keeps its made bytes."""
    name = d.programs.get(index)
    if name is None or name not in programs:
        return None
    try:
        with open(programs[name], "rb") as f:
            return f.read()
    except OSError as e:
        raise DefinitionError(f"program {name}: cannot read {programs[name]} ({e.strerror})")


def version_model(d, version, programs=None):
    """File table and package list of one product version."""
    if not 1 <= version <= len(d.versions):
        raise DefinitionError(f"{os.path.join(d.folder, 'versions.txt')}: no version {version}")
    v = d.versions[version - 1]
    files = []
    for i, f in enumerate(d.files):
        program = program_content(d, i, programs or {})
        if program is not None:
            # The same program in every version, carrying no version image.
            changed = d.versions[last_change(f["changes"], version) - 1]
            files.append({"size": len(program), "md5": hashlib.md5(program).digest(),
                          "time": changed["time"], "high": 0, "low": 0})
            continue
        if f["sources"]:
            with open(max((v, p) for v, p in f["sources"] if v <= version)[1], "rb") as source:
                content = source.read()
        else:
            content = file_content(f["folder"], f["name"], f["size"], f["changes"], version)
        changed = d.versions[last_change(f["changes"], version) - 1]
        if f["versioned"] and len(content) >= BLOCK_SIZE:
            # A program image carries its version where the system reads it.
            content = version_image(0x00040008, (changed["program"] << 16) & 0xFFFFFFFF) + content[BLOCK_SIZE:]
        files.append({"size": len(content), "md5": hashlib.md5(content).digest(),
                      "time": changed["time"],
                      "high": 0x00040008 if f["versioned"] else 0,
                      "low": (changed["program"] << 16) & 0xFFFFFFFF if f["versioned"] else 0})
    packages = []
    for p in d.packages:
        first = p["files"][0] if p["files"] else 0
        offset = 0
        for i in p["files"]:
            files[i]["offset"] = offset
            offset += files[i]["size"]
        if p["part"] == "program":
            newest = max(last_change(d.files[i]["changes"], version) for i in p["files"])
            pv = d.versions[newest - 1]["program"]
        elif p["part"] == "setup":
            pv = v["setup"]
        elif p["name"] == "vps":
            pv = v["vpsbase"]
        elif p["name"] == "vpsm":
            pv = v["vps"]
        elif p["part"] == "news":
            pv = v["news"]
        else:
            pv = 0
        packages.append({"version": pv, "first": first, "count": len(p["files"])})
    return files, packages


# --- output --------------------------------------------------------------------

def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    try:
        with open(path, encoding="ascii") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path + ".tmp", "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def tables_source(d, version, programs=None):
    files, packages = version_model(d, version, programs)
    out = [f"// Generated by scripts/gen-product.py from the product definition, version {version};",
           "// do not edit.", '#include "product/product_tables.h"', '#include "product/configuration_tables.h"',
           "", "namespace {", ""]
    out.append("const PackageEntry kPackages[kPackageCount] = {")
    for p, m in zip(d.packages, packages):
        out.append(f"    {{{c_string(p['name'])}, 0x{m['version']:X}, {m['first']}, {m['count']}}},")
    out += ["};", ""]
    lists = {"files": [], "requires": [], "conflicts": [], "dependents": []}
    rows = []
    for c in d.components:
        firsts = []
        for key in ("files", "requires", "conflicts", "dependents"):
            firsts.append((len(lists[key]), len(c[key])))
            lists[key] += c[key]
        rows.append(f"    {{{c_string(c['name'])}, 0x{c['flags']:08X}, {c['language']}, "
                    + ", ".join(f"{a}, {n}" for a, n in firsts) + "},")
    out.append("const ComponentEntry kComponents[kComponentCount] = {")
    out += rows
    out += ["};", ""]
    for key, const in (("files", "kComponentFiles"), ("requires", "kRequires"),
                       ("conflicts", "kConflicts"), ("dependents", "kDependents")):
        values = lists[key] or [0]
        out.append(f"const std::uint32_t {const}[] = {{")
        for i in range(0, len(values), 16):
            out.append("    " + ", ".join(str(x) for x in values[i:i + 16]) + ",")
        out += ["};", ""]
    out.append("const FileEntry kFiles[kFileCount] = {")
    for f, m in zip(d.files, files):
        md5 = ", ".join(f"0x{b:02X}" for b in m["md5"])
        out.append(f"    {{{c_string(f['folder'])}, {c_string(f['name'])}, {m['offset']}, {m['size']}, "
                   f"0x{m['high']:08X}, 0x{m['low']:08X}, {m['time']}, {{{md5}}}, 0x{f['flags']:02X}}},")
    out += ["};", "", "}  // namespace", ""]
    out += configuration_source(d)
    counts = {key: len(lists[key]) for key in lists}
    out += ["std::span<const PackageEntry> PackageTable() { return kPackages; }",
            "std::span<const ComponentEntry> ComponentTable() { return kComponents; }",
            "std::span<const FileEntry> FileTable() { return kFiles; }",
            f"std::span<const std::uint32_t> ComponentFileList() {{ return {{kComponentFiles, {counts['files']}}}; }}",
            f"std::span<const std::uint32_t> RequiresList() {{ return {{kRequires, {counts['requires']}}}; }}",
            f"std::span<const std::uint32_t> ConflictsList() {{ return {{kConflicts, {counts['conflicts']}}}; }}",
            f"std::span<const std::uint32_t> DependentsList() {{ return {{kDependents, {counts['dependents']}}}; }}",
            ""]
    return "\n".join(out)


def configuration_source(d):
    """The configuration tables: languages (and the order of their links),
    defaults, addresses, the shell extension's class."""
    out = ["namespace {", "", "const LanguageEntry kLanguages[] = {"]
    for l in d.languages:
        out.append(f"    {{0x{l['language']:04X}, {c_string(l['folder'])}, {'true' if l['czech'] else 'false'}}},")
    out += ["};", ""]
    order = sorted(range(len(d.languages)), key=lambda i: d.languages[i]["link"])
    out.append("const std::uint8_t kLinkOrder[] = {" + ", ".join(str(i) for i in order) + "};")
    out.append("")
    out.append("const DefaultEntry kDefaults[] = {")
    for e in d.defaults:
        out.append(f"    {{{c_string(e['section'])}, {c_string(e['key'])}, {c_string(e['value'])}, "
                   f"DefaultWay::{e['install']}, DefaultWay::{e['update']}}},")
    out += ["};", ""]
    a = d.addresses
    out.append("const ProductAddresses kAddresses = {" + ", ".join(
        c_string(a[name]) for name in ADDRESS_NAMES) + "};")
    out += ["", "}  // namespace", "",
            "std::span<const LanguageEntry> LanguageTable() { return kLanguages; }",
            "std::span<const std::uint8_t> LinkLanguageOrder() { return kLinkOrder; }",
            "std::span<const DefaultEntry> DefaultsTable() { return kDefaults; }",
            "const ProductAddresses& TheAddresses() { return kAddresses; }",
            f"const char* const kShellExtensionClassId = {c_string(d.shell_extension)};", ""]
    return out


def build_info_header(d, version):
    if not 1 <= version <= len(d.versions):
        raise DefinitionError(f"{os.path.join(d.folder, 'versions.txt')}: no version {version}")
    v = d.versions[version - 1]
    return "\n".join([
        f"// Facts of this build of setup, from the product definition (version {version}).",
        "// Generated by scripts/gen-product.py; do not edit.",
        "#pragma once", "", "#include <cstdint>", "",
        "// The build number of this setup program: the version of the \"setup\" part it",
        "// is, and the lowest version accepted for the \"program\" and \"setup\" parts.",
        f"inline constexpr std::int32_t SETUP_BUILD = {v['setup']};",
        "// The product edition this setup installs.",
        f"inline constexpr const char* kEditionCode = {c_string(d.edition)};",
        f"// \"setup_{d.edition}\": the name this program reports itself with.",
        f"inline constexpr const char* kSetupName = {c_string('setup_' + d.edition)};",
        "// The version of the product definition this setup was built for.",
        f"inline constexpr std::uint32_t kBuiltProductVersion = {version};",
        "// The build as setup shows it, and as the tools of this build name it.",
        f"inline constexpr const char* kBuildVersionText = {c_string(version_text(v['setup']))};",
        "// What the maker's tool reads in a built program before it puts the program",
        "// into a mirror: which program it is, of which edition and build.",
        f"inline constexpr char kSetupBuildMark[] = {c_string(build_mark('setup', d.edition, v['setup']))};",
        f"inline constexpr char kUpdlinkBuildMark[] = "
        f"{c_string(build_mark('updlink', d.edition, v['setup']))};", ""])


def version_text(build):
    """The setup part's version as setup shows it (FormatPartVersion)."""
    for limit, minor in ((246, "4.0"), (502, "4.1"), (584, "4.5"), (797, "4.6"), (1110, "4.7")):
        if build < limit:
            return f"{minor}.{build}"
    return f"4.8.{build}"


def build_mark(program, edition, build):
    """The mark a built program carries (tools/vpumake/program_check.cpp reads it)."""
    return f"VordaBuildMark:{program}:{edition}:{build}"


# --- what the product registers in Windows (windows.txt) ------------------------

WINDOWS_RECORDS = {"service": 10, "driver": 9, "filetype": 4, "scriptengine": 2, "value": 2}
SERVICE_ROLES = ("main", "update", "mail", "web")


def read_windows(folder):
    """The records of windows.txt by kind: fields split as a shell splits
    them (double quotes keep blanks), "-" an empty field."""
    path = os.path.join(folder, "windows.txt")
    try:
        with open(path, encoding="ascii") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise DefinitionError(f"{path}: cannot read ({e.strerror})")
    records = {kind: [] for kind in WINDOWS_RECORDS}
    values = set()
    for number_, text in enumerate(lines, 1):
        if not text.strip() or text.lstrip().startswith("#"):
            continue
        try:
            fields = shlex.split(text, comments=True, posix=True)
        except ValueError as e:
            raise DefinitionError(f"{path}:{number_}: {e}")
        if not fields:
            continue
        row = Row(path, number_, fields)
        kind = fields[0]
        if kind not in WINDOWS_RECORDS:
            row.fail(f"unknown record '{kind}'")
        if len(fields) - 1 != WINDOWS_RECORDS[kind]:
            row.fail(f"{len(fields) - 1} fields for '{kind}', expected {WINDOWS_RECORDS[kind]}")
        data = ["" if x == "-" else x for x in fields[1:]]
        if kind == "service":
            if data[0] not in SERVICE_ROLES:
                row.fail(f"unknown service role '{data[0]}'")
            for i in (6, 8):
                number(row, data[i], "number", 0, 0xFFFF)
        if kind == "driver":
            for i in (3, 4):
                number(row, data[i], "number", 0, 4)
        if kind == "value":
            if data[0].lower() in values:
                row.fail(f"value '{data[0]}' given twice")
            values.add(data[0].lower())
        records[kind].append(data)
    for role in SERVICE_ROLES:
        if not any(r[0] == role for r in records["service"]):
            raise DefinitionError(f"{path}: no service of the role '{role}'")
    return records


def windows_source(folder):
    r = read_windows(folder)
    out = ["// Generated by scripts/gen-product.py from the product definition (windows.txt);",
           "// do not edit.", '#include "product/windows_tables.h"', "", "#include <cstring>", "",
           '#include "os/text.h"', "", "namespace {", ""]
    out.append("const ProductService kServices[] = {")
    for s in r["service"]:
        out.append(f"    {{{c_string(s[0])}, {c_string(s[1])}, {c_string(s[2])}, {c_string(s[3])}, "
                   f"{c_string(s[4])}, {c_string(s[5])}, {int(s[6], 0)}, {c_string(s[7])}, "
                   f"{int(s[8], 0)}, {c_string(s[9])}}},")
    out += ["};", "", "const ProductDriver kDrivers[] = {"]
    for d in r["driver"]:
        out.append(f"    {{{c_string(d[0])}, {c_string(d[1])}, {c_string(d[2])}, {int(d[3], 0)}, "
                   f"{int(d[4], 0)}, {c_string(d[5])}, {c_string(d[6])}, {c_string(d[7])}, "
                   f"{c_string(d[8])}}},")
    out += ["};", "", "const ProductFileType kFileTypes[] = {"]
    for t in r["filetype"]:
        out.append("    {" + ", ".join(c_string(x) for x in t) + "},")
    out += ["};", "", "const ProductScriptEngine kScriptEngines[] = {"]
    for e in r["scriptengine"]:
        out.append("    {" + ", ".join(c_string(x) for x in e) + "},")
    out += ["};", "", "const ProductValue kValues[] = {"]
    for v in r["value"]:
        out.append("    {" + ", ".join(c_string(x) for x in v) + "},")
    out += ["};", "", "}  // namespace", "",
            "std::span<const ProductService> ProductServices() { return kServices; }",
            "std::span<const ProductDriver> ProductDrivers() { return kDrivers; }",
            "std::span<const ProductFileType> ProductFileTypes() { return kFileTypes; }",
            "std::span<const ProductScriptEngine> ProductScriptEngines() { return kScriptEngines; }",
            "", "const ProductService& FindProductService(const char* role) {",
            "  for (const ProductService& service : kServices)",
            "    if (std::strcmp(service.m_pszRole, role) == 0) return service;",
            "  return kServices[0];", "}", "",
            "const ProductDriver* FindProductDriver(std::string_view key) {",
            "  for (const ProductDriver& driver : kDrivers)",
            "    if (os::EqualsNoCase(driver.m_pszKey, key)) return &driver;",
            "  return nullptr;", "}", "",
            "const char* ProductText(std::string_view name) {",
            "  for (const ProductValue& value : kValues)",
            "    if (os::EqualsNoCase(value.m_pszName, name)) return value.m_pszText;",
            '  return "";', "}", ""]
    return "\n".join(out)


def main(argv):
    programs = {}
    while len(argv) >= 2 and argv[-2] == "--program":
        name, _, path = argv[-1].partition("=")
        if not name or not path:
            sys.exit(__doc__)
        programs[name] = path
        argv = argv[:-2]
    if len(argv) < 3 or argv[2] not in ("--tables", "--build-info", "--check", "--windows") or \
            len(argv) != (3 if argv[2] == "--check" else 4):
        sys.exit(__doc__)
    folder, version_text, mode = argv[0], argv[1], argv[2]
    try:
        version = int(version_text)
        d = Definition(folder)
        if mode == "--check":
            version_model(d, version)
            read_windows(folder)
        elif mode == "--tables":
            write_if_changed(argv[3], tables_source(d, version, programs))
        elif mode == "--windows":
            write_if_changed(argv[3], windows_source(folder))
        else:
            write_if_changed(argv[3], build_info_header(d, version))
    except DefinitionError as e:
        sys.exit(f"product definition: {e}")
    except ValueError:
        sys.exit(f"product definition: version '{version_text}' is not a number")


if __name__ == "__main__":
    main(sys.argv[1:])
