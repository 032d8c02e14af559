#!/usr/bin/env python3
"""Builds the language packs of the self-extractor from resources/lang/*.txt and the dialogs.

Every language file (resources/lang/README.md describes the format) is checked against en.txt
and turned into a pack: a 20-byte header and one raw Deflate stream of the language's block.

  header   u16 format (1), u16 entries, u16 LANGID, u16 flags (1: right to left),
           u16 block bytes (at most 16384), 10 bytes of tag (ASCII, NUL-padded)
  block    u16 offset of each entry, then the entries: the messages in en.txt's order (UTF-8,
           NUL-ended), the main and the password dialog's template (DLGTEMPLATEEX, at offsets
           that are multiples of 4)

The stub carries the English pack in its data (resource_area.h/.cpp, with the message numbers
MSG_KEY of en.txt's keys); the tool carries every other pack (language_packs.h/.cpp) and adds
those the publisher chooses to the files it builds.

  resgen.py --lang-dir DIR --dialogs FILE --controls FILE --out-dir DIR
  resgen.py --check FILE...        checks translations against en.txt beside them
"""
import argparse
import os
import re
import struct
import sys
import zlib

PACK_FORMAT = 1
PACK_HEADER = 20
TAG_BYTES = 10
FLAG_RIGHT_TO_LEFT = 1
BLOCK_SIZE = 16384                 # the stub decodes a pack into a block this large

CLASS_ORDINALS = {"BUTTON": 0x0080, "EDIT": 0x0081, "STATIC": 0x0082}
DS_SETFONT = 0x40
DS_SHELLFONT = 0x48
WS_EX_LAYOUTRTL = 0x00400000
WS_EX_NOINHERITLAYOUT = 0x00100000
DEFAULT_CHARSET = 1
FSI, PDI = "\u2068", "\u2069"      # first-strong isolate, pop directional isolate

# Complete ZIP record signatures must not appear in the stub or its resources: a reader that
# scans for them would mistake them for archive records.
ZIP_SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x07\x08"]

# Texts whose access keys share one dialog.
ACCESS_KEY_GROUPS = {"main": ("main.", "when_done_open"), "password": ("password.",)}
HEADER_FIELDS = ("language", "langid", "name", "direction", "width", "height")


class SourceError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Language files


class Language:
    def __init__(self, path):
        self.path = path
        self.header = {}
        self.header_lines = {}
        self.entries = {}       # key -> text (str)
        self.lines = {}         # key -> line number
        self.keep = set()       # keys marked keep (en.txt only)
        self.order = []         # keys in file order

    @property
    def tag(self):
        return self.header.get("language", os.path.splitext(os.path.basename(self.path))[0])

    @property
    def label(self):
        return "%s (%s)" % (self.header.get("name", "?"), self.tag)

    @property
    def langid(self):
        return int(self.header["langid"], 16)

    @property
    def right_to_left(self):
        return self.header.get("direction") == "rtl"


PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"')
KEY = re.compile(r"^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)?$")


def unescape(body, where):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            if ord(c) < 32:
                raise SourceError(f"{where}: a control character in a text; write it as an escape")
            out.append(c)
            i += 1
            continue
        e = body[i + 1:i + 2]
        if e == "n":
            out.append("\n")
            i += 2
        elif e in ('"', "\\"):
            out.append(e)
            i += 2
        elif e == "u" and re.fullmatch(r"[0-9A-Fa-f]{4}", body[i + 2:i + 6]):
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        else:
            raise SourceError(f"{where}: unknown escape \\{e}")
    text = "".join(out)
    if "\0" in text:
        raise SourceError(f"{where}: NUL inside a text")
    return text


def quoted_pieces(text, where):
    pieces = []
    pos = 0
    text = text.strip()
    while pos < len(text):
        m = PIECE.match(text, pos)
        if not m:
            raise SourceError(f"{where}: expected a text in double quotes at {text[pos:]!r}")
        pieces.append(unescape(m.group(1), where))
        pos = m.end()
        while pos < len(text) and text[pos] in " \t":
            pos += 1
    if not pieces:
        raise SourceError(f"{where}: an entry without a text")
    return "".join(pieces)


