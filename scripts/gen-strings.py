#!/usr/bin/env python3
"""Turns the string table sources into the program's string resources:

    gen-strings.py OUT.rc OUT.cpp strings.<language>.txt ...

OUT.rc is the STRINGTABLE of the Windows build (compiled with windres),
OUT.cpp the same table for the host build. Each source line is
"id<TAB>text" with C escapes; "#" starts a comment line."""

import re
import sys


ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"'}


def unescape(text, where):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\":
            if i + 1 >= len(text) or text[i + 1] not in ESCAPES:
                sys.exit(f"{where}: unknown escape")
            out.append(ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def c_literal(text):
    return text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")


def rc_literal(text):
    return text.replace("\\", "\\\\").replace('"', '""').replace("\n", "\\n").replace("\t", "\\t")


def read_table(path):
    language = int(re.search(r"strings\.(\d+)\.txt$", path).group(1))
    rows = []
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            ident, tab, text = line.partition("\t")
            if not tab or not ident.isdigit():
                sys.exit(f"{path}:{number}: expected 'id<TAB>text'")
            rows.append((int(ident), unescape(text, f"{path}:{number}")))
    ids = [ident for ident, _ in rows]
    if len(ids) != len(set(ids)):
        sys.exit(f"{path}: an id is listed twice")
    return language, rows


def main():
    rc_path, cpp_path, *sources = sys.argv[1:]
    tables = [read_table(path) for path in sources]
    rc = ["#pragma code_page(65001)"]
    cpp = ['#include "os/resources.h"', "", "namespace os::host {",
           "extern const StringResource kStringResources[] = {"]
    count = 0
    for language, rows in tables:
        rc += ["", f"LANGUAGE {language & 0x3FF:#x}, {language >> 10:#x}", "STRINGTABLE", "BEGIN"]
        for ident, text in rows:
            rc.append(f'  {ident}, "{rc_literal(text)}"')
            cpp.append(f'    {{{language}, {ident}, u"{c_literal(text)}"}},')
            count += 1
        rc.append("END")
    cpp += ["};", f"extern const std::size_t kStringResourceCount = {count};", "}  // namespace os::host", ""]
    with open(rc_path, "w", encoding="utf-8") as out:
        out.write("\n".join(rc) + "\n")
    with open(cpp_path, "w", encoding="utf-8") as out:
        out.write("\n".join(cpp))


if __name__ == "__main__":
    main()
