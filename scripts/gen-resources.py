#!/usr/bin/env python3
"""Turns the sources of the program's resources into what both builds link:

    gen-resources.py OUT_DIR CONTROL_IDS.h SOURCE...

The sources, one set per language (the number in the name is the language id):

    strings.<language>.txt     the string table: "id<TAB>text" lines with C
                               escapes (\\n, \\t, \\", \\\\); "#" starts a comment
    dialogs.<language>.rc      DIALOGEX templates, every control a CONTROL
                               statement, ids from CONTROL_IDS.h
    readme.<language>.txt      the read-me text (data resource 24000)
    agreement.<language>.txt   the license agreement (data resource 24001)

OUT_DIR receives resources.rc (the Windows build compiles it with windres; it
includes the dialog scripts and "images.rc" of scripts/gen-images.py), the
data resources as NUL-terminated files in the language's ANSI code page, and
resources_table.cpp, the same strings, data and templates for the host build."""

import os
import re
import sys

ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"'}
DATA_IDS = {"readme": 24000, "agreement": 24001}
# The Windows names the templates use besides those of CONTROL_IDS.h.
WINDOWS_IDS = {"IDOK": 1, "IDCANCEL": 2, "-1": -1}


def code_page(language):
    """The ANSI code page of a language, as Windows pairs them."""
    primary = language & 0x3FF
    if primary in (0x05, 0x0E, 0x15, 0x18, 0x1A, 0x1B, 0x24):  # Czech, Hungarian, Polish, ...
        return "cp1250"
    if primary in (0x02, 0x19, 0x2F, 0x22):  # Bulgarian, Russian, Macedonian
        return "cp1251"
    if primary == 0x08:
        return "cp1253"
    if primary == 0x1F:
        return "cp1254"
    if primary == 0x01:
        return "cp1256"
    if primary == 0x11:
        return "cp932"
    if primary == 0x12:
        return "cp949"
    if primary == 0x04:
        return "cp936" if language == 2052 else "cp950"
    return "cp1252"


def fail(where, message):
    sys.exit(f"{where}: {message}")


def unescape(text, where):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\":
            if i + 1 >= len(text) or text[i + 1] not in ESCAPES:
                fail(where, "unknown escape")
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


def language_of(path, kind):
    match = re.search(kind + r"\.(\d+)\.(txt|rc)$", os.path.basename(path))
    if not match:
        fail(path, f"expected the name {kind}.<language>")
    return int(match.group(1))


def read_strings(path):
    rows = []
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            ident, tab, text = line.partition("\t")
            if not tab or not ident.isdigit():
                fail(f"{path}:{number}", "expected 'id<TAB>text'")
            rows.append((int(ident), unescape(text, f"{path}:{number}")))
    ids = [ident for ident, _ in rows]
    if len(ids) != len(set(ids)):
        fail(path, "an id is listed twice")
    return rows


def read_ids(path):
    ids = dict(WINDOWS_IDS)
    with open(path, encoding="utf-8") as source:
        for line in source:
            match = re.match(r"#define\s+(\w+)\s+(-?\d+)\s*$", line)
            if match:
                ids[match.group(1)] = int(match.group(2))
    return ids


def split_fields(text, where):
    """The comma-separated fields of a statement; string literals kept whole
    (with their quotes), "" inside one standing for a quote."""
    fields, current, i = [], "", 0
    while i < len(text):
        c = text[i]
        if c == '"':
            end = i + 1
            while True:
                end = text.find('"', end)
                if end < 0:
                    fail(where, "unterminated string")
                if end + 1 < len(text) and text[end + 1] == '"':
                    end += 2
                    continue
                break
            current += text[i:end + 1]
            i = end + 1
        elif c == ",":
            fields.append(current.strip())
            current = ""
            i += 1
        else:
            current += c
            i += 1
    fields.append(current.strip())
    return fields


def rc_string(field, where):
    if len(field) < 2 or field[0] != '"' or field[-1] != '"':
        fail(where, f"expected a string, found {field!r}")
    return unescape(field[1:-1].replace('""', '\\"'), where)


def resolve(name, ids, where):
    if re.fullmatch(r"-?\d+", name):
        return int(name)
    if name not in ids:
        fail(where, f"unknown id {name}")
    return ids[name]


def control_kind(window_class, styles, where):
    names = set(styles)
    cls = window_class.lower()
    if cls == "button":
        if names & {"BS_AUTORADIOBUTTON", "BS_RADIOBUTTON"}:
            return "radio"
        if names & {"BS_AUTOCHECKBOX", "BS_CHECKBOX"}:
            return "check"
        if "BS_GROUPBOX" in names:
            return "frame"
        return "button"
    kinds = {"edit": "edit", "combobox": "combo", "listbox": "list", "systreeview32": "tree",
             "progressbarclass": "bar", "msctls_progress32": "bar", "richedit": "rich"}
    if cls in kinds:
        return kinds[cls]
    if cls == "static":
        return "image" if names & {"SS_BITMAP", "SS_ICON"} else "static"
    fail(where, f"unknown control class {window_class}")


def control_flags(style):
    """The host's flags of a style expression such as
    'BS_PUSHBUTTON | WS_TABSTOP | NOT WS_VISIBLE'."""
    tokens = [t for t in re.split(r"[\s|]+", style) if t]
    flags, negate, names = 0, False, []
    for token in tokens:
        if token == "NOT":
            negate = True
            continue
        if negate and token == "WS_VISIBLE":
            flags |= 0x2
        elif not negate:
            names.append(token)
            flags |= {"WS_DISABLED": 0x1, "WS_GROUP": 0x4, "ES_READONLY": 0x8,
                      "BS_DEFPUSHBUTTON": 0x10}.get(token, 0)
        negate = False
    return flags, names