def read_language(path):
    """Parses a language file; raises SourceError naming the file and line of the first fault
    that stops reading."""
    lang = Language(path)
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except UnicodeDecodeError as e:
        raise SourceError(f"{path}: not UTF-8 text ({e.reason} at byte {e.start})")
    current = None  # [key, raw, line]

    def finish():
        if current is None:
            return
        key, raw, line = current
        where = f"{path}:{line}"
        keep = False
        if raw.startswith("keep ") or raw.startswith("keep\t"):
            keep = True
            raw = raw[4:]
        if key in lang.entries:
            raise SourceError(f"{where}: {lang.label}: entry {key} is written twice "
                              f"(first on line {lang.lines[key]})")
        lang.entries[key] = quoted_pieces(raw, where)
        lang.lines[key] = line
        lang.order.append(key)
        if keep:
            lang.keep.add(key)

    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        if line[:1] in " \t" and stripped.startswith('"'):
            if current is None:
                raise SourceError(f"{path}:{number}: a continued text before the first entry")
            current[1] += " " + stripped
            continue
        finish()
        current = None
        if stripped.startswith("@"):
            name, _, value = stripped[1:].partition(" ")
            if name not in HEADER_FIELDS:
                raise SourceError(f"{path}:{number}: unknown header field @{name}")
            lang.header[name] = value.strip()
            lang.header_lines[name] = number
            continue
        m = re.match(r"^(\S+)\s*=\s*(.*)$", stripped)
        if not m or not KEY.match(m.group(1)):
            raise SourceError(f"{path}:{number}: cannot read this line (want: key = \"text\")")
        current = [m.group(1), m.group(2), number]
    finish()
    return lang


def header_faults(lang):
    faults = []
    for name in HEADER_FIELDS:
        if name not in lang.header:
            faults.append((None, f"header field @{name} is missing"))
    if faults:
        return faults
    h = lang.header
    stem = os.path.splitext(os.path.basename(lang.path))[0]
    line = lang.header_lines
    if h["language"] != stem:
        faults.append((line["language"], f"@language {h['language']} is not the file's name {stem}"))
    if not re.fullmatch(r"[a-z]{2,3}(-[A-Z][A-Za-z0-9]{1,3})?", h["language"]) or \
            len(h["language"]) >= TAG_BYTES:
        faults.append((line["language"], f"@language {h['language']!r} is not a tag such as de or pt-BR"))
    try:
        langid = int(h["langid"], 16)
        if not 0 < langid <= 0xFFFF or langid & 0x3FF == 0:
            raise ValueError
    except ValueError:
        faults.append((line["langid"], f"@langid {h['langid']!r} is not a language identifier "
                                       "such as 0x0407"))
    if not h["name"]:
        faults.append((line["name"], "@name is empty"))
    if h["direction"] not in ("ltr", "rtl"):
        faults.append((line["direction"], f"@direction {h['direction']!r}: ltr or rtl"))
    for name in ("width", "height"):
        if not re.fullmatch(r"\d+", h[name]) or not 50 <= int(h[name]) <= 250:
            faults.append((line[name], f"@{name} {h[name]!r}: a per cent from 50 to 250"))
    return faults


# ---------------------------------------------------------------------------------------------
# Placeholders: %N with an optional conversion between exclamation marks, %% a percent sign.

PLACEHOLDER = re.compile(r"%(?:(%)|([1-9])(?:!([^!]*)!)?|(.?))", re.S)
CONVERSION = re.compile(r"0?[0-9]{0,2}l{0,2}[sdux]|0?[0-9]{0,2}l{0,2}X")


def placeholders(text):
    """[(number, conversion or None)] in order; raises ValueError for a stray %."""
    found = []
    for m in PLACEHOLDER.finditer(text):
        if m.group(1):
            continue
        if m.group(2) is None:
            raise ValueError("a % that is no placeholder (write %% for a percent sign)")
        conv = m.group(3)
        if conv is not None and not CONVERSION.fullmatch(conv):
            raise ValueError(f"placeholder %{m.group(2)}!{conv}!: unknown conversion")
        found.append((int(m.group(2)), conv))
    return found


# Switches of the command line (/AUTO, -info): a / or - at the start of a word.
SWITCH = re.compile(r"(?<![\w/-])[/-](?:[A-Za-z]+|\?)")


def switch_words(text):
    return set(SWITCH.findall(text))


def access_keys(text):
    """The characters that follow a single & (&& is a literal ampersand)."""
    keys = []
    i = 0
    while i < len(text):
        if text[i] == "&":
            if text[i + 1:i + 2] == "&":
                i += 2
                continue
            keys.append(text[i + 1:i + 2])
        i += 1
    return keys


