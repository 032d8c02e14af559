#!/usr/bin/env python3
"""Builds the stub's resource area from the readable string and dialog sources.

The area is: an offset table (60 little-endian 32-bit entries: the 59 strings, then the main
dialog template), 4 zero bytes, the first raw Deflate stream (strings + main template) at 244,
zero padding to the next 8-byte boundary, and the second raw Deflate stream (password template).
The result is written as C++ source: resource_area.h and resource_area.cpp.
"""
import argparse
import re
import struct
import sys
import zlib

STRING_COUNT = 59
TABLE_ENTRIES = STRING_COUNT + 1
TABLE_BYTES = TABLE_ENTRIES * 4          # 240
FIRST_STREAM_OFFSET = TABLE_BYTES + 4    # 244
BLOCK_SIZE = 5619                        # the decoder's working buffer
GUARD_POSITION = 5617                    # the decoded block must end before the guards
MAIN_TEMPLATE_COPY = 1024                # start-up copies this much from the template's start
PASSWORD_TEMPLATE_BUFFER = 600           # the password prompt decodes into a buffer this large

CLASS_ORDINALS = {"BUTTON": 0x0080, "EDIT": 0x0081, "STATIC": 0x0082}
DS_SETFONT = 0x40

# Complete ZIP record signatures must not appear in the stub: a reader that scans for them
# would mistake the stub's own data for archive records.
ZIP_SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x07\x08"]


class SourceError(Exception):
    pass


def fail(message):
    print("resgen: error: " + message, file=sys.stderr)
    sys.exit(1)