def read_dialogs(path, ids):
    """The templates of a dialog script: (language, id, caption, controls)."""
    templates, language, current = [], None, None
    with open(path, encoding="utf-8") as source:
        lines = source.read().splitlines()
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        line = raw.strip()
        if not line or line.startswith("//"):
            continue
        words = line.split(None, 1)
        if words[0] == "LANGUAGE":
            primary, sub = [int(x, 0) for x in words[1].split(",")]
            language = primary | (sub << 10)
        elif len(words) == 2 and words[1].startswith("DIALOGEX"):
            if language is None:
                fail(where, "a template before the LANGUAGE statement")
            current = {"language": language, "id": resolve(words[0], ids, where), "caption": "",
                       "controls": []}
            templates.append(current)
        elif words[0] == "CAPTION":
            current["caption"] = rc_string(words[1].strip(), where)
        elif words[0] == "CONTROL":
            fields = split_fields(words[1], where)
            if len(fields) < 8:
                fail(where, "a CONTROL needs text, id, class, style, x, y, width, height")
            text = rc_string(fields[0], where)
            ident = resolve(fields[1], ids, where)
            window_class = rc_string(fields[2], where)
            flags, names = control_flags(fields[3])
            current["controls"].append((ident, control_kind(window_class, names, where), text, flags))
        elif words[0] in ("STYLE", "EXSTYLE", "FONT", "BEGIN", "END"):
            continue
        else:
            fail(where, f"unexpected statement {words[0]}")
    return templates


def main():
    out_dir, ids_path, *sources = sys.argv[1:]
    ids = read_ids(ids_path)
    strings, dialogs, data = [], [], []
    for path in sorted(sources):
        name = os.path.basename(path)
        if name.startswith("strings."):
            strings.append((language_of(path, "strings"), read_strings(path)))
        elif name.startswith("dialogs."):
            language_of(path, "dialogs")
            dialogs.append((path, read_dialogs(path, ids)))
        else:
            kind = name.split(".", 1)[0]
            if kind not in DATA_IDS:
                fail(path, "not a resource source")
            language = language_of(path, kind)
            with open(path, encoding="utf-8") as source:
                text = source.read().replace("\r\n", "\n").replace("\n", "\r\n")
            data.append((language, DATA_IDS[kind], text.encode(code_page(language)) + b"\0"))

    rc = ["#pragma code_page(65001)", "#include <windows.h>", "#include <commctrl.h>",
          '#include "ui/control_ids.h"']
    for language, rows in strings:
        rc += ["", f"LANGUAGE {language & 0x3FF:#x}, {language >> 10:#x}", "STRINGTABLE", "BEGIN"]
        rc += [f'  {ident}, "{rc_literal(text)}"' for ident, text in rows]
        rc.append("END")
    for path, _ in dialogs:
        rc += ["", f'#include "{os.path.basename(path)}"']
    for language, ident, blob in data:
        file_name = f"data.{ident}.{language}.bin"
        with open(os.path.join(out_dir, file_name), "wb") as out:
            out.write(blob)
        rc += ["", f"LANGUAGE {language & 0x3FF:#x}, {language >> 10:#x}",
               f'{ident} RCDATA "{file_name}"']
    rc += ["", "LANGUAGE 0, 0", '#include "images.rc"', ""]

    cpp = ['#include "os/resources.h"', "", "namespace os::host {", "",
           "extern const StringResource kStringResources[] = {"]
    count = 0
    for language, rows in strings:
        for ident, text in rows:
            cpp.append(f'    {{{language}, {ident}, u"{c_literal(text)}"}},')
            count += 1
    cpp += ["    {0, 0, nullptr}};", f"extern const std::size_t kStringResourceCount = {count};", ""]
    cpp.append("extern const DataResource kDataResources[] = {")
    for language, ident, blob in data:
        octal = "".join(f"\\{b:03o}" for b in blob)
        cpp.append(f'    {{{language}, {ident}, "{octal}", {len(blob)}}},')
    cpp += ["    {0, 0, nullptr, 0}};", f"extern const std::size_t kDataResourceCount = {len(data)};", ""]
    templates = [t for _, file_templates in dialogs for t in file_templates]
    for index, template in enumerate(templates):
        cpp.append(f"const DialogControl kControls{index}[] = {{")
        for ident, kind, text, flags in template["controls"]:
            cpp.append(f'    {{{ident}, "{kind}", u"{c_literal(text)}", {flags:#x}}},')
        cpp.append("};")
    cpp.append("extern const DialogResource kDialogResources[] = {")
    for index, template in enumerate(templates):
        cpp.append(f'    {{{template["language"]}, {template["id"]}, u"{c_literal(template["caption"])}", '
                   f'kControls{index}, {len(template["controls"])}}},')
    cpp += ["    {0, 0, nullptr, nullptr, 0}};",
            f"extern const std::size_t kDialogResourceCount = {len(templates)};", "",
            "}  // namespace os::host", ""]

    with open(os.path.join(out_dir, "resources.rc"), "w", encoding="utf-8") as out:
        out.write("\n".join(rc))
    with open(os.path.join(out_dir, "resources_table.cpp"), "w", encoding="utf-8") as out:
        out.write("\n".join(cpp))


if __name__ == "__main__":
    main()