def access_group(key):
    for group, members in ACCESS_KEY_GROUPS.items():
        for m in members:
            if key == m or (m.endswith(".") and key.startswith(m)):
                return group
    return None


def english_faults(en):
    faults = [(line, fault) for line, fault in header_faults(en)]
    for key in en.order:
        try:
            numbers = [n for n, _ in placeholders(en.entries[key])]
        except ValueError as e:
            faults.append((en.lines[key], f"entry {key}: {e}"))
            continue
        if sorted(set(numbers)) != list(range(1, len(set(numbers)) + 1)):
            faults.append((en.lines[key], f"entry {key}: placeholders must be %1, %2, ... "
                                          "without gaps"))
    return faults


def translation_faults(en, lang):
    """Every fault of a translation as (line or None, text)."""
    faults = header_faults(lang)
    for key in lang.order:
        if key not in en.entries:
            faults.append((lang.lines[key], f"entry {key} is not an entry of en.txt"))
        elif key in en.keep:
            faults.append((lang.lines[key], f"entry {key} is never translated (keep in "
                                            "en.txt): leave it out"))
    for key in en.order:
        if key in en.keep:
            continue
        if key not in lang.entries:
            faults.append((None, f"entry {key} is missing"))
            continue
        line = lang.lines[key]
        theirs = lang.entries[key]
        try:
            found = placeholders(theirs)
        except ValueError as e:
            faults.append((line, f"entry {key}: {e}"))
            continue
        english = dict(placeholders(en.entries[key]))
        numbers = [n for n, _ in found]
        for n in sorted(set(english) - set(numbers)):
            faults.append((line, f"entry {key}: placeholder %{n} is missing"))
        for n in sorted(set(numbers) - set(english)):
            faults.append((line, f"entry {key}: placeholder %{n} is not in the English text"))
        for n in sorted({n for n in numbers if numbers.count(n) > 1}):
            faults.append((line, f"entry {key}: placeholder %{n} is written more than once"))
        for n, conv in found:
            if conv is not None and n in english and conv != (english[n] or "s"):
                want = english[n] or "s"
                faults.append((line, f"entry {key}: placeholder %{n}!{conv}! converts otherwise "
                                     f"than the English %{n}!{want}!"))
        for word in sorted(switch_words(en.entries[key])):
            if not re.search(r"(?<![\w/-])" + re.escape(word) + r"(?![A-Za-z])", theirs):
                faults.append((line, f"entry {key}: the switch {word} must stay as it is"))
        if access_group(key) and len(access_keys(en.entries[key])) != len(access_keys(theirs)):
            want = len(access_keys(en.entries[key]))
            faults.append((line, f"entry {key}: needs {want} access key{'s' if want != 1 else ''}"
                                 f" (&), has {len(access_keys(theirs))}"))
        elif access_group(key) and any(not k or k.isspace() for k in access_keys(theirs)):
            faults.append((line, f"entry {key}: an & must stand before a character"))
    for group in ACCESS_KEY_GROUPS:
        seen = {}
        for key in lang.order:
            if access_group(key) != group or key not in en.entries:
                continue
            for k in access_keys(lang.entries[key]):
                if k and k.casefold() in seen:
                    faults.append((lang.lines[key], f"entry {key}: access key &{k} is taken by "
                                                    f"{seen[k.casefold()]}"))
                seen.setdefault(k.casefold(), key)
    return faults


def report(lang, faults):
    lines = []
    for line, fault in sorted(faults, key=lambda f: (f[0] or 0, f[1])):
        where = f"{lang.path}:{line}" if line else lang.path
        lines.append(f"{where}: {lang.label}: {fault}")
    return lines


# ---------------------------------------------------------------------------------------------
# Dialog templates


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


def text_field(value, where):
    """A dialog text: an entry of the language files (@key) or a quoted text."""
    value = value.strip()
    if value.startswith("@"):
        if not KEY.match(value[1:]):
            raise SourceError(f"{where}: {value} is not an entry's key")
        return ("entry", value[1:])
    return ("text", quoted_pieces(value, where))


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
                current = {"name": rest, "controls": [], "caption": ("text", ""), "exstyle": 0}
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
                current["caption"] = text_field(rest, where)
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
                    "id": int(ident) if ident.isdigit() else controls[ident],
                    "class": cls, "style": int(m.group(3), 0),
                    "rect": tuple(int(m.group(i)) for i in range(4, 8)),
                    "text": text_field(m.group(8), where),
                })
            else:
                raise SourceError(f"{where}: unknown keyword {word!r}")
    if current is not None:
        raise SourceError(f"{path}: dialog {current['name']} has no end")
    for name in ("main", "password"):
        if name not in dialogs:
            raise SourceError(f"{path}: no dialog named {name}")
    return dialogs


