"""Shell links (.lnk) as the shell link binary format has them: one reader
for the links the emulated machine writes and for those Wine's link object
writes, independent of the program's own code."""

import struct

CLSID = bytes.fromhex("0114020000000000c000000000000046")
HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x01, 0x02, 0x04, 0x08
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


def _zero_terminated(data, at, encoding):
    end = data.index(b"\0", at)
    return data[at:end].decode(encoding)


def read_link(data: bytes, ansi="cp1252"):
    """The link's target path, arguments, working folder, icon and its index,
    and description."""
    size, clsid, flags = struct.unpack_from("<I16sI", data, 0)
    assert size == 0x4C and clsid == CLSID, "not a shell link"
    icon_index = struct.unpack_from("<i", data, 0x38)[0]
    at = 0x4C
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    path = ""
    if flags & HAS_LINK_INFO:
        info_size, _, info_flags, _, local, network, suffix = struct.unpack_from("<7I", data, at)
        tail = _zero_terminated(data, at + suffix, ansi) if suffix else ""
        if info_flags & 1:
            path = _zero_terminated(data, at + local, ansi) + tail
        elif info_flags & 2:
            share = _zero_terminated(data, at + network + struct.unpack_from("<I", data, at + network + 8)[0], ansi)
            path = share + ("\\" + tail if tail else "")
        at += info_size
    strings = {}
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative"),
                       (HAS_WORKING_DIR, "working_folder"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON_LOCATION, "icon")):
        if not flags & flag:
            strings[name] = ""
            continue
        count = struct.unpack_from("<H", data, at)[0]
        at += 2
        if flags & IS_UNICODE:
            text = data[at:at + 2 * count].decode("utf-16-le")
            at += 2 * count
        else:
            text = data[at:at + count].decode(ansi)
            at += count
        # Wine counts the terminating zero.
        strings[name] = text.rstrip("\0")
    return {"path": path or strings["relative"], "arguments": strings["arguments"],
            "working_folder": strings["working_folder"], "icon": strings["icon"],
            "icon_index": icon_index, "description": strings["description"]}