def unescape(body, where):
    """C-style escapes of a quoted piece: \\n \\" \\\\ \\xHH. Returns bytes."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body):
                raise SourceError(f"{where}: backslash at end of text")
            e = body[i + 1]
            if e == "n":
                out.append(10)
                i += 2
            elif e == '"':
                out.append(34)
                i += 2
            elif e == "\\":
                out.append(92)
                i += 2
            elif e == "x" and re.fullmatch(r"[0-9A-Fa-f]{2}", body[i + 2:i + 4] or ""):
                out.append(int(body[i + 2:i + 4], 16))
                i += 4
            else:
                raise SourceError(f"{where}: unknown escape \\{e}")
        else:
            if ord(c) > 127:
                raise SourceError(f"{where}: non-ASCII character {c!r}; write its UTF-8 "
                                  "bytes as \\xHH")
            if ord(c) < 32:
                raise SourceError(f"{where}: control character in text; use an escape")
            out.append(ord(c))
            i += 1
    if 0 in out:
        raise SourceError(f"{where}: NUL inside a text")
    return bytes(out)


PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"')


def quoted_pieces(text, where):
    """Parses a run of quoted pieces separated by blanks; returns the joined bytes."""
    pieces = []
    pos = 0
    text = text.strip()
    while pos < len(text):
        m = PIECE.match(text, pos)
        if not m:
            raise SourceError(f"{where}: expected a quoted text at {text[pos:]!r}")
        pieces.append(unescape(m.group(1), where))
        pos = m.end()
        while pos < len(text) and text[pos] in " \t":
            pos += 1
    if not pieces:
        raise SourceError(f"{where}: missing text")
    return b"".join(pieces)


def read_strings(path):
    entries = []  # (id, raw source text, line)
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            stripped = line.rstrip("\n")
            if not stripped.strip() or stripped.lstrip().startswith("#"):
                continue
            m = re.match(r"^(\d+):\s*(.*)$", stripped)
            if m:
                entries.append([int(m.group(1)), m.group(2), number])
            elif stripped[:1] in " \t" and stripped.strip().startswith('"'):
                if not entries:
                    raise SourceError(f"{path}:{number}: continuation before the first entry")
                entries[-1][1] += " " + stripped.strip()
            else:
                raise SourceError(f"{path}:{number}: cannot read this line")
    ids = [e[0] for e in entries]
    if ids != list(range(STRING_COUNT)):
        raise SourceError(f"{path}: need strings 0 to {STRING_COUNT - 1} in order, found {ids}")
    return [quoted_pieces(text, f"{path}:{line}") for _, text, line in entries]


def read_controls(path):
    """The control numbers by name, from the enum of resources/dialog_controls.h."""
    controls = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^\s*([A-Z][A-Z0-9_]*)\s*=\s*(\d+)\s*,", line)
            if m:
                controls[m.group(1)] = int(m.group(2))
    if not controls:
        raise SourceError(f"{path}: no control numbers")
    return controls


def read_dialogs(path, controls):
    dialogs = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = f"{path}:{number}"
            s = line.strip()
            if not s or s.startswith("#"):
                continue
            word, _, rest = s.partition(" ")
            rest = rest.strip()
            if word == "dialog":
                if current is not None:
                    raise SourceError(f"{where}: dialog inside a dialog")
                current = {"name": rest, "controls": [], "caption": b"", "exstyle": 0}
                continue
            if current is None:
                raise SourceError(f"{where}: {word!r} outside a dialog")
            if word == "end":
                for key in ("style", "position", "size", "font"):
                    if key not in current:
                        raise SourceError(f"{where}: dialog {current['name']} lacks {key}")
                dialogs[current["name"]] = current
                current = None
            elif word in ("style", "exstyle"):
                current[word] = int(rest, 0)
            elif word in ("position", "size"):
                current[word] = tuple(int(v) for v in rest.split())
                if len(current[word]) != 2:
                    raise SourceError(f"{where}: {word} needs two numbers")
            elif word == "caption":
                current["caption"] = quoted_pieces(rest, where)
            elif word == "font":
                points, _, face = rest.partition(" ")
                current["font"] = (int(points), quoted_pieces(face, where))
            elif word == "control":
                m = re.match(r'^(\d+|[A-Z][A-Z0-9_]*)\s+("[^"]*"|\w+)\s+(\S+)\s+(-?\d+)\s+(-?\d+)\s+(\d+)\s+(\d+)\s+(.*)$',
                             rest)
                if not m:
                    raise SourceError(f"{where}: cannot read this control")
                cls = m.group(2)
                if cls.startswith('"'):
                    cls = quoted_pieces(cls, where)
                elif cls in CLASS_ORDINALS:
                    cls = CLASS_ORDINALS[cls]
                else:
                    raise SourceError(f"{where}: unknown class {cls}")
                ident = m.group(1)
                if not ident.isdigit() and ident not in controls:
                    raise SourceError(f"{where}: unknown control {ident}")
                current["controls"].append({
                    "id": int(ident) if ident.isdigit() else controls[ident], "class": cls, "style": int(m.group(3), 0),
                    "rect": tuple(int(m.group(i)) for i in range(4, 8)),
                    "text": quoted_pieces(m.group(8), where),
                })
            else:
                raise SourceError(f"{where}: unknown keyword {word!r}")
    if current is not None:
        raise SourceError(f"{path}: dialog {current['name']} has no end")
    for name in ("main", "password"):
        if name not in dialogs:
            raise SourceError(f"{path}: no dialog named {name}")
    return dialogs


def utf16z(text):
    # Dialog texts are ASCII in the sources (unescape refuses anything else above 127).
    return text.decode("ascii").encode("utf-16-le") + b"\0\0"


def pad4(buf):
    while len(buf) % 4:
        buf += b"\0"


def build_template(d):
    """Standard in-memory dialog template: DLGTEMPLATE, then DLGITEMTEMPLATE items."""
    style = d["style"]
    if not style & DS_SETFONT:
        raise SourceError(f"dialog {d['name']}: the style must include DS_SETFONT")
    x, y = d["position"]
    cx, cy = d["size"]
    t = bytearray(struct.pack("<IIHhhhh", style, d["exstyle"], len(d["controls"]), x, y, cx, cy))
    t += b"\0\0"  # no menu
    t += b"\0\0"  # the standard dialog class
    t += utf16z(d["caption"])
    points, face = d["font"]
    t += struct.pack("<H", points) + utf16z(face)
    for c in d["controls"]:
        pad4(t)
        cx_, cy_, w, h = c["rect"]
        t += struct.pack("<IIhhhhH", c["style"], 0, cx_, cy_, w, h, c["id"])
        if isinstance(c["class"], int):
            t += struct.pack("<HH", 0xFFFF, c["class"])
        else:
            t += utf16z(c["class"])
        t += utf16z(c["text"])
        t += b"\0\0"  # no creation data
    t += b"\0" * 8
    return bytes(t)


def deflate_raw(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return c.compress(data) + c.flush()


def build(strings, dialogs):
    decoded = bytearray()
    table = []
    for s in strings:
        table.append(len(decoded))
        decoded += s + b"\0"
    main_offset = len(decoded)
    table.append(main_offset)
    decoded += build_template(dialogs["main"])
    password = build_template(dialogs["password"])

    if len(decoded) > GUARD_POSITION:
        raise SourceError(f"decoded block is {len(decoded)} bytes; at most {GUARD_POSITION} fit "
                          "before the guard bytes")
    if main_offset + MAIN_TEMPLATE_COPY > BLOCK_SIZE:
        raise SourceError(f"main dialog template starts at {main_offset}; the {MAIN_TEMPLATE_COPY} "
                          f"bytes copied from there would pass the {BLOCK_SIZE}-byte block")
    if len(password) > PASSWORD_TEMPLATE_BUFFER:
        raise SourceError(f"password template is {len(password)} bytes; the buffer holds "
                          f"{PASSWORD_TEMPLATE_BUFFER}")

    first = deflate_raw(bytes(decoded))
    second = deflate_raw(password)
    # The encoder's output must come back unchanged.
    if zlib.decompress(first, -15) != bytes(decoded) or zlib.decompress(second, -15) != password:
        raise SourceError("raw Deflate round trip failed")

    area = bytearray(struct.pack("<%dI" % TABLE_ENTRIES, *table))
    area += b"\0" * 4
    assert len(area) == FIRST_STREAM_OFFSET
    area += first
    while len(area) % 8:
        area += b"\0"
    second_offset = len(area)
    area += second
    for sig in ZIP_SIGNATURES:
        if sig in area:
            raise SourceError(f"the encoded area contains the ZIP signature {sig.hex()}; "
                              "change a text slightly to move it")
    return {
        "area": bytes(area),
        "FIRST_STREAM_OFFSET": FIRST_STREAM_OFFSET,
        "FIRST_STREAM_LENGTH": len(first),
        "SECOND_STREAM_OFFSET": second_offset,
        "SECOND_STREAM_LENGTH": len(second),
        "PASSWORD_TEMPLATE_SIZE": len(password),
        "FIRST_DECODED_SIZE": len(decoded),
        "MAIN_TEMPLATE_OFFSET": main_offset,
    }


def write_outputs(out_dir, r):
    area = r["area"]
    names = ["FIRST_STREAM_OFFSET", "FIRST_STREAM_LENGTH", "SECOND_STREAM_OFFSET",
             "SECOND_STREAM_LENGTH", "PASSWORD_TEMPLATE_SIZE", "FIRST_DECODED_SIZE",
             "MAIN_TEMPLATE_OFFSET"]
    h = ["// Generated by tools/resgen.py from resources/strings.txt and resources/dialogs.txt.",
         "// Do not edit.",
         "#pragma once",
         '#include "platform/win.h"',
         "",
         "enum : DWORD {",
         f"    RESOURCE_AREA_SIZE = {len(area)},"]
    h += [f"    {n} = {r[n]}," for n in names]
    h += ["};", "",
          "// Offset table, then the two raw Deflate streams. Writable, so it sits in the data",
          "// section with the configuration block.",
          "extern BYTE resource_area[RESOURCE_AREA_SIZE];", ""]
    c = ["// Generated by tools/resgen.py. Do not edit.",
         '#include "resource_area.h"', "",
         "BYTE resource_area[RESOURCE_AREA_SIZE] = {"]
    for i in range(0, len(area), 16):
        c.append("    " + ", ".join(f"0x{b:02x}" for b in area[i:i + 16]) + ",")
    c += ["};", ""]
    write_if_changed(f"{out_dir}/resource_area.h", "\n".join(h))
    write_if_changed(f"{out_dir}/resource_area.cpp", "\n".join(c))


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--strings", required=True)
    p.add_argument("--dialogs", required=True)
    p.add_argument("--controls", required=True, help="the header that numbers the controls")
    p.add_argument("--out-dir", required=True)
    args = p.parse_args()
    try:
        result = build(read_strings(args.strings), read_dialogs(args.dialogs, read_controls(args.controls)))
    except (SourceError, OSError, ValueError) as e:
        fail(str(e))
    write_outputs(args.out_dir, result)
    print(f"resgen: decoded block {result['FIRST_DECODED_SIZE']} bytes "
          f"(main template at {result['MAIN_TEMPLATE_OFFSET']}), streams "
          f"{result['FIRST_STREAM_LENGTH']} + {result['SECOND_STREAM_LENGTH']} bytes, "
          f"password template {result['PASSWORD_TEMPLATE_SIZE']} bytes")


if __name__ == "__main__":
    main()