def dialog_keys(dialogs):
    keys = set()
    for d in dialogs.values():
        for field in [d["caption"]] + [c["text"] for c in d["controls"]]:
            if field[0] == "entry":
                keys.add(field[1])
    return keys


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def pad4(buf):
    while len(buf) % 4:
        buf += b"\0"


def scaled(value, per_cent):
    return (value * per_cent + 50) // 100


def build_template(d, texts, lang):
    """DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items, in the language's texts and widths."""
    style = d["style"]
    if style & DS_SHELLFONT != DS_SHELLFONT:
        raise SourceError(f"dialog {d['name']}: the style must include DS_SHELLFONT (0x48)")
    wide = int(lang.header["width"])
    high = int(lang.header["height"])
    # A right-to-left dialog is mirrored, and so is each control but the edit fields: a path
    # and a password read from left to right in any language. The controls take their layout
    # from their own style, not from the dialog's.
    rtl = lang.right_to_left
    exstyle = d["exstyle"] | (WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT if rtl else 0)

    def text_of(field):
        return texts[field[1]] if field[0] == "entry" else field[1]

    x, y = d["position"]
    cx, cy = d["size"]
    t = bytearray(struct.pack("<HHIIIHhhhh", 1, 0xFFFF, 0, exstyle, style, len(d["controls"]),
                              x, y, scaled(cx, wide), scaled(cy, high)))
    t += b"\0\0"  # no menu
    t += b"\0\0"  # the standard dialog class
    t += utf16z(text_of(d["caption"]))
    points, face = d["font"]
    t += struct.pack("<HHBB", points, 400, 0, DEFAULT_CHARSET) + utf16z(face)
    for c in d["controls"]:
        pad4(t)
        cx_, cy_, w, h = c["rect"]
        mirrored = rtl and c["class"] != CLASS_ORDINALS["EDIT"]
        t += struct.pack("<IIIhhhhI", 0, WS_EX_LAYOUTRTL if mirrored else 0, c["style"],
                         scaled(cx_, wide), scaled(cy_, high), scaled(w, wide), scaled(h, high),
                         c["id"])
        if isinstance(c["class"], int):
            t += struct.pack("<HH", 0xFFFF, c["class"])
        else:
            t += utf16z(c["class"])
        t += utf16z(text_of(c["text"]))
        t += b"\0\0"  # no creation data
    return bytes(t)


# ---------------------------------------------------------------------------------------------
# Blocks and packs


def stub_form(text, conversions, right_to_left):
    """A text as the stub's formatter takes it: %N$CONV with the English conversion, a string
    placeholder of a right-to-left text between isolation marks."""
    def placeholder(m):
        if m.group(1):
            return "%%"
        n = int(m.group(2))
        conv = conversions.get(n) or "s"
        out = "%" + str(n) + "$" + conv
        if right_to_left and conv.endswith("s"):
            out = FSI + out + PDI
        return out
    return PLACEHOLDER.sub(placeholder, text)


def deflate_raw(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return c.compress(data) + c.flush()


def build_pack(en, lang, dialogs, message_keys):
    texts = dict(en.entries)
    texts.update(lang.entries)
    conversions = {k: dict(placeholders(en.entries[k])) for k in en.order}
    entries = [stub_form(texts[k], conversions[k], lang.right_to_left).encode("utf-8") + b"\0"
               for k in message_keys]
    templates = [build_template(dialogs[name], texts, lang) for name in ("main", "password")]
    count = len(entries) + len(templates)
    block = bytearray(2 * count)
    offsets = []
    for e in entries:
        offsets.append(len(block))
        block += e
    for t in templates:
        pad4(block)
        offsets.append(len(block))
        block += t
    struct.pack_into("<%dH" % count, block, 0, *offsets)
    if len(block) > BLOCK_SIZE:
        raise SourceError(f"{lang.path}: {lang.label}: its block is {len(block)} bytes; at most "
                          f"{BLOCK_SIZE} fit the program's block")
    assert block[-1] == 0, "the last template ends with a NUL"
    stream = deflate_raw(bytes(block))
    if zlib.decompress(stream, -15) != bytes(block):
        raise SourceError("raw Deflate round trip failed")
    flags = FLAG_RIGHT_TO_LEFT if lang.right_to_left else 0
    header = struct.pack("<HHHHH", PACK_FORMAT, count, lang.langid, flags, len(block))
    header += lang.tag.encode("ascii").ljust(TAG_BYTES, b"\0")
    pack = header + stream
    for sig in ZIP_SIGNATURES:
        if sig in pack:
            raise SourceError(f"{lang.path}: {lang.label}: the pack contains the ZIP signature "
                              f"{sig.hex()}; change a text slightly to move it")
    return pack, len(block)


def load_all(lang_dir, dialogs):
    """en.txt and every translation, checked; raises SourceError listing every fault."""
    en = read_language(os.path.join(lang_dir, "en.txt"))
    problems = report(en, english_faults(en))
    keys = dialog_keys(dialogs)
    for key in sorted(keys - set(en.entries)):
        problems.append(f"dialogs: {key} is not an entry of en.txt")
    for key in en.order:
        if key.split(".")[0] in dialogs and key not in keys:
            problems.append(f"{en.path}:{en.lines[key]}: entry {key} is in no dialog")
    languages = []
    for name in sorted(os.listdir(lang_dir)):
        if not name.endswith(".txt") or name == "en.txt":
            continue
        try:
            lang = read_language(os.path.join(lang_dir, name))
        except SourceError as e:
            problems.append(str(e))
            continue
        problems += report(lang, translation_faults(en, lang))
        languages.append(lang)
    seen = {"en": en, en.header.get("langid"): en}
    for lang in languages:
        for k in (lang.tag, lang.header.get("langid")):
            if k in seen and seen[k] is not lang:
                problems.append(f"{lang.path}: {lang.label}: {k} is taken by {seen[k].path}")
            seen[k] = lang
    if problems:
        raise SourceError("\n".join(problems))
    return en, languages


def message_keys_of(en, dialogs):
    keys = dialog_keys(dialogs)
    return [k for k in en.order if k not in keys]


def c_array(name, data):
    lines = [f"{name} = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
    lines.append("};")
    return lines


def write_outputs(out_dir, en, en_pack, en_block, message_keys, packs):
    h = ["// Generated by tools/resgen.py from resources/lang/ and resources/dialogs.txt.",
         "// Do not edit.",
         "#pragma once",
         '#include "platform/win.h"',
         "",
         "// The messages, by en.txt's keys, then the two dialog templates.",
         "enum : UINT {"]
    h += [f"    MSG_{k.upper()} = {i}," for i, k in enumerate(message_keys)]
    h += [f"    MAIN_DIALOG_ENTRY = {len(message_keys)},",
          f"    PASSWORD_DIALOG_ENTRY = {len(message_keys) + 1},",
          f"    LANGUAGE_ENTRIES = {len(message_keys) + 2},",
          "};", "",
          "enum : DWORD {",
          f"    PACK_FORMAT = {PACK_FORMAT},",
          f"    PACK_HEADER = {PACK_HEADER},",
          f"    PACK_FLAG_RIGHT_TO_LEFT = {FLAG_RIGHT_TO_LEFT},",
          f"    LANGUAGE_BLOCK_SIZE = {BLOCK_SIZE},",
          f"    RESOURCE_AREA_SIZE = {len(en_pack)},",
          f"    ENGLISH_BLOCK_BYTES = {en_block},",
          "};", "",
          "// The English pack. Writable, so it sits in the data section with the configuration",
          "// block.",
          "extern BYTE resource_area[RESOURCE_AREA_SIZE];", ""]
    c = ["// Generated by tools/resgen.py. Do not edit.", '#include "resource_area.h"', ""]
    c += c_array("BYTE resource_area[RESOURCE_AREA_SIZE]", en_pack) + [""]
    write_if_changed(os.path.join(out_dir, "resource_area.h"), "\n".join(h))
    write_if_changed(os.path.join(out_dir, "resource_area.cpp"), "\n".join(c))

    lh = ["// Generated by tools/resgen.py from resources/lang/. Do not edit.",
          "#pragma once",
          "#include <cstddef>",
          "#include <cstdint>",
          "",
          "// The language packs the builder can add to a self-extractor (English is the stub's",
          "// own), in the order of their tags.",
          "struct LanguagePack {",
          "    const char* tag;    // de, pt-BR",
          "    uint16_t langid;",
          "    const char* name;   // in the language itself, UTF-8",
          "    const uint8_t* bytes;",
          "    size_t size;",
          "};",
          f"constexpr size_t LANGUAGE_PACK_COUNT = {len(packs)};",
          "extern const LanguagePack LANGUAGE_PACKS[LANGUAGE_PACK_COUNT > 0 ? LANGUAGE_PACK_COUNT : 1];",
          ""]
    lc = ["// Generated by tools/resgen.py. Do not edit.", '#include "language_packs.h"', ""]
    for lang, pack, _ in packs:
        lc += c_array("static const uint8_t pack_%s[%d]" % (lang.tag.replace("-", "_"), len(pack)),
                      pack) + [""]
    lc.append("const LanguagePack LANGUAGE_PACKS[LANGUAGE_PACK_COUNT > 0 ? LANGUAGE_PACK_COUNT : 1] = {")
    for lang, pack, _ in packs:
        name = lang.header["name"].encode("utf-8")
        escaped = "".join(chr(b) if 32 <= b < 127 and b not in (34, 92) else "\\%03o" % b
                          for b in name)
        lc.append(f'    {{"{lang.tag}", 0x{lang.langid:04X}, "{escaped}", '
                  f'pack_{lang.tag.replace("-", "_")}, sizeof pack_{lang.tag.replace("-", "_")}}},')
    if not packs:
        lc.append("    {nullptr, 0, nullptr, nullptr, 0},")
    lc += ["};", ""]
    write_if_changed(os.path.join(out_dir, "language_packs.h"), "\n".join(lh))
    write_if_changed(os.path.join(out_dir, "language_packs.cpp"), "\n".join(lc))


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def check_files(paths):
    """--check: each file against the en.txt beside it; returns the faults' lines."""
    problems = []
    for path in paths:
        en_path = os.path.join(os.path.dirname(os.path.abspath(path)), "en.txt")
        try:
            en = read_language(en_path)
            lang = read_language(path)
        except SourceError as e:
            problems.append(str(e))
            continue
        problems += report(en, english_faults(en))
        if os.path.abspath(path) != os.path.abspath(en_path):
            problems += report(lang, translation_faults(en, lang))
    return problems


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--lang-dir")
    p.add_argument("--dialogs")
    p.add_argument("--controls", help="the header that numbers the controls")
    p.add_argument("--out-dir")
    p.add_argument("--check", nargs="+", metavar="FILE")
    args = p.parse_args()
    if args.check:
        problems = check_files(args.check)
        for line in problems:
            print("resgen: " + line, file=sys.stderr)
        if not problems:
            print(f"resgen: {len(args.check)} file(s) checked, no fault")
        sys.exit(1 if problems else 0)
    if not (args.lang_dir and args.dialogs and args.controls and args.out_dir):
        p.error("--lang-dir, --dialogs, --controls and --out-dir are needed (or --check)")
    try:
        dialogs = read_dialogs(args.dialogs, read_controls(args.controls))
        en, languages = load_all(args.lang_dir, dialogs)
        keys = message_keys_of(en, dialogs)
        en_pack, en_block = build_pack(en, en, dialogs, keys)
        packs = []
        for lang in sorted(languages, key=lambda l: l.tag):
            pack, block = build_pack(en, lang, dialogs, keys)
            packs.append((lang, pack, block))
    except (SourceError, OSError, ValueError) as e:
        for line in str(e).splitlines():
            print("resgen: " + line, file=sys.stderr)
        sys.exit(1)
    write_outputs(args.out_dir, en, en_pack, en_block, keys, packs)
    largest = max([(en_block, "en")] + [(b, l.tag) for l, _, b in packs])
    print(f"resgen: {len(keys)} messages; English block {en_block} bytes, pack {len(en_pack)} "
          f"bytes; {len(packs)} other language(s): "
          + ", ".join(f"{l.tag} {len(p)}" for l, p, _ in packs)
          + f"; largest block {largest[0]} bytes ({largest[1]}) of {BLOCK_SIZE}")


if __name__ == "__main__":
    main()
