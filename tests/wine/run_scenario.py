#!/usr/bin/env python3
"""Runs one whole-program scenario of the self-extractor under Wine.

Builds a self-extractor from a fixture folder with `kestro-sfx build`, damages it where the
scenario says, runs it through the scenario driver inside the shared Wine session, and checks
the driver's transcript (every window and message box, in order, with caption, text and
buttons; the exit code) and the extracted files (bytes, and times equal to the entries' DOS
times).

    run_scenario.py --list
    run_scenario.py --sfx KESTRO_SFX --stub STUB.exe [--stub-x64 STUB64.exe] --driver DRIVER.exe
                    [--probe PROBE.exe] --session DIR --work DIR NAME
"""
import argparse
import calendar
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_ENV = os.path.join(HERE, "..", "..", "scripts", "wine-env.sh")
WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# The exit status of a scenario that this machine cannot run (ctest reports it as skipped).
SKIPPED = 77

CAPTION = "Kestro Self-Extractor"
HEADER_CORRUPT = ("Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
MSG_INCOMPLETE = ("This is an incomplete self-extractor;\nplease re-create the file and try "
                  "again.")
MSG_DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   If "
               "you downloaded this file, try downloading again.")
MSG_SUCCESS = "%d file(s) unzipped successfully"
MSG_OVERWRITE = "File %s already exists.  Overwrite file?"
MSG_BAD_CRC = ("ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file "
               "transfer error.")
MSG_NO_FOLDER = "No folder specified."
INTRO = "To unzip all files in %s to the specified folder press the Unzip button."

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
ID_UNZIP, ID_CLOSE, ID_FOLDER, ID_INTRO = 1, 2, 106, 101
MSGBOX_TEXT_ID = 0xFFFF

CONFIG_SIGNATURE = b"QRD\x01sfx\x02"
SFX_CRC_SKIPS_PE_HEADERS = 0x800

OUT_DIR_NAME = "out dir"  # the blank matters: the folder travels quoted on the command line


def winpath(path):
    """Wine's drive Z: is the host's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---------------------------------------------------------------------------------------------
# Fixtures


def make_tree(root):
    """A folder with text, incompressible and empty files in nested folders; odd-second times
    so that the 2-second DOS resolution shows."""
    rnd = random.Random(1951)
    files = {
        "payload/readme.txt": b"Kestro self-extractor test file.\r\n" * 60,
        "payload/sub/noise.bin": bytes(rnd.getrandbits(8) for _ in range(70000)),
        "payload/sub/deep/empty.txt": b"",
        "payload/big.txt": b"".join(b"line %06d of a compressible file\n" % i
                                    for i in range(9000)),
    }
    return write_files(root, files), [os.path.join(root, "payload")]


def make_flat(root):
    """Three top-level files, no folders: a.txt, b.bin (stored: random), c.txt."""
    rnd = random.Random(1952)
    files = {
        "a.txt": b"first file\n" * 40,
        "b.bin": bytes(rnd.getrandbits(8) for _ in range(5000)),
        "c.txt": b"third file\n" * 40,
    }
    written = write_files(root, files)
    return written, [os.path.join(root, n) for n in sorted(files)]


def write_files(root, files):
    t = 1_600_000_001  # 2020-09-13 12:26:41 UTC, an odd second
    for i, (name, data) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (t + 7 * i, t + 7 * i))
    return files


# ---------------------------------------------------------------------------------------------
# Damage to a built file


def config_offset(data):
    at = data.find(CONFIG_SIGNATURE)
    if at < 0 or data.find(CONFIG_SIGNATURE, at + 1) >= 0:
        raise SystemExit("FAIL: the built file must hold exactly one configuration block")
    return at


def restamp_crc(data):
    """Recompute the stub CRC after a deliberate change, as the builder would have."""
    cfg = config_offset(data)
    stub_crc, archive_start = struct.unpack_from("<II", data, cfg + 8)
    flags = struct.unpack_from("<I", data, cfg + 28)[0]
    if stub_crc == 0:
        return
    region = bytearray(data[:archive_start])
    region[cfg + 8:cfg + 12] = b"\0\0\0\0"
    start = 0
    if flags & SFX_CRC_SKIPS_PE_HEADERS:
        start = struct.unpack_from("<I", region, 0x3C)[0] + 248
    struct.pack_into("<I", data, cfg + 8, zlib.crc32(bytes(region[start:])) & 0xFFFFFFFF)


def zero_completion_marker(data, ctx):
    cfg = config_offset(data)
    assert struct.unpack_from("<H", data, cfg + 42)[0] != 0
    struct.pack_into("<H", data, cfg + 42, 0)
    restamp_crc(data)
    return data


def flip_dos_stub_byte(data, ctx):
    # Inside the DOS stub's text: covered by the CRC, never executed.
    at = data.find(b"DOS mode")
    assert 0 < at < 0x100, "no DOS stub text"
    data[at] ^= 0x20
    return data


def flip_header_text_byte(data, ctx):
    cfg = config_offset(data)
    archive_start, texts_start = struct.unpack_from("<II", data, cfg + 12)
    assert 0 < texts_start < archive_start
    data[(texts_start + archive_start) // 2] ^= 0x01
    return data


def cut_before_end_record(data, ctx):
    cfg = config_offset(data)
    end_record = struct.unpack_from("<I", data, cfg + 20)[0]
    assert data[end_record:end_record + 4] == b"PK\x05\x06"
    return data[:end_record - 10]


def patch_stored_entry(name):
    def patch(data, ctx):
        with zipfile.ZipFile(ctx["exe"]) as z:
            info = z.getinfo(name)
        assert info.compress_type == zipfile.ZIP_STORED, "the patched entry must be stored"
        at = info.header_offset
        assert data[at:at + 4] == b"PK\x03\x04"
        name_len, extra_len = struct.unpack_from("<HH", data, at + 26)
        at += 30 + name_len + extra_len + 100
        data[at] ^= 0x55
        patched = bytearray(ctx["files"][name])
        patched[100] ^= 0x55
        ctx["patched"] = bytes(patched)
        ctx["bad_crc"] = (zlib.crc32(ctx["patched"]) & 0xFFFFFFFF, info.CRC)
        return data
    return patch


# ---------------------------------------------------------------------------------------------
# Expected windows


def box(text, buttons, caption=CAPTION):
    return {"kind": "box", "caption": caption, "text": text, "buttons": sorted(buttons)}


def dialog(caption=None, controls=None, optional=False):
    return {"kind": "dialog", "caption": caption, "controls": controls or {}, "optional": optional}


def other_window(caption, texts):
    """A dialog that is neither the main dialog nor a message box (folder browser, password)."""
    return {"kind": "window", "caption": caption, "texts": texts}


def main_caption(ctx):
    return "%s - %s" % (CAPTION, os.path.basename(ctx["exe"]))


# ---------------------------------------------------------------------------------------------
# The scenarios. Each: build options, fixture, damage, command line, steps for the driver,
# expected windows (in order of appearance), and a check of the target folder.
#
# steps: list of (conditions, actions); conditions and actions are driver fields (driver.cpp).


def answer_box(text_part, button):
    # A message box: its text control has the id 0xFFFF (the dialog's status line may show the
    # same text).
    return (["id=%d" % MSGBOX_TEXT_ID, "text~" + text_part], [["click", str(button)]])


def unzip_into_target():
    return (["id=%d" % ID_FOLDER],
            [["settext", str(ID_FOLDER), "{target}"], ["click", str(ID_UNZIP)]])


def close_dialog():
    return (["id=%d" % ID_FOLDER], [["click", str(ID_CLOSE)]])


def success(n):
    return box(MSG_SUCCESS % n, [IDOK])


SCENARIOS = {}


def scenario(name, **kw):
    kw.setdefault("build", [])
    kw.setdefault("fixture", make_tree)
    kw.setdefault("damage", None)
    kw.setdefault("args", [])
    kw.setdefault("steps", [])
    kw.setdefault("files", "none")
    kw.setdefault("x64", False)
    kw.setdefault("prepare", None)   # ctx -> None, run before the driver (the session is up)
    kw.setdefault("cleanup", None)   # ctx -> None, run after the driver, whatever happened
    kw.setdefault("driver_args", [])  # more driver options (driver.cpp), {target} and {work}
    kw.setdefault("probe", False)
    kw.setdefault("exe_name", name + ".exe")  # may name a folder of the work folder too
    kw.setdefault("target_name", OUT_DIR_NAME)
    # The Unix locale Wine takes its ANSI code page from: C.UTF-8 gives 1252, as a Western
    # Windows has; ja_JP.UTF-8 (made by localedef in the session folder) gives 932.
    kw.setdefault("locale", "C.UTF-8")
    # (ctx, first, last) -> problems; first and last: the main dialog's controls by id, as first
    # and last seen
    kw.setdefault("final", None)
    # (ctx, controls) -> problems: the main dialog as seen when the first message box came up
    kw.setdefault("at_first_box", None)
    kw.setdefault("accept", None)   # ctx -> bool: build again until the built file suits
    kw.setdefault("exit_code", 0)
    kw.setdefault("check", None)    # ctx -> problems, once the run is over (ctx["events"])
    kw.setdefault("dpi", None)      # LogPixels for the run (96, 144, 192); None: as it is
    kw.setdefault("ui_font", None)  # the face that stands for Tahoma during the run (see below)
    kw.setdefault("timeout", None)  # seconds for the driver, when a run needs more than --timeout
    SCENARIOS[name] = kw


# The driver itself, on a tiny program of ours: a Yes/No question, an answer box after Yes, and
# the answer as the exit code.
scenario("driver_probe_yes", probe=True, exit_code=IDYES,
         steps=[answer_box("Go on?", IDYES), (["caption=Probe answer"], [["click", "1"]])],
         windows=lambda c: [box("Go on?", [IDYES, IDNO], caption="Probe"),
                            box("You said yes", [IDOK], caption="Probe answer")])

scenario("driver_probe_no", probe=True, exit_code=IDNO,
         steps=[answer_box("Go on?", IDNO)],
         windows=lambda c: [box("Go on?", [IDYES, IDNO], caption="Probe")])


def all_dialog_texts(ctx):
    return {ID_INTRO: INTRO % os.path.basename(ctx["exe"]), 105: "Unzip to &folder: ",
            102: "&Overwrite files without prompting", ID_UNZIP: "&Unzip", 113: "Run &Kestro",
            ID_CLOSE: "&Close", 112: "&About", 104: "&Help"}


scenario("unzip_interactive",
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c), all_dialog_texts(c)), success(len(c["files"]))],
         files="all")

scenario("auto_folder_on_command_line",
         args=["/AUTO", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)],
         files="all")

scenario("auto_folder_on_command_line_x64", x64=True,
         args=["/AUTO", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)],
         files="all")

scenario("info_text",
         build=["--info", "Built for the Wine tests.\nSecond line."],
         args=["-info"],
         steps=[answer_box("Built for the Wine tests.", IDOK)],
         windows=lambda c: [box("Built for the Wine tests.\nSecond line.", [IDOK])])

# The DOS stub lies in the PE headers, which the CRC leaves out by default (for signing).
for _name, _damage, _crc in (("damaged_dos_stub", flip_dos_stub_byte, ["--crc-covers-pe-headers"]),
                             ("damaged_header_texts", flip_header_text_byte, [])):
    scenario(_name, build=["--info", "some information text"] + _crc, damage=_damage,
             steps=[answer_box("header corrupt", IDOK)],
             windows=lambda c: [box(HEADER_CORRUPT, [IDOK])])

scenario("truncated_file", damage=cut_before_end_record,
         steps=[answer_box("damaged, truncated", IDOK)],
         windows=lambda c: [box(MSG_DAMAGED, [IDOK])])

scenario("unfinished_file", damage=zero_completion_marker,
         steps=[answer_box("incomplete self-extractor", IDOK)],
         windows=lambda c: [box(MSG_INCOMPLETE, [IDOK])])

# The start-up message in its three button forms, and what each answer does.
for _name, _build, _buttons, _answer, _goes_on in (
        ("startup_message_ok", [], [IDOK], IDOK, True),
        ("startup_message_yes", ["--ask", "yesno"], [IDYES, IDNO], IDYES, True),
        ("startup_message_no", ["--ask", "yesno"], [IDYES, IDNO], IDNO, False),
        ("startup_message_okcancel_ok", ["--ask", "okcancel"], [IDOK, IDCANCEL], IDOK, True),
        ("startup_message_cancel", ["--ask", "okcancel"], [IDOK, IDCANCEL], IDCANCEL, False),
        ("startup_message_custom_title", ["--title", "Custom Title"], [IDOK], IDOK, True)):
    _caption = "Custom Title" if "--title" in _build else CAPTION
    scenario(_name, build=["--message", "Welcome to the test."] + _build,
             steps=[answer_box("Welcome to the test.", _answer)] +
                   ([close_dialog()] if _goes_on else []),
             windows=(lambda cap, buttons, goes_on: lambda c:
                      [box("Welcome to the test.", buttons, caption=cap)] +
                      ([dialog(main_caption(c))] if goes_on else []))(
                          _caption, _buttons, _goes_on))

for _name, _build, _caption in (
        ("caption_default", ["--title", "Ignored Title"], None),
        ("caption_title_as_caption", ["--title-as-caption", "--title", "My Setup Title"],
         "My Setup Title"),
        ("caption_title_as_caption_no_title", ["--title-as-caption"], "Setup")):
    scenario(_name, build=_build, steps=[close_dialog()],
             windows=(lambda cap: lambda c: [dialog(cap or main_caption(c))])(_caption))

scenario("no_folder_specified",
         steps=[(["id=%d" % ID_FOLDER],
                 [["settext", str(ID_FOLDER), ""], ["click", str(ID_UNZIP)]]),
                answer_box(MSG_NO_FOLDER, IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), box(MSG_NO_FOLDER, [IDOK])])


def existing_b(ctx):
    os.makedirs(ctx["target"], exist_ok=True)
    path = os.path.join(ctx["target"], "b.bin")
    with open(path, "wb") as f:
        f.write(b"old content")


def overwrite_box(c):
    return box(MSG_OVERWRITE % (winpath(c["target"]) + "\\b.bin"), [IDYES, IDNO, IDCANCEL])


scenario("overwrite_yes", fixture=make_flat, prepare=existing_b,
         steps=[unzip_into_target(), answer_box("already exists", IDYES),
                answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), overwrite_box(c), success(3)],
         files="all")

scenario("overwrite_no", fixture=make_flat, prepare=existing_b,
         steps=[unzip_into_target(), answer_box("already exists", IDNO),
                answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), overwrite_box(c), success(2)],
         files={"a.txt": "same", "b.bin": b"old content", "c.txt": "same"})

# Cancel ends the run ("Unzip Aborted") and the dialog closes by itself.
scenario("overwrite_cancel", fixture=make_flat, prepare=existing_b,
         steps=[unzip_into_target(), answer_box("already exists", IDCANCEL)],
         windows=lambda c: [dialog(main_caption(c)), overwrite_box(c)],
         files={"a.txt": "same", "b.bin": b"old content", "c.txt": None})


# The check box decides at each Unzip: set by the configuration, or ticked by the user.
scenario("overwrite_default_checked", fixture=make_flat, prepare=existing_b,
         build=["--overwrite"],
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), success(3)],
         final=lambda c, first, last: [] if first[102].get("checked") == 1 else
         ["overwrite check box starts %r, want checked" % first[102].get("checked")],
         files="all")

scenario("overwrite_box_ticked", fixture=make_flat, prepare=existing_b,
         steps=[(["id=%d" % ID_FOLDER], [["check", "102", "1"]] + unzip_into_target()[1]),
                answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), success(3)],
         files="all")

# A second Unzip in the same dialog counts its files from 0 again.
scenario("unzip_twice", build=["--overwrite"],
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK),
                (["id=%d" % ID_FOLDER], [["click", str(ID_UNZIP)]]),
                answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), success(len(c["files"])),
                            success(len(c["files"]))],
         files="all")


def bad_crc_box(c):
    computed, expected = c["bad_crc"]
    return box(MSG_BAD_CRC % (winpath(c["target"]) + "\\b.bin", computed, expected), [IDOK])


# The damaged entry is written completely and stays; the run stops there and the dialog closes.
scenario("bad_entry_crc", fixture=make_flat, damage=patch_stored_entry("b.bin"),
         steps=[unzip_into_target(), answer_box("Bad CRC", IDOK)],
         windows=lambda c: [dialog(main_caption(c)), bad_crc_box(c)],
         files={"a.txt": "same", "b.bin": "patched", "c.txt": None})


# The introduction names the file up to 24 characters of name; the caption always does.
for _name, _exe, _intro in (("intro_name_24_characters", "abcdefghijklmnopqrst.exe", None),
                            ("intro_name_25_characters", "abcdefghijklmnopqrstu.exe",
                             "this self-extractor file")):
    scenario(_name, exe_name=_exe, steps=[close_dialog()],
             windows=(lambda intro: lambda c: [dialog(main_caption(c), {
                 ID_INTRO: INTRO % (intro or os.path.basename(c["exe"]))})])(_intro))

HELP = ("To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the "
        "folder specified in the \"Unzip To Folder\" field. This folder will be created if it "
        "does not exist.\n\nYou can also unzip this file with a standard zip utility like "
        "Kestro or PKUNZIP.")

scenario("help_box",
         steps=[(["id=%d" % ID_FOLDER], [["click", "104"]]), answer_box("press the", IDOK),
                close_dialog()],
         windows=lambda c: [dialog(main_caption(c)),
                            box(HELP % os.path.basename(c["exe"]), [IDOK])])


# A click on the dialog during a run asks whether to abort. The click is posted right behind
# the Unzip click, so the run meets it at its first write, whatever the machine's speed.
def unzip_then_click_close():
    return (["id=%d" % ID_FOLDER],
            [["settext", str(ID_FOLDER), "{target}"], ["click", str(ID_UNZIP)],
             ["lbutton", str(ID_CLOSE)]])


ABORT_QUESTION = "Abort unzip operation?"


def first_file_partial(ctx):
    """Only the first entry was begun, and what it holds is the start of its source."""
    problems = []
    names = sorted(ctx["files"])
    first = os.path.join(ctx["target"], names[0])
    if not os.path.isfile(first):
        return ["%s missing: the run should have begun it" % names[0]]
    with open(first, "rb") as f:
        data = f.read()
    full = ctx["files"][names[0]]
    if len(data) >= len(full) or full[:len(data)] != data:
        problems.append("%s: %d bytes, want a true beginning of its %d bytes" %
                        (names[0], len(data), len(full)))
    for n in names[1:]:
        if os.path.exists(os.path.join(ctx["target"], n)):
            problems.append("%s was extracted after the abort" % n)
    return problems


def meter_at_question(meter_shown):
    """The main dialog while the abort question is up: a small archive starts with the status
    line and the 500 ms timer; one whose end record lies at 0x80000 or later shows the meter
    from the first byte."""
    def check(ctx, controls):
        problems = []
        if controls[201]["visible"] != meter_shown or controls[109]["visible"] == meter_shown:
            problems.append("meter visible %r and status line visible %r, want the %s" %
                            (controls[201]["visible"], controls[109]["visible"],
                             "meter" if meter_shown else "status line"))
        first = sorted(ctx["files"])[0]
        if not meter_shown and controls[109]["text"] != "Unzipping " + os.path.basename(first):
            problems.append("status line %r during the run" % controls[109]["text"])
        return problems
    return check


def make_big(root):
    """One incompressible file large enough to put the end record beyond 0x80000."""
    rnd = random.Random(1953)
    files = {"payload/big.bin": bytes(rnd.getrandbits(8) for _ in range(600000)),
             "payload/small.txt": b"small\n"}
    return write_files(root, files), [os.path.join(root, "payload")]


def make_long_first(root):
    """A first entry that takes long to write but packs small: the run outlasts the driver's
    click by far now that the busy pump runs by time, while the end record stays below 0x80000
    (the status line, not the meter, is what the question comes up over)."""
    files, inputs = make_tree(root)
    big = b"A line that packs well, written again and again for the abort test.\n" * 600000
    path = os.path.join(root, "payload", "big.txt")
    was = os.stat(path)
    with open(path, "wb") as f:
        f.write(big)
    os.utime(path, (was.st_atime, was.st_mtime))
    files["payload/big.txt"] = big
    return files, inputs


scenario("abort_question_yes", fixture=make_long_first,
         steps=[unzip_then_click_close(),
                                      answer_box(ABORT_QUESTION, IDYES)],
         windows=lambda c: [dialog(main_caption(c)), box(ABORT_QUESTION, [IDYES, IDNO])],
         at_first_box=meter_at_question(False),
         files=first_file_partial)

def make_big_long_first(root):
    """make_big with a first entry that takes long to write but packs small, so that the run
    outlasts the driver's click while the end record still lies beyond 0x80000."""
    files = {"payload/a_long.txt": b"A line that packs well, again and again.\n" * 1000000}
    rnd = random.Random(1953)
    files["payload/big.bin"] = bytes(rnd.getrandbits(8) for _ in range(600000))
    files["payload/small.txt"] = b"small\n"
    return write_files(root, files), [os.path.join(root, "payload")]


scenario("abort_question_yes_large_archive", fixture=make_big_long_first,
         steps=[unzip_then_click_close(), answer_box(ABORT_QUESTION, IDYES)],
         windows=lambda c: [dialog(main_caption(c)), box(ABORT_QUESTION, [IDYES, IDNO])],
         at_first_box=meter_at_question(True),
         files=first_file_partial)

scenario("abort_question_no", steps=[unzip_then_click_close(),
                                     answer_box(ABORT_QUESTION, IDNO),
                                     answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), box(ABORT_QUESTION, [IDYES, IDNO]),
                            success(len(c["files"]))],
         files="all")


def final_status(text):
    """The main dialog as last seen: this status line, Unzip enabled again."""
    def check(ctx, first, last):
        problems = []
        if last[109]["text"] != text:
            problems.append("status line at the end: %r, want %r" % (last[109]["text"], text))
        if not last[ID_UNZIP]["enabled"]:
            problems.append("Unzip is still disabled at the end")
        return problems
    return check


SCENARIOS["unzip_interactive"]["final"] = lambda c, first, last: final_status(
    MSG_SUCCESS % len(c["files"]))(c, first, last)
SCENARIOS["no_folder_specified"]["final"] = final_status("")

# A file configured for unattended mode with its folder among the header texts; and the same
# file with /NOAUTO, which gives an ordinary interactive dialog.
scenario("auto_configured_folder", build=["--auto", "--folder", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)],
         files="all")

scenario("noauto_on_command_line", build=["--auto", "--folder", "{target}"], args=["/NOAUTO"],
         steps=[close_dialog()],
         windows=lambda c: [dialog(main_caption(c), {ID_FOLDER: winpath(c["target"])})])

PASSWORD_CAPTION = CAPTION + " - Password"
PASSWORD_TEXT = ("This self-extracting Zip file is password protected.\n\n"
                 "Please type the &password:")


def password_steps(password, then):
    return [unzip_into_target(),
            (["caption=" + PASSWORD_CAPTION], [["settext", "402", password], ["click", "1"]])] + then


def entry_check(path, header_offset, password):
    """The entry at header_offset as the extractor checks a password (bytes) against it: the
    decrypted check byte (the 12th byte of the encryption header), and what it must equal: the
    high byte of the local header's time when bit 3 of the flags is set, else of its CRC."""
    def update(keys, c):
        keys[0] = ~zlib.crc32(bytes([c]), ~keys[0] & 0xFFFFFFFF) & 0xFFFFFFFF
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = ~zlib.crc32(bytes([keys[1] >> 24]), ~keys[2] & 0xFFFFFFFF) & 0xFFFFFFFF
    with open(path, "rb") as f:
        f.seek(header_offset)
        head = f.read(30)
        flags, time, crc = struct.unpack_from("<H2xH2xI", head, 6)
        name_len, extra_len = struct.unpack_from("<HH", head, 26)
        f.seek(header_offset + 30 + name_len + extra_len)
        sealed = f.read(12)
    keys = [0x12345678, 0x23456789, 0x34567890]
    for c in password:
        update(keys, c)
    plain = 0
    for c in sealed:
        t = (keys[2] | 2) & 0xFFFF
        plain = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        update(keys, plain)
    return {"check": plain, "descriptor": bool(flags & 8), "time_high": time >> 8,
            "crc_high": crc >> 24}


def check_passes(c):
    return c["check"] == (c["time_high"] if c["descriptor"] else c["crc_high"])


def zipcrypto_check(ctx, password):
    """entry_check of the built file's first entry."""
    with zipfile.ZipFile(ctx["exe"]) as z:
        first = min(z.infolist(), key=lambda i: i.header_offset)
    return entry_check(ctx["exe"], first.header_offset, password.encode())


def zipcrypto_check_passes(ctx, password):
    """Whether the password passes the check byte of the archive's first entry (1 in 256
    wrong passwords do)."""
    return check_passes(zipcrypto_check(ctx, password))


ZIPCRYPTO = ["--encrypt-method", "zipcrypto"]

scenario("password_right", fixture=make_flat, build=["--encrypt", "s3cret word"] + ZIPCRYPTO,
         steps=password_steps("s3cret word", [answer_box("unzipped successfully", IDOK),
                                               close_dialog()]),
         windows=lambda c: [dialog(main_caption(c)),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT, "OK", "Cancel"]),
                            success(3)],
         accept=lambda c: zipcrypto_check_passes(c, "s3cret word"),
         files="all")

# A wrong password stops the run at the first entry; the dialog closes.
scenario("password_wrong", fixture=make_flat, build=["--encrypt", "s3cret word"] + ZIPCRYPTO,
         steps=password_steps("wrong", [answer_box("Incorrect password", IDOK)]),
         windows=lambda c: [dialog(main_caption(c)),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT]),
                            box("Incorrect password specified", [IDOK])],
         accept=lambda c: not zipcrypto_check_passes(c, "wrong"))


# AES entries (the builder's default): the i386 stub decrypts them with the system's CNG,
# bcrypt.dll loaded from the system folder, which Wine provides on the emulated path too. The
# same dialog and messages as for the traditional encryption; a wrong password is told by the
# verification value before anything of the entry exists.
MSG_NOT_AUTHENTIC = ("ZIP damaged: file %s does not match its authentication code.  Possible "
                     "cause: file transfer error, or the file was changed.")


def flip_aes_entry_byte(name):
    """Flips a byte of the entry's encrypted data, after its 16-byte salt and 2-byte
    verification value."""
    def patch(data, ctx):
        with zipfile.ZipFile(ctx["exe"]) as z:
            info = z.getinfo(name)
        assert info.compress_type == 99, "the patched entry must be AES-encrypted"
        at = info.header_offset
        name_len, extra_len = struct.unpack_from("<HH", data, at + 26)
        data[at + 30 + name_len + extra_len + 18 + 100] ^= 0x55
        # Counter mode: the same byte of the stored file comes out changed.
        patched = bytearray(ctx["files"][name])
        patched[100] ^= 0x55
        ctx["patched"] = bytes(patched)
        return data
    return patch


scenario("aes_password_right", fixture=make_flat, build=["--encrypt", "s3cret word"],
         steps=password_steps("s3cret word", [answer_box("unzipped successfully", IDOK),
                                               close_dialog()]),
         windows=lambda c: [dialog(main_caption(c)),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT, "OK", "Cancel"]),
                            success(3)],
         files="all")

scenario("aes_password_wrong", fixture=make_flat, build=["--encrypt", "s3cret word"],
         steps=password_steps("wrong", [answer_box("Incorrect password", IDOK)]),
         windows=lambda c: [dialog(main_caption(c)),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT]),
                            box("Incorrect password specified", [IDOK])],
         exit_code=1)

# A changed byte in an entry's data: the entry is written and stays, its code does not match,
# and the run stops there with exit code 1, as for a bad CRC.
scenario("aes_damaged_entry", fixture=make_flat, build=["--encrypt", "s3cret word"],
         damage=flip_aes_entry_byte("b.bin"),
         steps=password_steps("s3cret word", [answer_box("authentication code", IDOK)]),
         windows=lambda c: [dialog(main_caption(c)),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT]),
                            box(MSG_NOT_AUTHENTIC % (winpath(c["target"]) + "\\b.bin"),
                                [IDOK])],
         files={"a.txt": "same", "b.bin": "patched", "c.txt": None}, exit_code=1)


# The folder browser may start threads inside the process, and threads can crash the emulated
# 32-bit path: these two scenarios use the x64 build under wine64.
def browse_steps(button):
    return [(["id=%d" % ID_FOLDER], [["click", "115"]]),
            (["caption=Browse for Folder"], [["sleep", "300"], ["click", str(button)]]),
            (["id=%d" % ID_FOLDER], [["sleep", "300"], ["click", str(ID_CLOSE)]])]


def browse_windows(c):
    return [dialog(main_caption(c)), other_window("Browse for Folder", ["Unzip to Folder:"])]


def folder_unchanged(ctx, first, last):
    before, after = first[ID_FOLDER]["text"], last[ID_FOLDER]["text"]
    if before != after:
        return ["folder field changed from %r to %r" % (before, after)]
    return []


def folder_chosen(ctx, first, last):
    chosen = last[ID_FOLDER]["text"]
    if chosen == first[ID_FOLDER]["text"]:
        return ["folder field still %r after OK in the browser" % chosen]
    host = host_path(chosen, ctx["wine_env"])
    if not host or not os.path.isdir(host):
        return ["folder field %r names no folder" % chosen]
    return []


scenario("browse_cancel_x64", x64=True, steps=browse_steps(IDCANCEL), windows=browse_windows,
         final=folder_unchanged)
scenario("browse_ok_x64", x64=True, steps=browse_steps(IDOK), windows=browse_windows,
         final=folder_chosen)


def host_path(path, env):
    """The host folder of a Windows path, through the prefix's drive links."""
    if len(path) < 3 or path[1:3] != ":\\":
        return None
    drive = os.path.join(env["WINEPREFIX"], "dosdevices", path[0].lower() + ":")
    return os.path.join(os.path.realpath(drive), *path[3:].split("\\"))


# A run over a few megabytes: the end record lies far beyond 0x80000, so the meter replaces the
# status line from the first byte. The driver reads the meter's position all through the run.
# Large enough that the run outlasts several of the driver's polls of the meter, which moves at
# most about 30 times a second.
def make_megabytes(root):
    rnd = random.Random(1954)
    files = {"payload/one.bin": rnd.randbytes(4_500_000),
             "payload/two.txt": b"".join(b"%07d %s\n" % (i, rnd.randbytes(12).hex().encode())
                                         for i in range(180000)),
             "payload/three.bin": rnd.randbytes(3_000_000),
             # Packs small but takes long to write: the run must outlast several of the
             # driver's meter polls (about one every 80 ms) however fast the output goes.
             "payload/zz_long.txt": b"A line that packs well, for the meter to move on.\n" * 1200000}
    return write_files(root, files), [os.path.join(root, "payload")]


def meter_moved_to_100(ctx, first, last):
    """The positions read while the meter was shown start low and climb to 100 without a step
    back, with stops on the way; after the run the status line is back and the meter hidden."""
    problems = []
    main = [e["hwnd"] for e in ctx["events"] if e["event"] == "window" and
            any(c["id"] == ID_FOLDER for c in e["controls"])]
    samples = [(e["pos"], e["visible"]) for e in ctx["events"]
               if e["event"] == "meter" and e["hwnd"] in main[:1] and e["pos"] >= 0]
    shown = [i for i, (_, visible) in enumerate(samples) if visible]
    if not shown:
        return ["the meter was never seen shown; samples %r" % samples]
    during = [pos for pos, _ in samples[shown[0]:shown[-1] + 1]]
    after = samples[shown[-1] + 1:]
    # The driver polls at its own pace between its other work, and a fast run on a loaded
    # machine may be a sixth done before the first poll that sees the meter; a meter that was
    # not reset for the run would start at 100.
    if during[0] >= 50:
        problems.append("first position while shown is %d, want below 50" % during[0])
    if any(b < a for a, b in zip(during, during[1:])):
        problems.append("positions go back: %r" % during)
    between = {pos for pos in during if 0 < pos < 100}
    if len(between) < 3:
        problems.append("only %d positions between 0 and 100 seen: %r" % (len(between), during))
    if (after[-1][0] if after else during[-1]) != 100:
        problems.append("the meter ends at %r, want 100" % (after or samples)[-1:])
    if any(visible for _, visible in after):
        problems.append("the meter was shown again after the run: %r" % after)
    if not last[109]["visible"] or last[201]["visible"]:
        problems.append("after the run: status line visible %r, meter visible %r" %
                        (last[109]["visible"], last[201]["visible"]))
    return problems + final_status(MSG_SUCCESS % len(ctx["files"]))(ctx, first, last)


scenario("meter_over_megabytes", fixture=make_megabytes, driver_args=["--poll-meter", "201"],
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), success(len(c["files"]))],
         final=meter_moved_to_100, files="all")


# Cancel in the password prompt starts no run: no files, the dialog stays and Unzip can be
# pressed again (the driver clicks only enabled buttons), which asks again.
def password_cancel_steps():
    cancel = (["caption=" + PASSWORD_CAPTION], [["click", str(IDCANCEL)]])
    return [unzip_into_target(), cancel, (["id=%d" % ID_FOLDER], [["click", str(ID_UNZIP)]]),
            cancel, close_dialog()]


scenario("password_cancel", fixture=make_flat, build=["--encrypt", "s3cret word"],
         steps=password_cancel_steps(),
         windows=lambda c: [dialog(main_caption(c)),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT]),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT])],
         final=lambda c, first, last: [] if last[109]["text"] == "" else
         ["status line %r after Cancel" % last[109]["text"]])


SFX_PASSWORD = 0x100


def clear_password_flag(data, ctx):
    cfg = config_offset(data)
    flags = struct.unpack_from("<I", data, cfg + 28)[0]
    assert flags & SFX_PASSWORD
    struct.pack_into("<I", data, cfg + 28, flags & ~SFX_PASSWORD)
    restamp_crc(data)
    return data


# Encrypted entries in a file configured without the password flag: no prompt, and the run stops
# at the first entry.
scenario("encrypted_without_password_flag", fixture=make_flat,
         build=["--encrypt", "s3cret word"], damage=clear_password_flag,
         steps=[unzip_into_target(), answer_box("No password specified", IDOK)],
         windows=lambda c: [dialog(main_caption(c)), box("No password specified", [IDOK])])


def make_streamed_zip(root):
    """The flat files, encrypted by Info-ZIP writing to a pipe: every entry has a data
    descriptor (flag bit 3) and its check byte is the high byte of its time."""
    files, names = make_flat(root)
    # Info-ZIP rounds odd seconds up: even ones keep the 2-second check exact.
    for n in names:
        t = int(os.stat(n).st_mtime) & ~1
        os.utime(n, (t, t))
    archive = os.path.join(os.path.dirname(root), "streamed.zip")
    r = subprocess.run(["zip", "-q", "-P", "s3cret word", "-"] + [os.path.basename(n)
                                                                for n in names],
                       cwd=root, env=dict(os.environ, TZ="UTC"), stdout=subprocess.PIPE,
                       check=True, timeout=60)
    with open(archive, "wb") as f:
        f.write(r.stdout)
    return files, [archive]


def checked_against_time(ctx):
    """The built file keeps bit 3, and the right password's check byte matches the time and
    not the CRC, so that the run shows which one the extractor compared."""
    c = zipcrypto_check(ctx, "s3cret word")
    if not c["descriptor"] or c["check"] != c["time_high"] or c["check"] == c["crc_high"]:
        raise SystemExit("FAIL: fixture: first entry %r does not tell time from CRC" % c)
    return True


scenario("password_data_descriptor", fixture=make_streamed_zip, build=["--password"],
         steps=password_steps("s3cret word", [answer_box("unzipped successfully", IDOK),
                                               close_dialog()]),
         windows=lambda c: [dialog(main_caption(c)),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT, "OK", "Cancel"]),
                            success(3)],
         accept=checked_against_time, files="all")


# The default folder when the file names none: TMP, then TEMP, then the Windows folder's TEMP.
# The driver starts the program with an environment of its own making, so that Wine's settings
# of TMP and TEMP do not reach it.
def folder_field(want):
    def check(ctx, first, last):
        expected = want(ctx)
        got = first[ID_FOLDER]["text"]
        return [] if got == expected else ["folder field %r, want %r" % (got, expected)]
    return check


def windows_temp(ctx):
    """The host folder of the prefix's C:\\windows\\temp, found without regard to case as
    Wine finds it (the stub makes it as TEMP); None when there is none."""
    windows = os.path.join(ctx["wine_env"]["WINEPREFIX"], "drive_c", "windows")
    for name in os.listdir(windows):
        if name.lower() == "temp":
            return os.path.join(windows, name)
    return None


def remove_windows_temp(ctx):
    """The Windows folder's TEMP is made when missing: take it away (aside when not empty)."""
    path = windows_temp(ctx)
    ctx["windows_temp_aside"] = None
    if path and os.listdir(path):
        ctx["windows_temp_aside"] = (path, path + ".kestro-aside")
        os.rename(path, path + ".kestro-aside")
    elif path:
        os.rmdir(path)


def restore_windows_temp(ctx):
    """Notes whether the run made the folder, then puts the prefix back as it was."""
    windows = os.path.join(ctx["wine_env"]["WINEPREFIX"], "drive_c", "windows")
    made = windows_temp(ctx)
    ctx["windows_temp_made"] = made is not None and os.path.isdir(made)
    if ctx["windows_temp_made"] and not os.listdir(made):
        os.rmdir(made)
    if ctx.get("windows_temp_aside"):
        os.rename(ctx["windows_temp_aside"][1], ctx["windows_temp_aside"][0])
    elif windows_temp(ctx) is None:
        os.mkdir(os.path.join(windows, "temp"))


for _name, _env, _want in (
        ("default_folder_tmp_trailing_backslash",
         ["--env", "TMP={work}\\tmpdir\\", "--env", "TEMP={work}\\tempdir"],
         lambda c: winpath(c["work"]) + "\\tmpdir"),
        ("default_folder_tmp_empty_temp_set",
         ["--env", "TMP=", "--env", "TEMP={work}\\tempdir\\"],
         lambda c: winpath(c["work"]) + "\\tempdir"),
        ("default_folder_windows_temp", ["--unset", "TMP", "--unset", "TEMP"],
         lambda c: "C:\\windows\\TEMP")):
    scenario(_name, driver_args=_env, steps=[close_dialog()],
             windows=lambda c: [dialog(main_caption(c))], final=folder_field(_want))

SCENARIOS["default_folder_windows_temp"].update(
    prepare=remove_windows_temp, cleanup=restore_windows_temp,
    files=lambda c: [] if c["windows_temp_made"] else
    ["the Windows folder's TEMP was not made"])


# ---------------------------------------------------------------------------------------------
# Running

# ---- Windows conventions: planted DLLs, signing, version details ----
# A DLL planted beside the program under the name of a library that user32 loads at run time
# (uxtheme.dll, for the themed controls). Wine prefers its own built-in libraries to a DLL it
# finds beside the program, where Windows takes the DLL beside the program first for any library
# that is not one of its KnownDLLs: the run tells Wine to prefer the planted one, as Windows would.
# Only libraries loaded through LoadLibrary at run time are planted: Wine resolves its own
# libraries' delay-loaded imports (ole32 and others) through a search that still starts at the
# program's folder whatever the process asked for, and it loads the static imports (shell32 ...)
# before the program's first instruction; Windows has all of these among its KnownDLLs.
# The preference goes into the driver's own environment: Wine does not take it from the
# environment block that the driver hands to the program.
PLANTED = ["uxtheme.dll"]


def planting(names):
    def plant(ctx):
        env = ctx["wine_env"]
        env["WINEDLLOVERRIDES"] = "%s;%s=n,b" % (env.get("WINEDLLOVERRIDES", ""),
                                                ",".join(n[:-4] for n in names))
        for name in names:
            shutil.copy(os.path.join(ctx["test_tools"], "kestro-wine-planted.dll"),
                        os.path.join(os.path.dirname(ctx["exe"]), name))
    return plant


plant_dlls = planting(PLANTED)


def planted_marks(ctx):
    folder = os.path.dirname(ctx["exe"])
    return sorted(n for n in os.listdir(folder) if n.endswith(".loaded"))


def nothing_planted_loaded(ctx):
    problems = ["a planted DLL was loaded: %s" % m for m in planted_marks(ctx)]
    check_files("all", ctx, problems)
    return problems


# The whole interactive road (dialog, Unzip, success box) with the planted DLL beside the file.
scenario("planted_dll_not_loaded", prepare=plant_dlls,
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), success(len(c["files"]))],
         files=nothing_planted_loaded)

# The control: a program of ours that leaves the DLL search as it is (the probe) does load the
# planted DLL in the same setting, so the scenario above would see a stub that did too.
scenario("planted_dll_control_probe", probe=True, exit_code=IDNO, prepare=plant_dlls,
         steps=[answer_box("Go on?", IDNO)],
         windows=lambda c: [box("Go on?", [IDYES, IDNO], caption="Probe")],
         files=lambda c: [] if planted_marks(c) == [n + ".loaded" for n in PLANTED] else
         ["the probe did not load the planted DLL: %r" % planted_marks(c)])


# The same for bcrypt.dll, which the stub loads for AES entries only, by its full path in the
# system folder: planted beside an AES self-extractor it is not loaded; the probe, loading it by
# its bare name with the default search, does load the planted one.
scenario("aes_planted_bcrypt_not_loaded", fixture=make_flat, build=["--encrypt", "s3cret word"],
         prepare=planting(["bcrypt.dll"]),
         steps=password_steps("s3cret word", [answer_box("unzipped successfully", IDOK),
                                               close_dialog()]),
         windows=lambda c: [dialog(main_caption(c)),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT]), success(3)],
         files=nothing_planted_loaded)

scenario("aes_planted_bcrypt_control_probe", probe=True, exit_code=IDNO,
         prepare=planting(["bcrypt.dll"]), args=["load", "bcrypt.dll"],
         steps=[answer_box("Go on?", IDNO)],
         windows=lambda c: [box("Go on?", [IDYES, IDNO], caption="Probe")],
         files=lambda c: [] if planted_marks(c) == ["bcrypt.dll.loaded"] else
         ["the probe did not load the planted bcrypt.dll: %r" % planted_marks(c)])


def sign_file(data, ctx):
    """Signs the built file with a throw-away certificate (Authenticode, by osslsigncode): the
    certificate table goes after the archive, and the PE checksum and certificate directory
    change, all outside the stub's CRC."""
    work = ctx["work"]
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=Kestro test publisher"],
                   check=True, capture_output=True, timeout=60)
    signed = ctx["exe"] + ".signed"
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Kestro test",
                    "-in", ctx["exe"], "-out", signed], check=True, capture_output=True,
                   timeout=60)
    with open(signed, "rb") as f:
        out = bytearray(f.read())
    os.remove(signed)
    security = struct.unpack_from("<I", out, 0x3C)[0] + 24 + 128  # certificate directory
    assert struct.unpack_from("<II", out, security)[1] > 0, "no certificate table"
    assert len(out) > len(data)
    return out


scenario("signed_file_runs", damage=sign_file, args=["/AUTO", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)], files="all")


def publisher_icon(ctx):
    """An icon of the test's own, drawn by the same script as the stub's."""
    path = os.path.join(ctx["work"], "publisher.ico")
    subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "tools", "make_icon.py"),
                    path], check=True, timeout=60)
    return path


def read_version_details(ctx):
    r = subprocess.run([WINE64, os.path.join(ctx["test_tools"], "kestro-wine-verinfo.exe"),
                        winpath(ctx["exe"])], env=ctx["wine_env"], capture_output=True,
                       text=True, timeout=60, stdin=subprocess.DEVNULL)
    ctx["version_details"] = dict(line.split("=", 1) for line in r.stdout.splitlines()
                                  if "=" in line)


def version_details_are(want):
    """The details as given, and for each text the length Windows reports: its UTF-16 units
    with the NUL, as the block's length field says (reading up to the NUL would not see a
    length written in bytes)."""
    want = dict(want)
    for key, value in list(want.items()):
        if not key.startswith("fixed."):
            want[key + ".length"] = str(len(value.encode("utf-16-le")) // 2 + 1)
    def check(ctx):
        got = ctx["version_details"]
        return ["version detail %s: %r, want %r" % (k, got.get(k), v)
                for k, v in want.items() if got.get(k) != v]
    return check


# The stub's own details, as Windows' version API reads them from a built file.
scenario("version_details_default", prepare=read_version_details,
         build=["--info", "details"], args=["-info"], steps=[answer_box("details", IDOK)],
         windows=lambda c: [box("details", [IDOK])],
         files=version_details_are({"FileDescription": "Kestro Self-Extractor",
                                    "ProductName": "Kestro Self-Extractor",
                                    "OriginalFilename": "kestro-stub.exe",
                                    "fixed.FileVersion": "1.0.0.0"}))

# The publisher's details and icon put in by the builder, which rewrites the resource section.
scenario("version_details_publisher", prepare=read_version_details,
         build=lambda c: ["--info", "details", "--version-info", "CompanyName=Acme Ltd",
                          "--version-info", "FileVersion=2.3.4.5",
                          "--version-info", "LegalCopyright=\u00a9 2026 Acme",
                          "--icon", publisher_icon(c)],
         args=["-info"], steps=[answer_box("details", IDOK)],
         windows=lambda c: [box("details", [IDOK])],
         files=version_details_are({"FileDescription": "Kestro Self-Extractor",
                                    "CompanyName": "Acme Ltd", "FileVersion": "2.3.4.5",
                                    "fixed.FileVersion": "2.3.4.5",
                                    "LegalCopyright": "\u00a9 2026 Acme",
                                    "OriginalFilename": "version_details_publisher.exe"}))


# ---- post-extraction command, Run Kestro and About ----
# A recorder program of ours (tests/wine/recorder.cpp) stands in for the programs the
# self-extractor starts: it appends its command line, its arguments and its current directory to
# the file that KESTRO_RECORD names, which the self-extractor passes on in its environment.
# ShellExecuteA may start threads inside the process, and threads can crash the emulated 32-bit
# path: every scenario in which the shell opens something uses the x64 build under wine64 (tried
# on the i386 build, 3 of 6 such launches started nothing). WinExec (Run Kestro), the message
# boxes and the no-association check (FindExecutableA alone) run on the i386 build.
import time

RECORDER = None  # set from --recorder
RECORD_ENV = ["--env", "KESTRO_RECORD={work}\\record.jsonl"]
MSG_WHEN_DONE = "When &done unzipping open: "
MSG_ERROR_RUNNING = "Error %d running command %s"
MSG_NO_ASSOCIATION = ("Cannot use command file %s\nWindows does not have a program associated "
                      "to run with it.")
MSG_NOT_FOUND = ("Kestro not found on your system.\n\nKestro is an archiver application: it "
                 "creates Zip files, shows what they contain and unzips them. Install Kestro "
                 "to open this self-extractor as an ordinary Zip file.")
MSG_ABOUT = ("Kestro Self-Extractor\n\nThis program is a Kestro Self-Extractor: a Zip archive "
             "that carries its own unzipper. Press Unzip to extract all of its files into the "
             "folder you choose.")
VK_SHIFT = 16
ID_POST_BOX, ID_POST_TEXT, ID_ABOUT, ID_RUN_KESTRO = 111, 103, 112, 113


def with_extra(base, extra):
    """The base fixture plus more files: name -> bytes, or None for a copy of the recorder."""
    def fixture(root):
        files, inputs = base(root)
        for name, data in extra.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if data is None:
                shutil.copy(RECORDER, path)
            else:
                with open(path, "wb") as f:
                    f.write(data)
            top = os.path.join(root, name.split("/")[0])
            if top not in inputs:
                inputs.append(top)
        return files, inputs
    return fixture


def recorder_copy(ctx, rel):
    """A copy of the recorder under the scenario's work folder; its Windows path."""
    path = os.path.join(ctx["work"], *rel.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy(RECORDER, path)
    return winpath(path)


def reg_import(ctx, body):
    """Imports registry text (REGEDIT4) into the session's prefix."""
    path = os.path.join(ctx["work"], "keys.reg")
    with open(path, "w", encoding="ascii") as f:
        f.write("REGEDIT4\r\n\r\n" + body.replace("\n", "\r\n"))
    subprocess.run([WINE64, "reg.exe", "import", winpath(path)], env=ctx["wine_env"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=True)


def reg_text(value):
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')


def records(ctx, wait):
    """What the recorder wrote; waits up to `wait` seconds for a first line (the program is
    started after the self-extractor's last window, and may still run when it has ended)."""
    path = os.path.join(ctx["work"], "record.jsonl")
    end = time.time() + wait
    while True:
        if os.path.exists(path):
            time.sleep(0.3)  # a second start would come right behind the first
            with open(path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        if time.time() >= end:
            return []
        time.sleep(0.2)


def launched(check_record):
    """The recorder ran exactly once; check_record(ctx, record) -> problems."""
    def check(ctx):
        recs = records(ctx, 20)
        if len(recs) != 1:
            return ["the recorder ran %d times: %r" % (len(recs), recs)]
        return check_record(ctx, recs[0])
    return check


def nothing_launched(ctx):
    # Long enough for a start that is on its way: the programs run natively and write at once.
    recs = records(ctx, 4)
    return ["the recorder ran: %r" % recs] if recs else []


def run_from_target(argv_tail):
    """Started from the target folder (its current directory) with these arguments."""
    def check(ctx, rec):
        problems = []
        if rec["argv"][1:] != argv_tail:
            problems.append("arguments %r, want %r" % (rec["argv"][1:], argv_tail))
        if rec["cwd"].rstrip("\\") != winpath(ctx["target"]):
            problems.append("current directory %r, want %r" % (rec["cwd"],
                                                               winpath(ctx["target"])))
        return problems
    return check


def and_extracted(check):
    """The extracted files as in any run, then the launch check."""
    def both(ctx):
        problems = []
        check_files({n: "same" for n in ctx["files"]}, ctx, problems)
        return problems + check(ctx)
    return both


def post_box_checked(ctx, first, last):
    box_111 = first[ID_POST_BOX]
    if box_111.get("checked") != 1 or not box_111["visible"]:
        return ["check box 111 starts %r, want visible and checked" % box_111]
    return []


ARGS_WITH_BLANK = '/mode "with blank" last'
SETUP_FILES = with_extra(make_flat, {"bin/recorder.exe": None, "rec.exe": None})

# Command of more than 10 characters: the bare label, the command under it.
scenario("post_command_program_x64", x64=True, fixture=SETUP_FILES,
         build=["--run", "bin\\recorder.exe", "--run-args", ARGS_WITH_BLANK],
         driver_args=RECORD_ENV,
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK)],
         windows=lambda c: [dialog(main_caption(c), {ID_POST_BOX: MSG_WHEN_DONE,
                                                     ID_POST_TEXT: "bin\\recorder.exe"}),
                            success(5)],
         final=post_box_checked,
         files=and_extracted(launched(run_from_target(["/mode", "with blank", "last"]))))

# Up to 10 characters the command is part of the label. Unticked, nothing starts and the dialog
# stays open.
scenario("post_command_unticked_x64", x64=True, fixture=SETUP_FILES,
         build=["--run", "rec.exe", "--run-args", ARGS_WITH_BLANK], driver_args=RECORD_ENV,
         steps=[(["id=%d" % ID_FOLDER], [["check", str(ID_POST_BOX), "0"]] +
                 unzip_into_target()[1]),
                answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c), {ID_POST_BOX: MSG_WHEN_DONE + "rec.exe",
                                                     ID_POST_TEXT: ""}),
                            success(5)],
         final=post_box_checked, files=and_extracted(nothing_launched))

scenario("post_command_auto_x64", x64=True, fixture=SETUP_FILES,
         build=["--run", "rec.exe", "--run-args", ARGS_WITH_BLANK], driver_args=RECORD_ENV,
         args=["/AUTO", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)],
         files=and_extracted(launched(run_from_target(["/mode", "with blank", "last"]))))


def wine_processes(word):
    """Host processes of the session whose command line holds `word`: pid -> command line."""
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if word.lower() in line.lower():
            found[int(pid)] = line
    return found


def opened_in_notepad(ctx):
    """Wine associates .ini documents with its notepad; the document reaches it. The notepad
    this run started is ended here."""
    end, seen = time.time() + 20, {}
    while time.time() < end and not seen:
        seen = {p: l for p, l in wine_processes("notepad").items() if p not in ctx["notepads"]}
        time.sleep(0.3)
    for pid in seen:
        os.kill(pid, 15)
    if len(seen) != 1:
        return ["%d notepad processes started: %r" % (len(seen), seen)]
    line = next(iter(seen.values()))
    return [] if "read me.ini" in line else ["notepad started without the document: %r" % line]


def notepad_not_started(ctx):
    time.sleep(3)
    seen = {p: l for p, l in wine_processes("notepad").items() if p not in ctx["notepads"]}
    for pid in seen:
        os.kill(pid, 15)
    return ["notepad was started: %r" % seen] if seen else []


def note_notepads(ctx):
    ctx["notepads"] = set(wine_processes("notepad"))


# A document opens in the program its type is associated with. This Wine (8.0) registers no
# type for .txt, but .ini files open in its notepad.
INI_DOCUMENT = with_extra(make_flat, {"docs/read me.ini": b"[setup]\r\nstep=1\r\n"})

scenario("post_command_document_x64", x64=True, fixture=INI_DOCUMENT,
         build=["--run", "docs\\read me.ini"], prepare=note_notepads,
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK)],
         windows=lambda c: [dialog(main_caption(c), {ID_POST_TEXT: "docs\\read me.ini"}),
                            success(4)],
         files=and_extracted(opened_in_notepad))


# A file type with an Install verb (and an open verb, which the association check looks for):
# the verb reaches the shell, which runs the Install command.
def register_kinst(ctx):
    rec = recorder_copy(ctx, "tools/rec.exe")
    reg_import(ctx, "[-HKEY_CLASSES_ROOT\\.kinst]\n[-HKEY_CLASSES_ROOT\\kestrotest.kinst]\n\n"
               "[HKEY_CLASSES_ROOT\\.kinst]\n@=\"kestrotest.kinst\"\n\n"
               "[HKEY_CLASSES_ROOT\\kestrotest.kinst\\shell\\open\\command]\n@=%s\n\n"
               "[HKEY_CLASSES_ROOT\\kestrotest.kinst\\shell\\Install\\command]\n@=%s\n" %
               (reg_text('"%s" open "%%1"' % rec), reg_text('"%s" install "%%1"' % rec)))


def unregister_kinst(ctx):
    reg_import(ctx, "[-HKEY_CLASSES_ROOT\\.kinst]\n[-HKEY_CLASSES_ROOT\\kestrotest.kinst]\n")


def installed_by_verb(ctx, rec):
    argv = rec["argv"][1:]
    if len(argv) != 2 or argv[0] != "install" or not argv[1].lower().endswith("setup.kinst"):
        return ["the Install command was not run on setup.kinst: %r" % rec["argv"]]
    return []


scenario("post_command_install_verb_x64", x64=True,
         fixture=with_extra(make_flat, {"setup.kinst": b"to be installed\r\n"}),
         build=["--run", "setup.kinst", "--install-verb"], driver_args=RECORD_ENV,
         prepare=register_kinst, cleanup=unregister_kinst,
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK)],
         windows=lambda c: [dialog(main_caption(c)), success(4)],
         files=and_extracted(launched(installed_by_verb)))

# .ini has an open verb but no Install verb: the shell refuses, string 14 names its code.
scenario("post_command_install_verb_missing_x64", x64=True, fixture=INI_DOCUMENT,
         build=["--run", "docs\\read me.ini", "--install-verb"], prepare=note_notepads,
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK),
                answer_box("running command", IDOK)],
         windows=lambda c: [dialog(main_caption(c)), success(4),
                            box(MSG_ERROR_RUNNING % (31, "docs\\read me.ini"), [IDOK])],
         files=and_extracted(notepad_not_started))

# No program for the extension: string 46, nothing starts, the dialog ends all the same.
scenario("post_command_no_association",
         fixture=with_extra(make_flat, {"setup.kxq": b"no program knows this\r\n"}),
         build=["--run", "setup.kxq"],
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK),
                answer_box("Cannot use command file", IDOK)],
         windows=lambda c: [dialog(main_caption(c)), success(4),
                            box(MSG_NO_ASSOCIATION % "setup.kxq", [IDOK])],
         files=and_extracted(nothing_launched))


# Run Kestro: the archiver's open command under HKEY_CLASSES_ROOT\kestro.
def register_archiver(command):
    """command(ctx) -> the value of kestro\\shell\\open\\command."""
    def prepare(ctx):
        reg_import(ctx, "[-HKEY_CLASSES_ROOT\\kestro]\n\n"
                   "[HKEY_CLASSES_ROOT\\kestro\\shell\\open\\command]\n@=%s\n" %
                   reg_text(command(ctx)))
    return prepare


def unregister_archiver(ctx):
    reg_import(ctx, "[-HKEY_CLASSES_ROOT\\kestro]\n")


def archiver_started(program):
    """The recorder received exactly this command line: the program as registered (its own
    arguments dropped) and the quoted path of the running file."""
    def check(ctx, rec):
        want = '%s "%s"' % (program(ctx), winpath(ctx["exe"]))
        return [] if rec["cmdline"] == want else ["command line %r, want %r" %
                                                  (rec["cmdline"], want)]
    return check


def click_run_kestro():
    return (["id=%d" % ID_FOLDER], [["click", str(ID_RUN_KESTRO)]])


def not_found_then_close():
    return [answer_box("Kestro not found", IDOK), close_dialog()]


NOT_FOUND_WINDOWS = lambda c: [dialog(main_caption(c)), box(MSG_NOT_FOUND, [IDOK])]
PLAIN_ARCHIVER = lambda c: winpath(os.path.join(c["work"], "kestro.exe"))
QUOTED_ARCHIVER = lambda c: winpath(os.path.join(c["work"], "Program Files", "Kestro",
                                                 "kestro.exe"))


def plain_archiver(ctx):
    recorder_copy(ctx, "kestro.exe")
    return PLAIN_ARCHIVER(ctx)


def quoted_archiver(ctx):
    recorder_copy(ctx, "Program Files/Kestro/kestro.exe")
    return '"%s" "%%1"' % QUOTED_ARCHIVER(ctx)


scenario("run_kestro_not_registered", prepare=unregister_archiver, driver_args=RECORD_ENV,
         steps=[click_run_kestro()] + not_found_then_close(), windows=NOT_FOUND_WINDOWS,
         files=nothing_launched)

# The dialog closes once the archiver has started.
scenario("run_kestro_plain_path", prepare=register_archiver(plain_archiver),
         cleanup=unregister_archiver, driver_args=RECORD_ENV, steps=[click_run_kestro()],
         windows=lambda c: [dialog(main_caption(c))],
         files=launched(archiver_started(PLAIN_ARCHIVER)))

# A program path in quotes with a blank, the usual form under Program Files, is run whole.
scenario("run_kestro_quoted_path", prepare=register_archiver(quoted_archiver),
         cleanup=unregister_archiver, driver_args=RECORD_ENV, steps=[click_run_kestro()],
         windows=lambda c: [dialog(main_caption(c))],
         files=launched(archiver_started(lambda c: '"%s"' % QUOTED_ARCHIVER(c))))

# Shift held down gives the explanation although the archiver is registered.
scenario("run_kestro_shift_held", prepare=register_archiver(plain_archiver),
         cleanup=unregister_archiver, driver_args=RECORD_ENV,
         steps=[(["id=%d" % ID_FOLDER], [["keystate", str(VK_SHIFT), "1"], ["sleep", "200"],
                                         ["click", str(ID_RUN_KESTRO)]]),
                answer_box("Kestro not found", IDOK),
                (["id=%d" % ID_FOLDER], [["keystate", str(VK_SHIFT), "0"],
                                         ["click", str(ID_CLOSE)]])],
         windows=NOT_FOUND_WINDOWS, files=nothing_launched)

# A registered program that is not there: the same box, and the dialog stays open (the Close
# step can only fire on it).
scenario("run_kestro_program_missing",
         prepare=register_archiver(lambda c: winpath(os.path.join(c["work"], "gone",
                                                                  "kestro.exe")) + " %1"),
         cleanup=unregister_archiver,
         steps=[click_run_kestro()] + not_found_then_close(), windows=NOT_FOUND_WINDOWS)

scenario("about_box",
         steps=[(["id=%d" % ID_FOLDER], [["click", str(ID_ABOUT)]]),
                answer_box("carries its own unzipper", IDOK), close_dialog()],
         windows=lambda c: [dialog(main_caption(c)), box(MSG_ABOUT, [IDOK])])


# ---- disk sets ----
# A set built with --span lies in folders disk1, disk2, ... of the scenario's work folder.
# Drive A: is a dosdevices symlink to one of them; a disk is "inserted" by the disk changer
# (kestro-wine-swap-disk.exe, run by the driver while the program waits at a prompt), which
# redefines drive A: through Wine's mount manager so that the new folder's .windows-label is
# read afresh (Wine caches a drive's label; a new symlink alone would keep the old one). On
# Windows a real drive would be read again at every GetVolumeInformationA.

SET_EXE = "SETUP.EXE"
MSG_INSERT_DISK = "Please insert disk %d in drive %s."
MSG_BAD_LABEL = ("The disk in the drive appears to be\nmissing or has an incorrect label.\n"
                 "Insert disk number %d.")
IDABORT, IDRETRY, IDIGNORE = 3, 4, 5


def disk_folder(ctx, name):
    return os.path.join(ctx["work"], name)


def put_in_drive_a(ctx, name):
    """Points drive A: at a folder of the work folder: the symlink, then the mount manager."""
    prefix = ctx["wine_env"]["WINEPREFIX"]
    link = os.path.join(prefix, "dosdevices", "a:")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(disk_folder(ctx, name), link)
    subprocess.run([WINE64, os.path.join(ctx["work"], "swap-disk.exe"), "a",
                    disk_folder(ctx, name)], env=ctx["wine_env"], check=True, timeout=60,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def set_prepare(first_disk, also=None):
    def prepare(ctx):
        shutil.copy(os.path.join(ctx["harness"], "kestro-wine-swap-disk.exe"),
                    os.path.join(ctx["work"], "swap-disk.exe"))
        if also:
            also(ctx)
        put_in_drive_a(ctx, first_disk)
    return prepare


def set_cleanup(ctx):
    link = os.path.join(ctx["wine_env"]["WINEPREFIX"], "dosdevices", "a:")
    if os.path.lexists(link):
        os.remove(link)


def swap_to(name):
    return ["run", '"{work}\\swap-disk.exe" a "{work}\\%s"' % name]


def insert_then(text_part, disk_name, button):
    """Answers a disk prompt: the disk changer first, then the button."""
    return (["id=%d" % MSGBOX_TEXT_ID, "text~" + text_part], [swap_to(disk_name),
                                                              ["click", str(button)]])


def insert_box(n):
    return box(MSG_INSERT_DISK % (n, "A:"), [IDOK, IDCANCEL])


def label_box(n):
    return box(MSG_BAD_LABEL % n, [IDABORT, IDRETRY, IDIGNORE])


def count_disks(ctx):
    n = 0
    while os.path.isdir(disk_folder(ctx, "disk%d" % (n + 1))):
        n += 1
    return n


def set_files(disks, names=None, absent=()):
    """The set has the expected number of disks, each with its label file; the named files
    (default: all) are byte-equal to their sources, with the source's time at 2 s resolution
    (DOS times, read as UTC as the build wrote them); the absent ones were not written."""
    def check(ctx):
        problems = []
        if count_disks(ctx) != disks:
            problems.append("the build made %d disks, the scenario is for %d" %
                            (count_disks(ctx), disks))
        for i in range(1, count_disks(ctx) + 1):
            with open(os.path.join(disk_folder(ctx, "disk%d" % i), ".windows-label")) as f:
                if f.read() != "PKBACK# %03d" % i:
                    problems.append("disk%d has a wrong label" % i)
        for name in (ctx["files"] if names is None else names):
            path = os.path.join(ctx["target"], name)
            if not os.path.isfile(path):
                problems.append("%s missing" % name)
                continue
            with open(path, "rb") as f:
                if f.read() != ctx["files"][name]:
                    problems.append("%s differs from its source" % name)
            src = int(os.stat(os.path.join(ctx["src"], name)).st_mtime)
            if int(os.stat(path).st_mtime) != src - src % 2:
                problems.append("%s time %d, want %d" % (name, os.stat(path).st_mtime,
                                                          src - src % 2))
        for name in absent:
            if os.path.exists(os.path.join(ctx["target"], name)):
                problems.append("%s was written" % name)
        return problems
    return check


# The disk sizes below were laid out for a stub of this size: a larger stub gets disks larger by
# as much, so that disk 1 keeps the same room beside the program and data straddles the same
# volume ends.
LAID_OUT_FOR_STUB = 30720


def span_bytes(text):
    unit = {"k": 1024, "m": 1024 * 1024}.get(text[-1].lower(), 1)
    return int(text[:-1] if unit > 1 else text) * unit


def set_scenario(name, span, disks, **kw):
    kw.setdefault("prepare", set_prepare("disk1"))
    kw.setdefault("files", set_files(disks))
    extra = kw.pop("build", [])
    # English alone: the disks are laid out for the stub's size without the language packs.
    scenario(name, build=lambda c: ["--languages", "none", "--span",
                                    str(span_bytes(span) + c["stub_size"] -
                                        LAID_OUT_FOR_STUB)] + extra,
             exe_name=SET_EXE, program=lambda c: "A:\\" + SET_EXE, cleanup=set_cleanup, **kw)


# Three .ZIP volumes beside the program: unattended, the two later disks put in at the
# prompts; the same files with the same times as from a single file.
set_scenario("span_zip_three_disks", "40k", 3, args=["/AUTO", "{target}"],
             steps=[insert_then("insert disk 2", "disk2", IDOK),
                    insert_then("insert disk 3", "disk3", IDOK)],
             windows=lambda c: [dialog(main_caption(c), optional=True), insert_box(2),
                                insert_box(3)])

# The program is the first volume; the second volume is named SETUP.EXE too.
set_scenario("span_exe_two_disks", "80k", 2, build=["--span-exe-volumes"],
             args=["/AUTO", "{target}"],
             steps=[insert_then("insert disk 2", "disk2", IDOK)],
             windows=lambda c: [dialog(main_caption(c), optional=True), insert_box(2)])

# The wrong disk at a prompt: disk 3 put in when disk 2 is asked for gives message 1 again;
# OK after putting in disk 2 goes on.
set_scenario("span_wrong_disk", "40k", 3, args=["/AUTO", "{target}"],
             steps=[insert_then("insert disk 2", "disk3", IDOK),
                    insert_then("insert disk 2", "disk2", IDOK),
                    insert_then("insert disk 3", "disk3", IDOK)],
             windows=lambda c: [dialog(main_caption(c), optional=True), insert_box(2),
                                insert_box(2), insert_box(3)])


def copy_of_disk(source, name, label):
    """A folder with the files of another disk and the given label (None: no label file)."""
    def make(ctx):
        shutil.copytree(disk_folder(ctx, source), disk_folder(ctx, name))
        os.remove(os.path.join(disk_folder(ctx, name), ".windows-label"))
        if label is not None:
            with open(os.path.join(disk_folder(ctx, name), ".windows-label"), "w") as f:
                f.write(label)
    return make


def unlabelled_copies(ctx):
    copy_of_disk("disk1", "disk1-nolabel", None)(ctx)
    copy_of_disk("disk2", "disk2-nolabel", None)(ctx)


# A disk without a set label: message 4. The program is started from a copy of disk 1 without
# the label: Retry after putting in the labelled disk 1 goes on. At the prompt for disk 2 a
# copy of disk 2 without its label goes in: Ignore takes it as disk 2.
set_scenario("span_disk_without_label", "80k", 2,
             prepare=set_prepare("disk1-nolabel", also=unlabelled_copies),
             args=["/AUTO", "{target}"],
             steps=[insert_then("Insert disk number 1", "disk1", IDRETRY),
                    insert_then("insert disk 2", "disk2-nolabel", IDOK),
                    answer_box("Insert disk number 2", IDIGNORE)],
             windows=lambda c: [label_box(1), dialog(main_caption(c), optional=True),
                                insert_box(2), label_box(2)])

# Abort at message 4 during start-up: the program ends before its dialog.
set_scenario("span_label_abort_at_startup", "80k", 2,
             prepare=set_prepare("disk1-nolabel", also=unlabelled_copies),
             steps=[answer_box("Insert disk number 1", IDABORT)],
             windows=lambda c: [label_box(1)], files=set_files(2, names=[]))

# Cancel at message 1 during start-up: the program ends before its dialog. The program is
# started from a copy of disk 1 that carries the label of disk 2.
set_scenario("span_cancel_at_startup", "80k", 2,
             prepare=set_prepare("disk1-as-2",
                                 also=copy_of_disk("disk1", "disk1-as-2", "PKBACK# 002")),
             steps=[answer_box("insert disk 1", IDCANCEL)],
             windows=lambda c: [insert_box(1)], files=set_files(2, names=[]))


# Cancel at the prompt for disk 2 during a run ends the run ("Unzip Aborted") and the dialog
# closes by itself, too soon for the driver to read the status line. payload/big.txt runs on
# from disk 1 to disk 2: it stays partly written; nothing after it is written.
set_scenario("span_cancel_during_run", "40k", 3,
             steps=[unzip_into_target(), answer_box("insert disk 2", IDCANCEL)],
             windows=lambda c: [dialog(main_caption(c)), insert_box(2)],
             files=set_files(3, names=[], absent=["payload/readme.txt",
                                                  "payload/sub/noise.bin"]))


def remove_volume(name):
    def remove(ctx):
        os.remove(os.path.join(disk_folder(ctx, name), SET_EXE[:-4] + ".ZIP"))
    return remove


# The disk is there with its label, its volume is not: the header-corrupt message ends the run.
set_scenario("span_volume_missing", "40k", 3,
             prepare=set_prepare("disk1", also=remove_volume("disk2")),
             args=["/AUTO", "{target}"],
             steps=[insert_then("insert disk 2", "disk2", IDOK),
                    answer_box("header corrupt", IDOK)],
             windows=lambda c: [dialog(main_caption(c), optional=True), insert_box(2),
                                box(HEADER_CORRUPT, [IDOK])],
             files=set_files(3, names=[], absent=["payload/readme.txt",
                                                  "payload/sub/noise.bin"]))


def existing_big(ctx):
    path = os.path.join(ctx["target"], "payload", "big.txt")
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as f:
        f.write(b"kept")


def big_passed_over(ctx):
    """payload/big.txt (deflated, about 20 KB) starts on disk 1 and runs on to disk 2, by a
    count of bytes there that is no multiple of 4: a walker that looked for the next signature
    4 bytes at a time from the start of disk 2 would step past the later entries."""
    problems = set_files(3, names=["payload/readme.txt", "payload/sub/deep/empty.txt",
                                   "payload/sub/noise.bin"])(ctx)
    with open(os.path.join(ctx["target"], "payload", "big.txt"), "rb") as f:
        if f.read() != b"kept":
            problems.append("the declined payload/big.txt was overwritten")
    with open(os.path.join(disk_folder(ctx, "disk1"), "SETUP.ZIP"), "rb") as f:
        first = f.read()
    at = first.find(b"PK\x03\x04")
    while at >= 0 and first[at + 30:at + 45] != b"payload/big.txt":
        at = first.find(b"PK\x03\x04", at + 4)
    if at < 0:
        return problems + ["payload/big.txt does not start on disk 1"]
    size = struct.unpack_from("<I", first, at + 18)[0]
    name_len, extra_len = struct.unpack_from("<HH", first, at + 26)
    on_disk2 = at + 30 + name_len + extra_len + size - len(first)
    if on_disk2 <= 0 or on_disk2 % 4 == 0:
        problems.append("payload/big.txt has %d bytes on disk 2; the scenario needs a count "
                        "above 0 and no multiple of 4" % on_disk2)
    return problems


# Encrypted entries in a set: the password is asked once, the data of an encrypted entry runs
# on from one disk to the next.
set_scenario("span_encrypted", "40k", 3, build=["--encrypt", "s3cret word"],
             steps=password_steps("s3cret word", [
                 insert_then("insert disk 2", "disk2", IDOK),
                 insert_then("insert disk 3", "disk3", IDOK),
                 answer_box("unzipped successfully", IDOK), close_dialog()]),
             windows=lambda c: [dialog(main_caption(c)),
                                other_window(PASSWORD_CAPTION, [PASSWORD_TEXT, "OK", "Cancel"]),
                                insert_box(2), insert_box(3), success(len(c["files"]))])


# No at the overwrite question for an entry whose data runs on from disk 1 to disk 2: the
# passed-over data continues on disk 2, and every later entry is extracted.
set_scenario("span_passed_over_data", "42001", 3,
             prepare=set_prepare("disk1", also=existing_big),
             args=["/AUTO", "{target}"],
             steps=[answer_box("already exists", IDNO),
                    insert_then("insert disk 2", "disk2", IDOK),
                    insert_then("insert disk 3", "disk3", IDOK)],
             windows=lambda c: [dialog(main_caption(c), optional=True),
                                box(MSG_OVERWRITE % (winpath(c["target"]) +
                                                    "\\payload\\big.txt"),
                                    [IDYES, IDNO, IDCANCEL]),
                                insert_box(2), insert_box(3)],
             files=big_passed_over)


# ---- installer mode ----
# The self-extractor unpacks into a new folder under TMP (here {work}\tmp), runs the recorder
# from it through ShellExecuteEx, waits, removes the folder and ends with the recorder's code.
# ShellExecuteEx may start threads inside the process, which the emulated 32-bit path cannot
# run: the scenarios that start the command use the x64 build under wine64. The failed
# extraction starts nothing and runs on the i386 build.
import re

INSTALL_TMP = "tmp"
INSTALL_ENV = RECORD_ENV + ["--env", "TMP={work}\\" + INSTALL_TMP]
INSTALL_FILES = with_extra(make_flat, {"bin/setup.exe": None})
INSTALL_CHOICES = (105, ID_FOLDER, 115, 102, ID_POST_BOX, ID_POST_TEXT)


def make_install_tmp(ctx):
    os.makedirs(os.path.join(ctx["work"], ctx.get("install_tmp", INSTALL_TMP)))


def install_folders(ctx):
    tmp = os.path.join(ctx["work"], ctx.get("install_tmp", INSTALL_TMP))
    return sorted(os.listdir(tmp)) if os.path.isdir(tmp) else ["(TMP is gone)"]


def fresh_folder_pattern(ctx):
    return (re.escape(winpath(os.path.join(ctx["work"], ctx.get("install_tmp", INSTALL_TMP)))) +
            r"\\ksx[0-9A-F]{8}")


def nothing_to_choose(ctx, first, last):
    shown = [cid for cid in INSTALL_CHOICES if first[cid]["visible"]]
    return ["controls shown that installer mode hides: %r" % shown] if shown else []


def click_unzip():
    return (["id=%d" % ID_FOLDER], [["click", str(ID_UNZIP)]])


def ran_from_fresh_folder_then_removed(argv_tail):
    def check(ctx):
        problems = []
        recs = records(ctx, 20)
        if len(recs) != 1:
            return ["the recorder ran %d times: %r" % (len(recs), recs)]
        rec = recs[0]
        if rec["argv"][1:] != argv_tail:
            problems.append("arguments %r, want %r" % (rec["argv"][1:], argv_tail))
        if not re.fullmatch(fresh_folder_pattern(ctx), rec["cwd"].rstrip("\\")):
            problems.append("current directory %r is not a fresh folder under TMP" % rec["cwd"])
        if not re.fullmatch(fresh_folder_pattern(ctx) + r"\\bin\\setup\.exe", rec["argv"][0]):
            problems.append("started as %r, not from the fresh folder" % rec["argv"][0])
        if install_folders(ctx):
            problems.append("left under TMP: %r" % install_folders(ctx))
        return problems
    return check


scenario("installer_exit_code_x64", x64=True, fixture=INSTALL_FILES,
         build=["--installer", "--run", "bin\\setup.exe", "--run-args", '/exit 7 "with blank"'],
         driver_args=INSTALL_ENV, prepare=make_install_tmp, steps=[click_unzip()],
         windows=lambda c: [dialog(main_caption(c))], final=nothing_to_choose, exit_code=7,
         files=ran_from_fresh_folder_then_removed(["/exit", "7", "with blank"]))

scenario("installer_auto_x64", x64=True, fixture=INSTALL_FILES,
         build=["--installer", "--run", "bin\\setup.exe", "--run-args", "/exit 0"],
         driver_args=INSTALL_ENV, prepare=make_install_tmp, args=["/AUTO"],
         windows=lambda c: [dialog(main_caption(c), optional=True)],
         files=ran_from_fresh_folder_then_removed(["/exit", "0"]))


def make_install_tmp_and_holder(ctx):
    make_install_tmp(ctx)
    recorder_copy(ctx, "child/holder.exe")


def only_held_file_left(ctx):
    # The child holding the file records itself too; it was started from the fresh folder.
    recs = records(ctx, 20)
    problems = []
    if len(recs) != 2 or recs[1]["argv"][1:] != ["/sleep", "8000"]:
        problems.append("want the recorder and its child, got %r" % recs)
    left = install_folders(ctx)
    if len(left) != 1 or not re.fullmatch(r"ksx[0-9A-F]{8}", left[0]):
        return problems + ["want the one fresh folder under TMP, found %r" % left]
    inside = []
    for dirpath, dirs, names in os.walk(os.path.join(ctx["work"], INSTALL_TMP, left[0])):
        inside += [os.path.relpath(os.path.join(dirpath, n), os.path.join(ctx["work"],
                   INSTALL_TMP, left[0])) for n in names + dirs]
    if inside != ["held.dat"]:
        problems.append("the fresh folder holds %r, want only held.dat" % sorted(inside))
    return problems


def wait_for_holder(ctx):
    deadline = time.time() + 20
    while wine_processes("holder.exe") and time.time() < deadline:
        time.sleep(0.5)


# A file the command leaves in use (here: held by a child that outlives it) stays; the rest of
# the folder goes, and the exit code is the command's.
scenario("installer_file_in_use_x64", x64=True, fixture=INSTALL_FILES,
         driver_args=INSTALL_ENV, prepare=make_install_tmp_and_holder, args=["/AUTO"],
         build=["--installer", "--run", "bin\\setup.exe", "--run-args",
                "/hold held.dat {work}\\child\\holder.exe"],
         windows=lambda c: [dialog(main_caption(c), optional=True)],
         files=only_held_file_left, cleanup=wait_for_holder)


def bad_crc_in_fresh_folder(ctx):
    # The box names the fresh folder; its name is random, its place is not.
    seen = [e for e in ctx.get("events", []) if e["event"] == "window"]
    texts = [c["text"] for e in seen for c in e["controls"] if c["id"] == MSGBOX_TEXT_ID]
    folder = "(no box)"
    for t in texts:
        m = re.match(r"ZIP damaged: file (" + fresh_folder_pattern(ctx) + r")\\b\.bin", t)
        if m:
            folder = m.group(1)
    computed, expected = ctx["bad_crc"]
    return box(MSG_BAD_CRC % (folder + "\\b.bin", computed, expected), [IDOK])


def nothing_started_nothing_left(ctx):
    problems = nothing_launched(ctx)
    if install_folders(ctx):
        problems.append("left under TMP: %r" % install_folders(ctx))
    return problems


scenario("installer_failed_extraction", fixture=INSTALL_FILES,
         build=["--installer", "--run", "bin\\setup.exe"], damage=patch_stored_entry("b.bin"),
         driver_args=INSTALL_ENV, prepare=make_install_tmp,
         steps=[click_unzip(), answer_box("Bad CRC", IDOK)], exit_code=1,
         windows=lambda c: [dialog(main_caption(c)), bad_crc_in_fresh_folder(c)],
         files=nothing_started_nothing_left)


# ---- non-ASCII entry names ----
# Wine keeps Windows names as UTF-8 on Linux, so a file that the stub makes through the wide
# calls under its Unicode name shows up here under the original UTF-8 name. Made through the
# 8-bit calls, the same bytes would be read in Wine's ANSI code page (1252 in this session) and
# come out as other letters ("GrÃ¼ÃŸe.txt").
UNICODE_FILES = {
    "Namen/Gr\u00fc\u00dfe.txt": b"German\r\n",
    "Namen/\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac/\u03b1\u03b2\u03b3.txt": b"Greek\r\n",
    "Namen/\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt": b"Japanese text\r\n" * 300,
    "Namen/plain.txt": b"an ASCII name\r\n",
}


def make_unicode_tree(root):
    return write_files(root, dict(UNICODE_FILES)), [os.path.join(root, "Namen")]


def make_unicode_python_zip(root):
    """The same files written by Python's zipfile, which flags non-ASCII names (bit 11); times
    in UTC, as the builder writes them in these runs."""
    import time
    files = write_files(root, dict(UNICODE_FILES))
    archive = os.path.join(os.path.dirname(root), "names.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(files):
            when = time.gmtime(os.stat(os.path.join(root, name)).st_mtime)[:6]
            z.writestr(zipfile.ZipInfo(name, when), files[name], zipfile.ZIP_DEFLATED)
    with zipfile.ZipFile(archive) as z:
        if not all(i.flag_bits & 0x800 for i in z.infolist() if not i.filename.isascii()):
            raise SystemExit("FAIL: fixture: zipfile left a non-ASCII name unflagged")
    return files, [archive]


for _name, _fixture in (("unicode_names_from_folder", make_unicode_tree),
                        ("unicode_names_from_python_zip", make_unicode_python_zip)):
    scenario(_name, fixture=_fixture, args=["/AUTO", "{target}"],
             windows=lambda c: [dialog(main_caption(c), optional=True)], files="all")


# ---- a Unicode program: paths and texts outside the ANSI code page ----
# With LANG=C.UTF-8 Wine's ANSI code page is 1252, as on a Western Windows: Polish, Japanese,
# Chinese and Cyrillic letters are outside it, so an 8-bit call could not spell them (a path
# would fail, a text would show "?"). Every text is read back through the wide window functions.
POLISH_JAPANESE = "\u0141\u00f3d\u017a \u65e5\u672c"          # Łódź 日本
GREEN_MOUNTAIN = "Zielona G\u00f3ra \u6771\u4eac"               # Zielona Góra 東京
NIHONGO_TXT = "\u65e5\u672c\u8a9e.txt"                           # 日本語.txt


def intro_and_caption(c):
    return dialog(main_caption(c), {ID_INTRO: INTRO % os.path.basename(c["exe"])})


# The program itself lives in such a folder and bears such a name: it finds and opens itself,
# and its dialog names it as it is.
scenario("unicode_program_folder", exe_name=POLISH_JAPANESE + "/" + POLISH_JAPANESE + ".exe",
         steps=[unzip_into_target(), answer_box("unzipped successfully", IDOK), close_dialog()],
         windows=lambda c: [intro_and_caption(c), success(len(c["files"]))], files="all")

# A target folder after /AUTO, and a default folder given to the builder: exactly the files
# arrive there.
scenario("unicode_auto_folder_on_command_line", target_name=GREEN_MOUNTAIN,
         args=["/AUTO", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)], files="all")

scenario("unicode_default_folder_from_builder", target_name=POLISH_JAPANESE + " out",
         build=["--auto", "--folder", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)], files="all")


def make_flat_nihongo(root):
    """make_flat with its stored file named 日本語.txt."""
    files, _ = make_flat(root)
    os.rename(os.path.join(root, "b.bin"), os.path.join(root, NIHONGO_TXT))
    files[NIHONGO_TXT] = files.pop("b.bin")
    return files, [os.path.join(root, n) for n in sorted(files)]


scenario("unicode_bad_crc_names_the_file_x64", x64=True, fixture=make_flat_nihongo,
         damage=patch_stored_entry(NIHONGO_TXT),
         steps=[unzip_into_target(), answer_box("Bad CRC", IDOK)],
         windows=lambda c: [dialog(main_caption(c)),
                            box(MSG_BAD_CRC % ((winpath(c["target"]) + "\\" + NIHONGO_TXT,) +
                                               c["bad_crc"]), [IDOK])],
         files={"a.txt": "same", "c.txt": "same", NIHONGO_TXT: "patched"}, exit_code=1)

CYRILLIC_TITLE = "\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430"  # Программа
CHINESE_MESSAGE = "\u6b22\u8fce\u4f7f\u7528\u3002"                            # 欢迎使用。

scenario("unicode_title_and_message_x64", x64=True,
         build=["--title", CYRILLIC_TITLE, "--message", CHINESE_MESSAGE, "--title-as-caption"],
         steps=[answer_box(CHINESE_MESSAGE, IDOK), close_dialog()],
         windows=lambda c: [box(CHINESE_MESSAGE, [IDOK], caption=CYRILLIC_TITLE),
                            dialog(CYRILLIC_TITLE)])


# A file of an older builder: no UTF-8 flag, its texts in the ANSI code page. The builder's
# UTF-8 texts are rewritten as 1252 bytes of the same length, so nothing else moves.
SFX_UTF8_TEXTS = 0x2000000
ANSI_TEXTS = {"Gr\u00fc\u00dfe": "Gr\u00fc\u00dfe!!", "D\u00e9j\u00e0 vu": "D\u00e9j\u00e0 vu!!"}


def as_older_file(data, ctx):
    cfg = config_offset(data)
    flags, = struct.unpack_from("<I", data, cfg + 28)
    assert flags & SFX_UTF8_TEXTS
    struct.pack_into("<I", data, cfg + 28, flags & ~SFX_UTF8_TEXTS)
    for utf8, ansi in ANSI_TEXTS.items():
        old, new = utf8.encode("utf-8"), ansi.encode("cp1252")
        assert len(old) == len(new) and data.count(old) == 1
        data[data.find(old):data.find(old) + len(old)] = new
    restamp_crc(data)
    return data


scenario("ansi_texts_of_an_older_file_x64", x64=True, damage=as_older_file,
         build=["--title", "Gr\u00fc\u00dfe", "--message", "D\u00e9j\u00e0 vu"],
         steps=[answer_box("vu", IDOK), close_dialog()],
         windows=lambda c: [box("D\u00e9j\u00e0 vu!!", [IDOK], caption="Gr\u00fc\u00dfe!!"),
                            dialog(main_caption(c))])


# Installer mode with TMP and TEMP in a folder outside the ANSI code page: the command runs from
# the fresh folder, its exit code passes on, and nothing is left, the Unicode-named files
# included.
UNICODE_INSTALL_TMP = POLISH_JAPANESE + " tmp"


def make_unicode_install_tmp(ctx):
    ctx["install_tmp"] = UNICODE_INSTALL_TMP
    make_install_tmp(ctx)


scenario("installer_unicode_temp_x64", x64=True,
         fixture=with_extra(INSTALL_FILES, {NIHONGO_TXT: b"Japanese name\r\n",
                                            POLISH_JAPANESE + "/" + GREEN_MOUNTAIN + ".txt":
                                                b"Polish and Japanese\r\n"}),
         build=["--installer", "--run", "bin\\setup.exe", "--run-args", "/exit 9"],
         driver_args=RECORD_ENV + ["--env", "TMP={work}\\" + UNICODE_INSTALL_TMP,
                                   "--env", "TEMP={work}\\" + UNICODE_INSTALL_TMP],
         prepare=make_unicode_install_tmp, args=["/AUTO"], exit_code=9,
         windows=lambda c: [dialog(main_caption(c), optional=True)],
         files=ran_from_fresh_folder_then_removed(["/exit", "9"]))


# A password typed as Pässwörd opens an archive that Info-ZIP zip -P made in a UTF-8 terminal
# (the UTF-8 bytes), and one made with the same password's 1252 bytes, as older Windows tools
# wrote it (the ANSI form, tried second). The second archive is made again until the UTF-8 form
# fails every entry's check byte, so that only the ANSI form can open it.
PASSWORD = "P\u00e4ssw\u00f6rd"


def zipcrypto_passes(path, password):
    """Per entry of the archive: whether password (bytes) passes its check byte."""
    with zipfile.ZipFile(path) as z:
        return [check_passes(entry_check(path, i.header_offset, password)) for i in z.infolist()]


def zip_with_password(encoding):
    def fixture(root):
        files, names = make_flat(root)
        for n in names:
            t = int(os.stat(n).st_mtime) & ~1
            os.utime(n, (t, t))
        archive = os.path.join(os.path.dirname(root), "sealed.zip")
        for _ in range(20):
            if os.path.exists(archive):
                os.remove(archive)
            subprocess.run([b"zip", b"-q", b"-P", PASSWORD.encode(encoding), archive.encode()] +
                           [os.path.basename(n).encode() for n in names],
                           cwd=root, env=dict(os.environ, TZ="UTC", LANG="C.UTF-8"), check=True,
                           timeout=60)
            if encoding == "utf-8" or not any(zipcrypto_passes(archive, PASSWORD.encode())):
                break
        else:
            raise SystemExit("FAIL: fixture: the UTF-8 form keeps passing a check byte")
        return files, [archive]
    return fixture


for _name, _encoding in (("password_utf8_from_info_zip_x64", "utf-8"),
                         ("password_ansi_form_x64", "cp1252")):
    scenario(_name, x64=True, fixture=zip_with_password(_encoding), build=["--password"],
             steps=password_steps(PASSWORD, [answer_box("unzipped successfully", IDOK),
                                             close_dialog()]),
             windows=lambda c: [dialog(main_caption(c)),
                                other_window(PASSWORD_CAPTION, [PASSWORD_TEXT]), success(3)],
             files="all")


# The same password for AES entries that libarchive made (bsdtar takes the password's UTF-8
# bytes, as 7-Zip does; this 7-Zip refuses a password that is not ASCII for a ZIP):
# the verification value takes the UTF-8 form, and the data decrypts with the system's CNG.
def aes_zip_with_password(root):
    files, names = make_flat(root)
    archive = os.path.join(os.path.dirname(root), "sealed.zip")
    subprocess.run(["bsdtar", "-c", "--format", "zip", "--options", "zip:encryption=aes256",
                    "--passphrase", PASSWORD, "-f", archive] + [os.path.basename(n) for n in names],
                   cwd=root, env=dict(os.environ, TZ="UTC", LANG="C.UTF-8"), check=True,
                   timeout=60)
    with zipfile.ZipFile(archive) as z:
        assert all(i.compress_type == 99 for i in z.infolist()), "bsdtar wrote no AES entries"
    return files, [archive]


scenario("password_aes_utf8_from_bsdtar_x64", x64=True, fixture=aes_zip_with_password,
         build=["--password"],
         steps=password_steps(PASSWORD, [answer_box("unzipped successfully", IDOK),
                                         close_dialog()]),
         windows=lambda c: [dialog(main_caption(c)),
                            other_window(PASSWORD_CAPTION, [PASSWORD_TEXT]), success(3)],
         files="all")


# A composed path of 300 characters and more is made through the \\?\ form (absolute,
# normalised). Wine takes such paths in their ordinary form too, where Windows stops at
# MAX_PATH: here the scenario shows that the long form the stub switches to names the same
# place, from a target folder given relative to the program's folder.
LONG_TARGET = "long target " + "t" * 80


def make_long_path(root):
    """An entry of 195 characters in folders of Polish and plain letters."""
    name = "/".join(["\u0141" + "l" * 58, "m" * 60, "n" * 60]) + "/deep file.txt"
    files = write_files(root, {name: b"at the end of a long path\r\n" * 10,
                               "short.txt": b"near the top\r\n"})
    return files, [os.path.join(root, n.split("/")[0]) for n in sorted(files)]


def long_path_made(ctx):
    problems = []
    check_files("all", ctx, problems)
    longest = max(len(winpath(os.path.join(ctx["target"], n))) for n in ctx["files"])
    if longest < 300:
        problems.append("the longest path has %d characters, want 300 or more" % longest)
    return problems


scenario("long_entry_path_x64", x64=True, fixture=make_long_path, target_name=LONG_TARGET,
         args=["/AUTO", LONG_TARGET], windows=lambda c: [dialog(main_caption(c), optional=True)],
         files=long_path_made)


# Under a Japanese system (ANSI code page 932): a name stored without the flag is Shift-JIS and
# is converted as it is read; flagged names with letters outside both 932 and 1252 (Polish Ł,
# Korean) are made as they are; the program's own folder is Polish.
def make_codepage_zip(root):
    """Python's zipfile flags non-ASCII names; the Shift-JIS one is patched in afterwards in
    place of an ASCII name of its length, without the flag, as a Japanese Windows tool writes
    it."""
    files = write_files(root, {NIHONGO_TXT: b"Shift-JIS name\r\n",
                               "\u0141\u00f3d\u017a \ud55c\uad6d\uc5b4/plain.txt": b"flagged\r\n"})
    archive = os.path.join(os.path.dirname(root), "names.zip")
    sjis = NIHONGO_TXT.encode("cp932")
    placeholder = b"X" * (len(sjis) - 4) + b".txt"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(files):
            when = time.gmtime(os.stat(os.path.join(root, name)).st_mtime)[:6]
            stored = placeholder.decode() if name == NIHONGO_TXT else name
            z.writestr(zipfile.ZipInfo(stored, when), files[name], zipfile.ZIP_DEFLATED)
    with open(archive, "rb") as f:
        data = f.read()
    assert data.count(placeholder) == 2
    with open(archive, "wb") as f:
        f.write(data.replace(placeholder, sjis))
    return files, [archive]


def names_as_utf8(ctx):
    """The archive's Shift-JIS name reads as something else to zipfile: compare by content."""
    problems = []
    for name, data in ctx["files"].items():
        path = os.path.join(ctx["target"], name)
        if not os.path.isfile(path):
            problems.append("%s missing" % name)
        elif open(path, "rb").read() != data:
            problems.append("%s differs from its source" % name)
    found = sum(len(n) for _, _, n in os.walk(ctx["target"]))
    if found != len(ctx["files"]):
        problems.append("%d files in the target, want %d" % (found, len(ctx["files"])))
    return problems


# Built with English alone, so that the dialog's caption compares as it is elsewhere (under this
# locale the user's language is Japanese: the lang_ scenarios show that).
scenario("codepage_932_names", locale="ja_JP.UTF-8", fixture=make_codepage_zip,
         build=["--languages", "none"],
         exe_name="\u0141\u00f3d\u017a/setup.exe", args=["/AUTO", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)], files=names_as_utf8)


# ---- names that Windows treats specially, and Shift-JIS names ----
MSG_UNSAFE = ("Unsafe file name in Zip: %s\nIt names a place outside the target folder, a "
              "device, or characters Windows does not allow; unzip operation cancelled.")


def renamed_entry(placeholder, name):
    """A built file changed afterwards: an entry's name (local and central header) replaced by
    one of the same length that the builder would have refused."""
    def damage(data, ctx):
        old, new = placeholder.encode(), name.encode()
        assert len(old) == len(new) and data.count(old) == 2, "the placeholder must occur twice"
        return bytearray(bytes(data).replace(old, new))
    return damage


def make_flat_with(extra):
    """make_flat and more files: name -> bytes."""
    def fixture(root):
        files, inputs = make_flat(root)
        files.update(write_files(root, dict(extra)))
        return files, sorted(inputs + [os.path.join(root, n) for n in extra])
    return fixture


# Serial and printer ports mapped to files, as HKLM\Software\Wine\Ports maps them. Wine's
# mount manager makes the mapping (a dosdevices link) from that key when the session starts; in
# the warm session the scenario makes the link itself, and shows first that a write to the port
# reaches the file, so that "nothing arrived" means something.
PORTS = ("com1", "lpt1")


def port_file(ctx, port):
    return os.path.join(ctx["work"], port + ".out")


def map_ports_to_files(ctx):
    devices = os.path.join(ctx["wine_env"]["WINEPREFIX"], "dosdevices")
    ctx["ports_before"] = {}
    body = "[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n"
    for port in PORTS:
        link = os.path.join(devices, port)
        ctx["ports_before"][port] = os.readlink(link) if os.path.islink(link) else None
        body += "%s=%s\n" % (reg_text(port.upper()), reg_text(port_file(ctx, port)))
    reg_import(ctx, body)
    for port in PORTS:
        link = os.path.join(devices, port)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(port_file(ctx, port), link)
        with open(port_file(ctx, port), "wb"):
            pass
        subprocess.run([WINE64, "cmd.exe", "/c", "echo mapped> %s" % port.upper()],
                       env=ctx["wine_env"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        with open(port_file(ctx, port), "rb") as f:
            if not f.read().startswith(b"mapped"):
                raise SystemExit("FAIL: a write to %s does not reach its file" % port.upper())
        with open(port_file(ctx, port), "wb"):
            pass


def unmap_ports(ctx):
    devices = os.path.join(ctx["wine_env"]["WINEPREFIX"], "dosdevices")
    reg_import(ctx, "[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n" +
               "".join("%s=-\n" % reg_text(port.upper()) for port in PORTS))
    for port, target in ctx.get("ports_before", {}).items():
        link = os.path.join(devices, port)
        if os.path.lexists(link):
            os.remove(link)
        if target:
            os.symlink(target, link)


def ports_received_nothing(ctx):
    problems = []
    check_files("none", ctx, problems)
    for port in PORTS:
        size = os.path.getsize(port_file(ctx, port))
        if size:
            problems.append("%d bytes reached %s" % (size, port.upper()))
    return problems


# An entry named after a port, in a file changed after the build (the builder refuses such a
# name): the stub shows its unsafe-name message before anything is written, and the port
# receives nothing. Before, it asked whether to overwrite ...\COM1 and then wrote to the port.
for _name, _placeholder, _device in (("device_name_com1", "zcm1", "COM1"),
                                     ("device_name_lpt1", "zpt1.tar.gz", "lpt1.tar.gz")):
    scenario(_name, fixture=make_flat_with({_placeholder: b"sent to a port\r\n" * 50}),
             damage=renamed_entry(_placeholder, _device), prepare=map_ports_to_files,
             cleanup=unmap_ports, args=["/AUTO", "{target}"],
             steps=[answer_box("Unsafe file name", IDOK)],
             windows=(lambda device: lambda c: [dialog(main_caption(c), optional=True),
                                                box(MSG_UNSAFE % device, [IDOK])])(_device),
             files=ports_received_nothing, exit_code=1)

# A wildcard after a name it matches: refused, not passed over as an existing abc.txt (the
# existence check matched it). Nothing is written, abc.txt included.
scenario("wildcard_name_after_its_match",
         fixture=make_flat_with({"abc.txt": b"abc\r\n", "aq.txt": b"wild\r\n"}),
         damage=renamed_entry("aq.txt", "a*.txt"), args=["/AUTO", "{target}"],
         steps=[answer_box("Unsafe file name", IDOK)],
         windows=lambda c: [dialog(main_caption(c), optional=True),
                            box(MSG_UNSAFE % "a*.txt", [IDOK])], exit_code=1)


# Shift-JIS names whose second byte is 0x5C, the backslash: 表 (95 5C) and ソ (83 5C), stored
# without the flag as a Japanese Windows tool stores them.
SJIS_FILES = {"\u8868.txt": b"table\r\n", "\u30bd\u30d5\u30c8/readme.txt": b"soft\r\n"}


def make_shift_jis_zip(root):
    """zipfile writes ASCII stand-ins of the names' lengths, made on Windows, replaced by the
    names' code page 932 bytes afterwards."""
    files = write_files(root, dict(SJIS_FILES))
    archive = os.path.join(os.path.dirname(root), "sjis.zip")
    stand_ins = {}
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for i, name in enumerate(sorted(files)):
            sjis = name.encode("cp932")
            stand_in = ("%d" % i).encode() * (len(sjis) - 4) + b".txt"
            stand_ins[stand_in] = sjis
            info = zipfile.ZipInfo(stand_in.decode(),
                                   time.gmtime(os.stat(os.path.join(root, name)).st_mtime)[:6])
            info.create_system = 0
            z.writestr(info, files[name], zipfile.ZIP_DEFLATED)
    with open(archive, "rb") as f:
        data = f.read()
    for stand_in, sjis in stand_ins.items():
        assert data.count(stand_in) == 2
        data = data.replace(stand_in, sjis)
    with open(archive, "wb") as f:
        f.write(data)
    return files, [archive]


# Under code page 932 the stub steps through such a name by character as it converts it, so
# the 0x5C bytes stay inside their characters; built with --name-encoding cp932 the names are
# UTF-8 and come out right under the Western code page 1252 too.
scenario("shift_jis_names_under_code_page_932", locale="ja_JP.UTF-8", fixture=make_shift_jis_zip,
         build=["--languages", "none"], args=["/AUTO", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)], files=names_as_utf8)

scenario("shift_jis_names_built_as_utf8", fixture=make_shift_jis_zip,
         build=["--name-encoding", "cp932"], args=["/AUTO", "{target}"],
         windows=lambda c: [dialog(main_caption(c), optional=True)], files=names_as_utf8)


# ---- exit codes and silent runs ----
# The exit code of every way a run ends: 0 ended well, 1 refused or failed with a message, 2
# cancelled by the user. The scenarios above that end otherwise than well say so here.
for _name, _code in (("damaged_dos_stub", 1), ("damaged_header_texts", 1),
                     ("truncated_file", 1), ("unfinished_file", 1), ("bad_entry_crc", 1),
                     ("password_wrong", 1), ("encrypted_without_password_flag", 1),
                     ("startup_message_no", 2), ("startup_message_cancel", 2),
                     ("overwrite_cancel", 2), ("password_cancel", 2),
                     ("abort_question_yes", 2), ("abort_question_yes_large_archive", 2),
                     # disk sets: a prompt abandoned is the user's choice, a missing volume not
                     ("span_label_abort_at_startup", 2), ("span_cancel_at_startup", 2),
                     ("span_cancel_during_run", 2), ("span_volume_missing", 1)):
    SCENARIOS[_name]["exit_code"] = _code

AUTO_FOLDER_TOO_LONG = ("The folder given after AUTO is longer than 260 characters.\n"
                        "Nothing was unzipped.")

scenario("auto_folder_too_long", args=["/AUTO", "C:\\" + "f" * 300],
         steps=[answer_box("longer than 260", IDOK)],
         windows=lambda c: [box(AUTO_FOLDER_TOO_LONG, [IDOK])], exit_code=1)

# /SILENT with AUTO: no window at all, the run ends by itself and tells only by its code.
scenario("silent_auto_good", args=["/AUTO", "{target}", "/SILENT"],
         windows=lambda c: [], files="all")

scenario("silent_auto_damaged_entry", fixture=make_flat, damage=patch_stored_entry("b.bin"),
         args=["-SILENT", "/AUTO", "{target}"], windows=lambda c: [], exit_code=1,
         files={"a.txt": "same", "b.bin": "patched", "c.txt": None})

scenario("silent_auto_damaged_file", damage=cut_before_end_record,
         args=["/AUTO", "{target}", "/silent"], windows=lambda c: [], exit_code=1)

# The start-up question counts as answered Yes; an existing file stays without --overwrite.
scenario("silent_startup_question_and_existing_file", fixture=make_flat, prepare=existing_b,
         build=["--message", "Go on?", "--ask", "yesno", "--auto", "--folder", "{target}"],
         args=["/SILENT"], windows=lambda c: [],
         files={"a.txt": "same", "b.bin": b"old content", "c.txt": "same"})

scenario("silent_password_protected", fixture=make_flat, build=["--encrypt", "s3cret word"],
         args=["/AUTO", "{target}", "/SILENT"], windows=lambda c: [], exit_code=1)


# ---- the switches administrators and deployment tools use ----
# Every silent switch implies AUTO: the built-in folder, no window at all, a start-up question
# answered Yes, the outcome told by the exit code.
for _name, _switch in (("switch_s", "/S"), ("switch_verysilent", "/VERYSILENT"),
                       ("switch_quiet", "-quiet")):
    scenario(_name, fixture=make_flat,
             build=["--message", "Install the sample?", "--ask", "yesno", "--folder", "{target}"],
             args=[_switch], windows=lambda c: [], files="all")

scenario("switch_silent_damaged_file", damage=cut_before_end_record,
         build=["--folder", "{target}"], args=["/SILENT"], windows=lambda c: [], exit_code=1)

SWITCH_HELP = (
    "Kestro Self-Extractor command line\n\n"
    "/AUTO [folder]   Unzip at once into the folder (quote it when it holds a blank), else into "
    "the built-in one.\n"
    "/S, /SILENT, /VERYSILENT, /Q, /QUIET   As /AUTO, with no window at all: the exit code "
    "tells the outcome.\n"
    "/LOG=file   Append a log of the run to the file.\n"
    "/LANG=xx   Show the texts in language xx (de, fr, pt-BR, ... or a number such as 1031).\n"
    "/NOAUTO   Show the dialog even if this file unzips by itself.\n"
    "/?, /HELP   This list.\n"
    "-info   Show this file's information text.\n\n"
    "Switches begin with / or - and may be in any case.\n"
    "Exit code: 0 done, 1 failed, 2 cancelled; in installer mode, the setup program's own.")

for _name, _switch in (("switch_help", "/?"), ("switch_help_word", "-Help")):
    scenario(_name, args=[_switch], steps=[answer_box("command line", IDOK)],
             windows=lambda c: [box(SWITCH_HELP, [IDOK])])


def log_lines(ctx, name):
    path = os.path.join(ctx["work"], name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().decode("utf-8").split("\r\n")


def logged_damaged_run(ctx):
    """The log of a silent run that stopped at b.bin's bad CRC: when and which file, the
    folder, the file written before, the message nobody saw (its exact text), the exit code."""
    lines = log_lines(ctx, "run.log")
    if lines is None:
        return ["no log was written"]
    target = winpath(ctx["target"])
    computed, expected = ctx["bad_crc"]
    a_txt = ctx["files"]["a.txt"]
    want = [winpath(ctx["exe"]),
            "unzipping to " + target,
            "written: %s\\a.txt, %d bytes, CRC %08X OK" % (target, len(a_txt),
                                                          zlib.crc32(a_txt) & 0xFFFFFFFF),
            "not shown: " + MSG_BAD_CRC % (target + "\\b.bin", computed, expected),
            "exit code 1", ""]
    problems = []
    if not re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .*", lines[0]):
        problems.append("first line %r does not begin with the date and time" % lines[0])
    got = [lines[0][20:]] + lines[1:]
    if got != want:
        problems.append("log lines %r, want %r" % (got, want))
    return problems


scenario("log_of_a_damaged_silent_run", fixture=make_flat, damage=patch_stored_entry("b.bin"),
         args=["/SILENT", "/AUTO", "{target}", "/LOG={work}\\run.log"], windows=lambda c: [],
         exit_code=1,
         files=lambda c: logged_damaged_run(c) + check_files_problems(
             {"a.txt": "same", "b.bin": "patched", "c.txt": None}, c))


# ---- archives past 4 GiB: ZIP64 records, 64-bit sizes in the stub ----
# A file of 5 GiB of zeros, deflated to a few megabytes, and a small file after it, in a ZIP64
# archive put in place of a built file's own (kestro-sfx writes no ZIP64 yet): the local header
# gives both sizes in its ZIP64 field, the central header only the size it marks, the end of
# the archive is a ZIP64 end record, its locator and an end record. A silent run writes both
# files; the log gives the large one's 64-bit size and its CRC, which the stub checked.
FIVE_GIB = 5 << 30
ZERO_CHUNK = 64 << 20
LARGE_NAME = "zeros.bin"
AFTER_LARGE = b"written after 5 GiB\r\n"


def zeros_deflated(size):
    """A raw Deflate stream of size zero bytes (a multiple of ZERO_CHUNK) and their CRC. Each
    chunk ends with a full flush, which empties the compressor's window: every chunk comes out
    the same, so one is compressed and repeated."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = bytes(ZERO_CHUNK)
    chunk = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    if c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH) != chunk:
        raise SystemExit("FAIL: the compressor does not repeat a flushed chunk")
    crc = 0
    for _ in range(size // ZERO_CHUNK):
        crc = zlib.crc32(zeros, crc)
    return chunk * (size // ZERO_CHUNK) + c.flush(zlib.Z_FINISH), crc & 0xFFFFFFFF


def zip64_archive(base):
    """The archive; offsets count from the file's start (base bytes of program before it)."""
    data, crc = zeros_deflated(FIVE_GIB)
    name = LARGE_NAME.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0x6A2F, 0x5A8C, crc,
                        0xFFFFFFFF, 0xFFFFFFFF, len(name), 20)
    local += name + struct.pack("<HHQQ", 1, 16, FIVE_GIB, len(data)) + data
    after_at = base + len(local)
    small = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0x6A2F, 0x5A8C,
                        zlib.crc32(AFTER_LARGE), len(AFTER_LARGE), len(AFTER_LARGE), 9, 0)
    local += small + b"after.txt" + AFTER_LARGE
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0x6A2F, 0x5A8C, crc,
                          len(data), 0xFFFFFFFF, len(name), 12, 0, 0, 0, 0, base)
    central += name + struct.pack("<HHQ", 1, 8, FIVE_GIB)  # the marked size alone
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0x6A2F, 0x5A8C,
                           zlib.crc32(AFTER_LARGE), len(AFTER_LARGE), len(AFTER_LARGE), 9, 0, 0,
                           0, 0, 0, after_at) + b"after.txt"
    directory_at = base + len(local)
    record_at = directory_at + len(central)
    end = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(central),
                      directory_at)
    end += struct.pack("<IIQI", 0x07064B50, 0, record_at, 1)
    end += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central), 0xFFFFFFFF, 0)
    return local + central + end, crc


def put_zip64_archive(data, ctx):
    cfg = config_offset(data)
    archive_start = struct.unpack_from("<I", data, cfg + 12)[0]
    archive, ctx["large_crc"] = zip64_archive(archive_start)
    out = bytearray(data[:archive_start]) + archive
    struct.pack_into("<II", out, cfg + 20, len(out) - 22, len(archive))
    restamp_crc(out)
    return out


def large_file_written(ctx):
    """zeros.bin holds 5 GiB of zeros (read back in pieces, then removed: it is large),
    after.txt its text, and the log says what the stub checked."""
    problems = []
    path = os.path.join(ctx["target"], LARGE_NAME)
    if not os.path.isfile(path):
        return ["%s missing" % LARGE_NAME]
    size = os.path.getsize(path)
    crc = 0
    with open(path, "rb") as f:
        while True:
            piece = f.read(ZERO_CHUNK)
            if not piece:
                break
            crc = zlib.crc32(piece, crc)
    os.remove(path)
    if size != FIVE_GIB or crc != ctx["large_crc"]:
        problems.append("%s: %d bytes, CRC %08X; want %d bytes, CRC %08X" %
                        (LARGE_NAME, size, crc, FIVE_GIB, ctx["large_crc"]))
    with open(os.path.join(ctx["target"], "after.txt"), "rb") as f:
        if f.read() != AFTER_LARGE:
            problems.append("after.txt differs")
    lines = log_lines(ctx, "run.log") or []
    want = "written: %s\\%s, %d bytes, CRC %08X OK" % (winpath(ctx["target"]), LARGE_NAME,
                                                       FIVE_GIB, ctx["large_crc"])
    if not any(line.endswith(want) for line in lines):
        problems.append("the log has no line %r: %r" % (want, lines))
    return problems


for _name, _x64 in (("zip64_five_gib_file", False), ("zip64_five_gib_file_x64", True)):
    scenario(_name, fixture=make_flat, damage=put_zip64_archive, x64=_x64,
             args=["/SILENT", "/AUTO", "{target}", "/LOG={work}\\run.log"],
             windows=lambda c: [], files=large_file_written, timeout=600)


# More than 65,535 entries: the end record says 0xFFFF and the ZIP64 end record the count,
# which kestro-sfx writes by itself for such a folder. 70,000 files of a few bytes each, a
# thousand to a folder; a silent run writes every one, with its bytes and time.
MANY_FILES = 70000


def make_many_files(root):
    files = {"many/d%02d/f%05d.txt" % (i // 1000, i): b"%05d\r\n" % i
             for i in range(MANY_FILES)}
    return write_files(root, files), [os.path.join(root, "many")]


def zip64_count_of(path):
    """The entry counts of the end record (where the configuration block places it) and of
    the ZIP64 end record its locator points to (None without one)."""
    with open(path, "rb") as f:
        data = f.read()
    end_at = struct.unpack_from("<I", data, config_offset(data) + 20)[0]
    classic = struct.unpack_from("<H", data, end_at + 10)[0]
    locator = end_at - 20
    if data[end_at:end_at + 4] != b"PK\x05\x06" or data[locator:locator + 4] != b"PK\x06\x07":
        return classic, None
    record = struct.unpack_from("<Q", data, locator + 8)[0]
    if data[record:record + 4] != b"PK\x06\x06":
        return classic, None
    return classic, struct.unpack_from("<Q", data, record + 32)[0]


def many_files_written(ctx):
    """The built file has 0xFFFF in its end record and, in its ZIP64 end record, every entry
    (the files and their folders) as Python's zipfile counts them; every file came out."""
    with zipfile.ZipFile(ctx["exe"]) as z:
        entries = len(z.infolist())
    counts = zip64_count_of(ctx["exe"])
    problems = [] if counts == (0xFFFF, entries) and entries > MANY_FILES else [
        "end record count %r, ZIP64 end record count %r; want 0xFFFF and %d" %
        (counts + (entries,))]
    problems += check_files_problems("all", ctx)
    if not problems:  # 140,000 files take some 550 MB of blocks; a failed run keeps them
        shutil.rmtree(ctx["src"])
        shutil.rmtree(ctx["target"])
    return problems


scenario("zip64_seventy_thousand_entries", fixture=make_many_files,
         args=["/AUTO", "{target}", "/SILENT"], windows=lambda c: [], files=many_files_written,
         timeout=360)


# ---- room on the target ----
# A target on a drive of 1 MiB with a payload of about 2.5 MB: the message names the folder
# and the shortfall in whole megabytes, rounded up, and nothing is written, not even the
# folder. Wine answers GetDiskFreeSpaceExW from the Unix file system under the folder (statfs
# of an open handle, which the wineserver opens), with no setting to make it report less, so
# the drive is a tmpfs of 1 MiB mounted for the run: that needs root (and a machine that lets
# root mount), and without it the scenario is reported as skipped, never as passed on a large
# disk. Wine gives every volume 4096-byte clusters
# (8 sectors of 512; 2048 for a CD), Windows the volume's real cluster; the expected figure
# counts the files in Wine's clusters.
MSG_NO_SPACE = ("Not enough free space to unzip to %s: %d MB more are needed.\n"
                "Nothing was unzipped.")
SMALL_DRIVE = "s"
SMALL_TARGET = SMALL_DRIVE.upper() + ":\\" + OUT_DIR_NAME


def make_too_much(root):
    rnd = random.Random(1953)
    files = {"big.bin": rnd.randbytes(2600000), "small.txt": b"a small file\r\n"}
    written = write_files(root, files)
    return written, [os.path.join(root, n) for n in sorted(files)]


def small_drive_path(ctx):
    # Beside the scenario's work folder, which a later run removes: a mount left there by a
    # killed run is unmounted by the next one instead.
    return ctx["work"] + " drive"


def mount_small_drive(ctx):
    if os.geteuid() != 0:
        print("SKIP: this scenario mounts a tmpfs of 1 MiB as its small drive, which needs "
              "root; it cannot run as uid %d" % os.geteuid())
        sys.exit(SKIPPED)
    path = small_drive_path(ctx)
    if os.path.ismount(path):
        subprocess.run(["umount", path], check=True, timeout=60)
    os.makedirs(path, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "kestro-small", path],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=60)
    if mounted.returncode != 0:
        os.rmdir(path)
        print("SKIP: this machine does not let root mount the small drive: %s" %
              mounted.stdout.strip())
        sys.exit(SKIPPED)
    st = os.statvfs(path)
    ctx["room"] = st.f_bavail * st.f_bsize
    link = os.path.join(ctx["wine_env"]["WINEPREFIX"], "dosdevices", SMALL_DRIVE + ":")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(path, link)


def unmount_small_drive(ctx):
    path = small_drive_path(ctx)
    link = os.path.join(ctx["wine_env"]["WINEPREFIX"], "dosdevices", SMALL_DRIVE + ":")
    if os.path.lexists(link):
        os.remove(link)
    ctx["left_on_drive"] = sorted(os.listdir(path)) if os.path.ismount(path) else None
    subprocess.run(["umount", path], check=True, timeout=60)
    os.rmdir(path)


def short_by_mb(ctx):
    needed = sum((len(data) + 4095) // 4096 * 4096 for data in ctx["files"].values())
    return (needed - ctx["room"] + (1 << 20) - 1) >> 20


def nothing_on_small_drive(ctx):
    problems = []
    if ctx.get("room") != 1 << 20:
        problems.append("the small drive had %r bytes of room, want 1 MiB" % ctx.get("room"))
    if ctx.get("left_on_drive") != []:
        problems.append("the small drive holds %r after the run" % ctx.get("left_on_drive"))
    return problems


scenario("space_too_little_room", fixture=make_too_much, args=["/AUTO", SMALL_TARGET],
         prepare=mount_small_drive, cleanup=unmount_small_drive,
         steps=[answer_box("Not enough free space", IDOK)],
         windows=lambda c: [dialog(main_caption(c), optional=True),
                            box(MSG_NO_SPACE % (SMALL_TARGET, short_by_mb(c)), [IDOK])],
         exit_code=1, files=nothing_on_small_drive)


# ---- parts beside the program ----
# A built file turned into a set of parts, as the ZIP application note splits an archive and
# Info-ZIP names the pieces, with the program standing in for the first: NAME.exe holds the
# program and the first part, NAME.z02 the second, NAME.zip the last. Every part but the last
# has the part size, the program's file included; the spanning signature opens the archive;
# each central header gives its entry's disk and offset there; the end record, the disk of
# the directory and its offset on it. The cuts fall wherever the part size puts them, in
# the middle of an entry's data too. (kestro-sfx writes such sets itself with --part-size.)
SFX_PARTS = 0x4000000


def make_parts_payload(root):
    """About 300 KB that does not compress and two small files: three parts of the program's
    size plus 100,000 bytes."""
    rnd = random.Random(1961)
    files = {"payload/noise.bin": rnd.randbytes(300000),
             "payload/readme.txt": b"Read me first.\r\n" * 30,
             "payload/sub/empty.txt": b""}
    return write_files(root, files), [os.path.join(root, "payload")]


def part_names(ctx, count):
    stem = os.path.splitext(ctx["exe"])[0]
    return [ctx["exe"]] + ["%s.z%02d" % (stem, i + 1) for i in range(1, count - 1)] + \
        [stem + ".zip"]


def split_into_parts(data, ctx):
    cfg = config_offset(data)
    archive_start, _, end_at = struct.unpack_from("<III", data, cfg + 12)
    directory_size = struct.unpack_from("<I", data, end_at + 12)[0]
    directory_at = end_at - directory_size
    comment = bytes(data[end_at + 22:])
    # One absolute place for every local header, 4 bytes on for the spanning signature.
    head = bytes(data[:archive_start]) + b"PK\x07\x08" + bytes(data[archive_start:directory_at])
    part_size = archive_start + 100000
    central = bytearray(data[directory_at:end_at])
    entries, at = 0, 0
    while at < len(central):
        local = struct.unpack_from("<I", central, at + 42)[0]
        if data[local:local + 4] != b"PK\x03\x04":
            local += archive_start
        struct.pack_into("<HI", central, at + 34, 0, 0)  # placeholders, set below
        entries += 1
        names, extra, notes = struct.unpack_from("<HHH", central, at + 28)
        ctx.setdefault("locals", []).append((at, local + 4))
        at += 46 + names + extra + notes
    for at, local in ctx["locals"]:
        struct.pack_into("<H", central, at + 34, local // part_size)
        struct.pack_into("<I", central, at + 42, local % part_size)
    whole = head + bytes(central)
    new_directory_at = len(head)
    count = len(whole) // part_size + 1
    end = struct.pack("<IHHHHIIH", 0x06054B50, count - 1, new_directory_at // part_size,
                      entries, entries, len(central), new_directory_at % part_size,
                      len(comment)) + comment
    if len(whole) - (count - 1) * part_size < 0:
        raise SystemExit("FAIL: the end record would be cut")
    end_in_last = len(whole) - (count - 1) * part_size
    whole = bytearray(whole + end)
    flags = struct.unpack_from("<I", whole, cfg + 28)[0] | SFX_PARTS
    struct.pack_into("<I", whole, cfg + 20, end_in_last)
    struct.pack_into("<I", whole, cfg + 28, flags)
    struct.pack_into("<QH", whole, cfg + 32, part_size, count)
    restamp_crc(whole)
    ctx["parts"] = part_names(ctx, count)
    pieces = [whole[i * part_size:(i + 1) * part_size] for i in range(count - 1)]
    pieces.append(whole[(count - 1) * part_size:])
    for name, piece in zip(ctx["parts"][1:], pieces[1:]):
        with open(name, "wb") as f:
            f.write(piece)
    return pieces[0]


def unzipped_as_sources(ctx):
    """Every source file came out with its bytes, and nothing else."""
    problems = []
    found = set()
    for dirpath, _, names in os.walk(ctx["target"]):
        found |= {os.path.relpath(os.path.join(dirpath, n), ctx["target"]) for n in names}
    if found != set(ctx["files"]):
        problems.append("files %r, want %r" % (sorted(found), sorted(ctx["files"])))
    for name, want in ctx["files"].items():
        path = os.path.join(ctx["target"], name)
        if os.path.isfile(path) and open(path, "rb").read() != want:
            problems.append("%s differs from its source" % name)
    if len(ctx["parts"]) != 3:
        problems.append("a set of %d parts, want 3" % len(ctx["parts"]))
    # 7-Zip opens the set at its last part and takes the program for the first volume.
    r = subprocess.run(["7zz", "t", ctx["parts"][-1]], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=60)
    if r.returncode != 0 or "Volumes = 3" not in r.stdout or "Everything is Ok" not in r.stdout:
        problems.append("7-Zip does not read the set: %s" % r.stdout[-400:])
    return problems


def damage_part(which, change):
    """The set with one part removed (change None) or its size changed by change bytes."""
    def damage(data, ctx):
        first = split_into_parts(data, ctx)
        path = ctx["parts"][which]
        ctx["damaged_part"] = os.path.basename(path)
        if change is None:
            os.remove(path)
        else:
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) + change)
        return first
    return damage


PART_MISSING = ("The part %s of this self-extractor is missing.  It must be in the same folder as "
                "the program.")
PART_DAMAGED = ("The part %s of this self-extractor is damaged: its size is wrong.  If you "
                "downloaded it, try downloading it again.")

scenario("parts_set_extracts", fixture=make_parts_payload, damage=split_into_parts, args=["/AUTO", "{target}", "/SILENT"],
         windows=lambda c: [], files=unzipped_as_sources)

def built_parts(data, ctx):
    """The set as kestro-sfx --part-size wrote it beside the program, left as it is."""
    stem = os.path.splitext(ctx["exe"])[0]
    count = 1 + sum(os.path.exists("%s.z%02d" % (stem, i)) for i in range(2, 100)) + \
        os.path.exists(stem + ".zip")
    ctx["parts"] = part_names(ctx, count)
    return data


# The builder's own set, read by the stub (and by 7-Zip) as the hand-cut one above.
scenario("parts_built_with_part_size", fixture=make_parts_payload,
         build=lambda c: ["--part-size", str(c["stub_size"] + 102400)], damage=built_parts,
         args=["/AUTO", "{target}", "/SILENT"], windows=lambda c: [], files=unzipped_as_sources)

scenario("parts_missing_part_named", fixture=make_parts_payload, damage=damage_part(1, None), args=["/AUTO", "{target}"],
         steps=[answer_box("is missing", IDOK)],
         windows=lambda c: [box(PART_MISSING % c["damaged_part"], [IDOK])], exit_code=1)

scenario("parts_truncated_last_part_named", fixture=make_parts_payload,
         damage=damage_part(2, -1),
         args=["/SILENT", "/AUTO", "{target}", "/LOG={work}\\run.log"], windows=lambda c: [],
         exit_code=1,
         files=lambda c: [] if "not shown: " + PART_DAMAGED % c["damaged_part"] in
         (log_lines(c, "run.log") or []) else ["log %r" % log_lines(c, "run.log")])


def make_log_dir(ctx):
    os.makedirs(os.path.join(ctx["work"], "log dir"), exist_ok=True)
    with open(os.path.join(ctx["work"], "log dir", "run.log"), "wb") as f:
        f.write(b"an earlier line\r\n")


def appended_and_kept(ctx):
    """The log is appended to, and names the file kept (No at the overwrite question, which a
    silent run gives) and each file written."""
    lines = log_lines(ctx, os.path.join("log dir", "run.log"))
    if lines is None:
        return ["no log was written"]
    target = winpath(ctx["target"])
    problems = [] if lines[0] == "an earlier line" else ["the earlier line is gone: %r" % lines]
    for line in ["kept: %s\\b.bin" % target, "exit code 0"]:
        if line not in lines:
            problems.append("no line %r in %r" % (line, lines))
    written = [l for l in lines if l.startswith("written: ")]
    if [w.split(",")[0] for w in written] != ["written: %s\\%s" % (target, n)
                                              for n in ("a.txt", "c.txt")]:
        problems.append("written lines %r" % written)
    return problems


# /LOG FILE, the file quoted (the folder's name holds a blank), in a folder of its own.
scenario("log_appended_with_kept_file", fixture=make_flat,
         prepare=lambda c: (existing_b(c), make_log_dir(c)),
         build=["--folder", "{target}"], args=["/q", "/LOG", "{work}\\log dir\\run.log"],
         windows=lambda c: [],
         files=lambda c: appended_and_kept(c) + check_files_problems(
             {"a.txt": "same", "b.bin": b"old content", "c.txt": "same"}, c))

# A log that cannot be opened (its folder is missing) costs the run nothing.
scenario("log_that_cannot_be_opened", fixture=make_flat,
         args=["/S", "/AUTO", "{target}", "/LOG={work}\\no such folder\\run.log"],
         windows=lambda c: [], files="all")


# ---- the command of a silent run, and everything installer mode waits for ----
# The self-extractor creates these commands itself (CreateProcessW, suspended, then put into a
# job object and resumed), without the shell: the i386 build runs them through the emulator.
SILENT_SETUP_FILES = with_extra(make_flat, {"setup.exe": None})

# With --silent-args a silent run opens the command with them, waits and returns its code.
scenario("silent_args_run_and_returned", fixture=SILENT_SETUP_FILES,
         build=["--run", "setup.exe", "--run-args", "/interactive", "--silent-args",
                "/quiet /exit 5", "--folder", "{target}"],
         args=["/SILENT"], driver_args=RECORD_ENV, windows=lambda c: [], exit_code=5,
         files=and_extracted(launched(run_from_target(["/quiet", "/exit", "5"]))))

# Without them a silent run opens nothing, as before.
scenario("silent_without_silent_args_opens_nothing", fixture=SILENT_SETUP_FILES,
         build=["--run", "setup.exe", "--run-args", "/interactive", "--folder", "{target}"],
         args=["/S"], driver_args=RECORD_ENV, windows=lambda c: [],
         files=and_extracted(nothing_launched))


def make_install_tmp_and_late_child(ctx):
    make_install_tmp(ctx)
    recorder_copy(ctx, "child/late.exe")


def removed_after_the_child(ctx):
    """The setup started a child and ended; the child wrote a file into the fresh folder three
    seconds later, and only then was the folder removed: when the self-extractor had ended,
    the child had recorded its write, and nothing is left under TMP."""
    path = os.path.join(ctx["work"], "record.jsonl")
    recs = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            recs = [json.loads(line) for line in f if line.strip()]
    problems = []
    wrote = [r for r in recs if "wrote" in r]
    started = [r for r in recs if "argv" in r]
    if len(started) != 2 or started[1]["argv"][1:] != ["/sleep", "3000", "/write", "late.txt"]:
        problems.append("want the setup and its child, got %r" % recs)
    if len(wrote) != 1 or not wrote[0]["ok"]:
        problems.append("the child's late write is not recorded as done: %r" % recs)
    elif not re.fullmatch(fresh_folder_pattern(ctx), wrote[0]["cwd"].rstrip("\\")):
        problems.append("the child wrote in %r, not in the fresh folder" % wrote[0]["cwd"])
    if install_folders(ctx):
        problems.append("left under TMP: %r" % install_folders(ctx))
    lines = log_lines(ctx, "install.log") or []
    removed = [i for i, l in enumerate(lines) if l.startswith("removed ")]
    ended = [i for i, l in enumerate(lines) if l == "ended: exit code 4"]
    if not removed or not ended or ended[0] > removed[0] or lines[-2:] != ["exit code 4", ""]:
        problems.append("the log does not say: command ended, folder removed, exit code: %r" %
                        lines)
    return problems


def late_child_args(ctx):
    return ["--installer", "--run", "bin\\setup.exe", "--run-args",
            '/start %s "/sleep 3000 /write late.txt" /exit 4' %
            winpath(os.path.join(ctx["work"], "child", "late.exe"))]


for _name, _x64 in (("installer_waits_for_every_process", False),
                    ("installer_waits_for_every_process_x64", True)):
    scenario(_name, x64=_x64, fixture=INSTALL_FILES, build=late_child_args,
             driver_args=INSTALL_ENV, prepare=make_install_tmp_and_late_child,
             args=["/AUTO", "/LOG={work}\\install.log"], exit_code=4,
             windows=lambda c: [dialog(main_caption(c), optional=True)],
             files=removed_after_the_child)

# A batch file runs through the system folder's command interpreter and is waited for.
BATCH_FILES = with_extra(INSTALL_FILES, {"setup.bat": b'@"%~dp0bin\\setup.exe" %*\r\n'})

scenario("installer_batch_file", fixture=BATCH_FILES,
         build=["--installer", "--run", "setup.bat", "--run-args", '/exit 6 "with blank"'],
         driver_args=INSTALL_ENV, prepare=make_install_tmp, args=["/SILENT"], exit_code=6,
         windows=lambda c: [], files=lambda c: ran_batch_from_fresh_folder(c))


def ran_batch_from_fresh_folder(ctx):
    problems = []
    recs = records(ctx, 20)
    if len(recs) != 1:
        return ["the recorder ran %d times: %r" % (len(recs), recs)]
    if recs[0]["argv"][1:] != ["/exit", "6", "with blank"]:
        problems.append("arguments %r" % recs[0]["argv"][1:])
    if not re.fullmatch(fresh_folder_pattern(ctx), recs[0]["cwd"].rstrip("\\")):
        problems.append("current directory %r is not the fresh folder" % recs[0]["cwd"])
    if install_folders(ctx):
        problems.append("left under TMP: %r" % install_folders(ctx))
    return problems


# ---- the user's language and the display's scale ----
# A file built with every language (the default) speaks the user's language: Wine takes it from
# the Unix locale, made with localedef in the session folder (wine.md); the scale is the
# prefix's LogPixels, which Wine reads at each program's start. The driver measures every
# control's text in the dialog font at the window's DPI (fit) and the harness keeps a picture
# of each window (shoot) in the scenario's work folder. Wine treats every program as
# per-monitor aware and never sends WM_DPICHANGED: a move between monitors is not tested here.
LANG_DIR = os.path.join(HERE, "..", "..", "resources", "lang")
DIALOG_FACE = "MS Shell Dlg 2"
WS_EX_LAYOUTRTL = 0x00400000
FSI, PDI = "\u2068", "\u2069"
LANG_LOCALES = {"de": "de_DE.UTF-8", "ja": "ja_JP.UTF-8", "ru": "ru_RU.UTF-8",
                "he": "he_IL.UTF-8"}
# Windows' Tahoma (behind "MS Shell Dlg 2" and the message font) has Hebrew and Arabic, and
# Windows links it to its East Asian UI fonts; Wine's Tahoma has neither, and Wine writes its
# own font links anew at every start. For a run in such a language the prefix substitutes a
# Debian font that covers the script (scripts/setup.sh installs both) for the dialog faces and
# Tahoma, and puts them back afterwards: the dialogs are measured in the font they are drawn in.
UI_FONTS = {"ja": "WenQuanYi Micro Hei", "zh-CN": "WenQuanYi Micro Hei",
            "ko": "WenQuanYi Micro Hei", "he": "DejaVu Sans", "ar": "DejaVu Sans"}
SUBSTITUTES = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes"
# The templates' sizes in dialog units before a language widens them (resources/dialogs.txt).
MAIN_DIALOG_UNITS, PASSWORD_DIALOG_UNITS = (230, 114), (186, 76)


def resgen():
    """The resource generator's module (tools/resgen.py): the language files' own reader."""
    sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
    try:
        import resgen as module
    finally:
        sys.path.pop(0)
    return module


RESGEN = resgen()


def language(tag):
    """The language's texts (English where it has none) and its header."""
    en = RESGEN.read_language(os.path.join(LANG_DIR, "en.txt"))
    lang = en if tag == "en" else RESGEN.read_language(os.path.join(LANG_DIR, tag + ".txt"))
    texts = dict(en.entries)
    texts.update(lang.entries)
    return {"texts": texts, "conversions": {k: dict(RESGEN.placeholders(v))
                                            for k, v in en.entries.items()},
            "rtl": lang.right_to_left, "width": int(lang.header["width"]),
            "height": int(lang.header["height"])}


def shown(lang, key, *args):
    """An entry as the stub shows it with these arguments: a number in its English conversion,
    a text between isolation marks in a right-to-left language."""
    conversions = lang["conversions"][key]

    def fill(m):
        if m.group(1):
            return "%"
        n = int(m.group(2))
        conv = (conversions.get(n) or "s").replace("l", "")
        value = args[n - 1]
        if conv.endswith("s"):
            return FSI + value + PDI if lang["rtl"] else value
        return ("%" + conv) % value
    return RESGEN.PLACEHOLDER.sub(fill, lang["texts"][key])


def substitute_ui_font(ctx, face):
    """face for the dialog faces and Tahoma; None puts Wine's own substitutes back."""
    for name in ("MS Shell Dlg", "MS Shell Dlg 2", "Tahoma"):
        if face is None and name == "Tahoma":
            command = ["reg.exe", "delete", SUBSTITUTES, "/v", name, "/f"]
        else:
            command = ["reg.exe", "add", SUBSTITUTES, "/v", name, "/t", "REG_SZ", "/d",
                       face or "Tahoma", "/f"]
        subprocess.run([WINE64] + command, env=ctx["wine_env"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def set_log_pixels(ctx, dpi):
    """The display scale for the programs started next. The session's services, kept running
    by its persistent server, hold the scale they started with, and a program started beside
    them may take theirs: the server is ended and started again, as wine.md says."""
    subprocess.run([WINE64, "reg.exe", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                    "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=ctx["wine_env"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=True)
    # End the server (it saves the registry), wait until it is gone, start it again.
    subprocess.run([WINESERVER, "-k"], env=ctx["wine_env"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run([WINESERVER, "-w"], env=ctx["wine_env"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run([WINESERVER, "-p"], env=ctx["wine_env"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def lang_main_dialog(tag, ctx, with_texts=True):
    lang = language(tag)
    t = lang["texts"]
    name = os.path.basename(ctx["exe"])
    # A name longer than 24 characters is not spelled out in the introduction.
    intro_name = name if len(name) <= 24 else None
    intro = shown(lang, "introduction", intro_name) if intro_name else \
        shown(lang, "introduction", t["this_file"])
    controls = {ID_INTRO: intro, 105: t["main.folder_label"],
                102: t["main.overwrite"], ID_UNZIP: t["main.unzip"], 113: t["main.run_kestro"],
                ID_CLOSE: t["main.close"], 112: t["main.about"], 104: t["main.help"]}
    return dialog(shown(lang, "main_caption", name), controls if with_texts else {})


def fits(tag):
    """Every text fits its control in each measured dialog, and the driver measured in the
    dialog's own font: its base units give the dialog's size in pixels."""
    def check(ctx):
        lang = language(tag)
        problems = []
        measured = [e for e in ctx["events"] if e["event"] == "fit"]
        if len(measured) != 2:
            problems.append("%d dialogs measured, want the main and the password dialog" %
                            len(measured))
        for e, units in zip(measured, (MAIN_DIALOG_UNITS, PASSWORD_DIALOG_UNITS)):
            for c in e["controls"]:
                if not c["ok"]:
                    problems.append("at %d DPI control %d %r needs %r, has %r" %
                                    (e["dpi"], c["id"], c["text"], c["need"], c["room"]))
            width = (units[0] * lang["width"] + 50) // 100
            height = (units[1] * lang["height"] + 50) // 100
            want = [width * e["base"][0] // 4, height * e["base"][1] // 8]
            if any(abs(a - b) > 1 for a, b in zip(e["client"], want)):
                problems.append("dialog of %r units is %r pixels, not %r: the driver's font is "
                                "not the dialog's" % ((width, height), e["client"], want))
        return problems
    return check


def right_to_left_windows(ctx):
    """Both dialogs mirrored, and the file's name between isolation marks in the introduction."""
    problems = []
    windows = [e for e in ctx["events"] if e["event"] == "window" and e["controls"] and
               MSGBOX_TEXT_ID not in {c["id"] for c in e["controls"]}]
    for e in windows:
        if not e["exstyle"] & WS_EX_LAYOUTRTL:
            problems.append("window %r is not mirrored (exstyle 0x%x)" % (e["caption"],
                                                                         e["exstyle"]))
    intro = [c["text"] for e in windows for c in e["controls"] if c["id"] == ID_INTRO]
    name = FSI + os.path.basename(ctx["exe"]) + PDI
    if not intro or name not in intro[0]:
        problems.append("the introduction %r does not hold %r" % (intro[:1], name))
    return problems


def lang_checks(*checks):
    return lambda ctx: [p for check in checks for p in check(ctx)]


for _tag, _locale in LANG_LOCALES.items():
    if not os.path.exists(os.path.join(LANG_DIR, _tag + ".txt")):
        continue
    for _dpi in (96, 144, 192):
        scenario("lang_%s_%d" % (_tag, _dpi), locale=_locale, dpi=_dpi, ui_font=UI_FONTS.get(_tag),
                 fixture=make_flat,
                 build=["--encrypt", "kestro"],
                 steps=[(["id=%d" % ID_FOLDER],
                         [["fit", DIALOG_FACE, "8"], ["shoot", "{work}\\main.done"],
                          ["settext", str(ID_FOLDER), "{target}"], ["click", str(ID_UNZIP)]]),
                        (["id=402"], [["fit", DIALOG_FACE, "8"], ["shoot", "{work}\\password.done"],
                                      ["settext", "402", "kestro"], ["click", "1"]]),
                        (["id=%d" % MSGBOX_TEXT_ID], [["shoot", "{work}\\box.done"],
                                                      ["click", str(IDOK)]]),
                        close_dialog()],
                 windows=(lambda tag: lambda c: [
                     lang_main_dialog(tag, c),
                     other_window(language(tag)["texts"]["password.caption"],
                                  [language(tag)["texts"]["password.prompt"],
                                   language(tag)["texts"]["password.ok"],
                                   language(tag)["texts"]["password.cancel"]]),
                     box(shown(language(tag), "unzipped_ok", 3), [IDOK],
                         caption=language(tag)["texts"]["caption"])])(_tag),
                 check=lang_checks(fits(_tag), *([right_to_left_windows] if _tag == "he" else [])),
                 files="all")
    # The box of /?, at the largest scale.
    scenario("lang_%s_switches" % _tag, locale=_locale, dpi=192, ui_font=UI_FONTS.get(_tag),
             args=["/?"],
             steps=[(["id=%d" % MSGBOX_TEXT_ID], [["shoot", "{work}\\switches.done"],
                                                  ["click", str(IDOK)]])],
             windows=(lambda tag: lambda c: [
                 box(language(tag)["texts"]["switches"], [IDOK],
                     caption=language(tag)["texts"]["caption"])])(_tag))

# The order of choice: /LANG= first, then the publisher's language, then the user's; a
# language the file lacks passes the choice on; a file with English alone speaks English.
for _name, _build, _args, _tag in (
        ("lang_switch_ja_under_german", [], ["/LANG=ja"], "ja"),  # texts compared, not drawn
        ("lang_switch_by_number", [], ["/LANG=1049"], "ru"),
        ("lang_switch_missing_gives_users", ["--languages", "fr,de"], ["/LANG=ja"], "de"),
        ("lang_none_is_english", ["--languages", "none"], [], "en"),
        ("lang_publisher_fr_over_users", ["--language", "fr"], [], "fr"),
        ("lang_switch_over_publisher", ["--language", "fr"], ["/LANG=en"], "en")):
    scenario(_name, locale="de_DE.UTF-8", build=_build, args=_args, steps=[close_dialog()],
             windows=(lambda tag: lambda c: [lang_main_dialog(tag, c)])(_tag))

# The publisher's texts in the user's language, the plain ones for every other.
for _name, _locale, _message, _title in (
        ("lang_publisher_texts_german", "de_DE.UTF-8", "Willkommen", "Hallo"),
        ("lang_publisher_texts_russian", "ru_RU.UTF-8", "Welcome", "Kestro test")):
    scenario(_name, locale=_locale,
             build=["--message", "Welcome", "--title", "Kestro test", "--message:de", "Willkommen",
                    "--title:de", "Hallo"],
             steps=[answer_box(_message, IDOK), close_dialog()],
             windows=(lambda message, title: lambda c: [box(message, [IDOK], caption=title),
                                                        dialog()])(_message, _title))


# A command named in a right-to-left text keeps its own direction, as the file's name does.
scenario("lang_he_run_command_isolated", locale="he_IL.UTF-8", ui_font=UI_FONTS["he"],
         fixture=SETUP_FILES, build=["--run", "rec.exe"], steps=[close_dialog()],
         windows=lambda c: [dialog(None, {ID_POST_BOX: language("he")["texts"]["when_done_open"] +
                                          FSI + "rec.exe" + PDI})])


def session_env(session_dir):
    env_file = os.path.join(session_dir, "session.env")
    subprocess.run(["bash", WINE_ENV, "start", session_dir], check=True, timeout=300,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(env_file) as f:
        out = f.read()
    env = dict(os.environ)
    for line in out.splitlines():
        if not line.startswith("export "):
            continue
        for part in line[len("export "):].split(" "):
            if "=" in part:
                k, v = part.split("=", 1)
                env[k] = v.strip('"')
    # The WINEDLLOVERRIDES line holds a blank-free value with ';': parse it on its own.
    for line in out.splitlines():
        if line.startswith("export WINEDLLOVERRIDES="):
            env["WINEDLLOVERRIDES"] = line.split("=", 1)[1].strip('"')
    return env


def locale_env(name, session_dir):
    """The environment that gives Wine the locale: one that glibc lacks is made once with
    localedef in the session folder (wine.md)."""
    env = {"LANG": name, "LC_ALL": name}
    if name.startswith("C."):
        return env
    folder = os.path.join(os.path.abspath(session_dir), "locales")
    if not os.path.isdir(os.path.join(folder, name)):
        language, charmap = name.split(".")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["localedef", "-i", language, "-f", charmap, os.path.join(folder, name)],
                       check=False, timeout=120, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if not os.path.isdir(os.path.join(folder, name)):
            raise SystemExit("FAIL: localedef could not make %s" % name)
    env["LOCPATH"] = folder
    return env


def expand(value, ctx):
    return value.replace("{target}", winpath(ctx["target"])).replace("{work}",
                                                                      winpath(ctx["work"]))


def escape_field(s):
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def write_steps(path, steps, ctx):
    with open(path, "w", encoding="utf-8") as f:
        for conds, actions in steps:
            f.write("\t".join(["when"] + [escape_field(expand(c, ctx)) for c in conds]) + "\n")
            for a in actions:
                f.write("\t".join(["do"] + [escape_field(expand(x, ctx)) for x in a]) + "\n")


def classify(event):
    controls = event["controls"]
    ids = {c["id"] for c in controls}
    if ID_FOLDER in ids:
        return {"kind": "dialog", "caption": event["caption"],
                "controls": {c["id"]: c["text"] for c in controls}}
    text = [c["text"] for c in controls if c["id"] == MSGBOX_TEXT_ID]
    buttons = sorted(c["id"] for c in controls if c["class"].lower() == "button")
    if not text:
        return {"kind": "window", "caption": event["caption"],
                "texts": [c["text"] for c in controls if c["text"]], "buttons": buttons}
    return {"kind": "box", "caption": event["caption"], "text": text[0], "buttons": buttons}


def check_windows(seen, expected, problems):
    i = 0
    for exp in expected:
        got = seen[i] if i < len(seen) else None
        if exp["kind"] == "dialog" and exp.get("optional") and (got is None or
                                                                got["kind"] != "dialog"):
            continue
        if got is None:
            problems.append("missing window: %r" % exp)
            continue
        i += 1
        if got["kind"] != exp["kind"]:
            problems.append("window %d: expected %r, saw %r" % (i, exp, got))
            continue
        if exp["kind"] == "window":
            if got["caption"] != exp["caption"]:
                problems.append("window %d caption: expected %r, saw %r" % (i, exp["caption"],
                                                                           got["caption"]))
            for t in exp["texts"]:
                if t not in got["texts"]:
                    problems.append("window %d: no text %r in %r" % (i, t, got["texts"]))
        elif exp["kind"] == "box":
            for key in ("caption", "text", "buttons"):
                if got[key] != exp[key]:
                    problems.append("box %d %s: expected %r, saw %r" % (i, key, exp[key],
                                                                      got[key]))
        else:
            if exp["caption"] is not None and got["caption"] != exp["caption"]:
                problems.append("dialog caption: expected %r, saw %r" % (exp["caption"],
                                                                        got["caption"]))
            for cid, text in exp["controls"].items():
                if got["controls"].get(cid) != text:
                    problems.append("dialog control %d: expected %r, saw %r" %
                                    (cid, text, got["controls"].get(cid)))
    for extra in seen[i:]:
        problems.append("unexpected window: %r" % extra)


def dos_time(info):
    return calendar.timegm(info.date_time + (0, 0, -1))


def check_files_problems(expected, ctx):
    problems = []
    check_files(expected, ctx, problems)
    return problems


def check_files(expected, ctx, problems):
    target = ctx["target"]
    found = []
    if os.path.isdir(target):
        for dirpath, _, names in os.walk(target):
            found += [os.path.relpath(os.path.join(dirpath, n), target) for n in names]
    if callable(expected):
        problems += expected(ctx)
        return
    if expected == "none":
        if found:
            problems.append("files were written: %r" % sorted(found))
        return
    with zipfile.ZipFile(ctx["exe"]) as z:
        infos = {i.filename: i for i in z.infolist()}
    wanted = {n: "same" for n in ctx["files"]} if expected == "all" else expected
    for name, want in wanted.items():
        path = os.path.join(target, name)
        if want is None:
            if os.path.exists(path):
                problems.append("%s was extracted but should not be" % name)
            continue
        if not os.path.isfile(path):
            problems.append("%s missing" % name)
            continue
        with open(path, "rb") as f:
            data = f.read()
        if want == "same" or want == "patched":
            expect = ctx["files"][name] if want == "same" else ctx["patched"]
            if data != expect:
                problems.append("%s differs from its source (%d bytes, want %d)" %
                                (name, len(data), len(expect)))
            mtime = os.stat(path).st_mtime
            src_mtime = os.stat(os.path.join(ctx["src"], name)).st_mtime
            if mtime != dos_time(infos[name]):
                problems.append("%s time %d is not the entry's DOS time %d" %
                                (name, mtime, dos_time(infos[name])))
            if not 0 <= src_mtime - mtime < 2:
                problems.append("%s time %d is not the source's %d at 2 s resolution" %
                                (name, mtime, src_mtime))
        elif data != want:
            problems.append("%s holds %r, want %r" % (name, data[:40], want[:40]))
    extra = set(found) - set(wanted)
    if expected == "all" and extra:
        problems.append("unexpected files: %r" % sorted(extra))


def run_driver(cmd, env, work, log, timeout, transcript):
    """Runs the driver; takes the picture of each window it reports with a shoot line (the
    window's rectangle on the X screen, which is Wine's) while the driver waits for the flag
    file. Returns the driver's exit code, or "hung"."""
    process = subprocess.Popen(cmd, env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT)
    deadline = time.monotonic() + timeout
    seen = 0
    while process.poll() is None:
        if time.monotonic() > deadline:
            process.kill()
            process.wait()
            return "hung"
        lines = []
        if os.path.exists(transcript):
            with open(transcript, encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
        for line in lines[seen:-1]:
            event = json.loads(line) if line.strip() else {}
            if event.get("event") == "shoot":
                flag = event["flag"][2:].replace("\\", "/")
                left, top, right, bottom = event["rect"]
                picture = flag[:-len(".done")] + ".png" if flag.endswith(".done") else flag + ".png"
                time.sleep(0.5)  # painted
                subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" %
                                (right - left, bottom - top, left, top), "+repage", picture],
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
                open(flag, "w").close()
        seen = max(seen, len(lines) - 1)
        time.sleep(0.1)
    return process.returncode


def run(args):
    sc = SCENARIOS[args.name]
    work = os.path.abspath(os.path.join(args.work, args.name))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    ctx = {"src": os.path.join(work, "src"), "target": os.path.join(work, sc["target_name"]),
           "exe": os.path.join(work, sc["exe_name"]), "work": work,
           "harness": os.path.dirname(os.path.abspath(args.driver))}
    ctx["files"], inputs = sc["fixture"](ctx["src"])
    ctx["test_tools"] = os.path.dirname(os.path.abspath(args.driver))

    if sc["probe"]:
        shutil.copy(args.probe, ctx["exe"])
    else:
        stub = args.stub_x64 if sc["x64"] else args.stub
        if not stub or not os.path.isfile(stub):
            raise SystemExit("FAIL: stub %r not built" % stub)
        ctx["stub_size"] = os.path.getsize(stub)
        os.makedirs(os.path.dirname(ctx["exe"]), exist_ok=True)
        env = dict(os.environ, TZ="UTC")
        build = [args.sfx, "build", "-o", ctx["exe"], "--stub", stub]
        options = sc["build"](ctx) if callable(sc["build"]) else sc["build"]  # ctx -> list
        build += [expand(a, ctx) for a in options] + inputs
        for _ in range(10):
            r = subprocess.run(build, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, timeout=120)
            if r.returncode != 0:
                raise SystemExit("FAIL: kestro-sfx build: %s" % r.stdout)
            if not sc["accept"] or sc["accept"](ctx):
                break
        else:
            raise SystemExit("FAIL: no suitable build in 10 tries")
    if sc["damage"]:
        with open(ctx["exe"], "rb") as f:
            data = bytearray(f.read())
        data = sc["damage"](data, ctx)
        with open(ctx["exe"], "wb") as f:
            f.write(data)

    steps_file = os.path.join(work, "steps.txt")
    transcript = os.path.join(work, "transcript.jsonl")
    write_steps(steps_file, sc["steps"], ctx)
    # Run on its own (not under the test fixture), the runner ends the session it started.
    own_session = not os.path.exists(os.path.join(args.session, "session.env"))
    wine_env = session_env(args.session)
    wine_env.update(locale_env(sc["locale"], args.session))
    ctx["wine_env"] = wine_env
    cmd = [WINE64, os.path.abspath(args.driver), "--out", winpath(transcript),
           "--scenario", winpath(steps_file), "--timeout", str(sc["timeout"] or args.timeout)]
    program = sc["program"](ctx) if sc.get("program") else winpath(ctx["exe"])
    cmd += [expand(a, ctx) for a in sc["driver_args"]] + ["--", program]
    cmd += [expand(a, ctx) for a in sc["args"]]
    # Output to a file, not a pipe: a Wine service started on the way would hold a pipe open.
    log_path = os.path.join(work, "driver.log")
    for attempt in (1, 2):
        if sc["dpi"]:
            set_log_pixels(ctx, sc["dpi"])
        if sc["ui_font"]:
            substitute_ui_font(ctx, sc["ui_font"])
        if sc["prepare"]:
            sc["prepare"](ctx)
        with open(log_path, "w") as log:
            try:
                driver_rc = run_driver(cmd, wine_env, work, log,
                                       (sc["timeout"] or args.timeout) + 30, transcript)
            finally:
                if sc["cleanup"]:
                    sc["cleanup"](ctx)
                if sc["dpi"]:
                    set_log_pixels(ctx, 96)
                if sc["ui_font"]:
                    substitute_ui_font(ctx, None)
        with open(log_path, errors="replace") as log:
            driver_out = log.read()
        # The driver ends with 1 only after its "exit" line, and it writes every line at once.
        # Once, in a CI run, wine64 ended with 1 in a fraction of a second, silent, with an empty
        # transcript: Wine never ran the driver's main, so the program under test was never
        # started. That case alone is run again, and says so.
        if attempt == 1 and driver_rc == 1 and not driver_out.strip() and (
                not os.path.exists(transcript) or os.path.getsize(transcript) == 0):
            print("note: wine64 ended with 1 before the driver wrote anything; run again")
            continue
        break
    if own_session:
        subprocess.run(["bash", WINE_ENV, "stop", args.session], timeout=120,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    events = []
    if os.path.exists(transcript):
        with open(transcript, encoding="utf-8") as f:
            events = [json.loads(line) for line in f if line.strip()]
    print("scenario %s (%s build)" % (args.name, "x64" if sc["x64"] else "i386"))
    for e in events:
        print("  " + json.dumps(e, ensure_ascii=False))

    ctx["events"] = events
    problems = []
    if driver_rc != 0:
        problems.append("driver ended with %r (1: steps left, 2: timeout); its output: %s" %
                        (driver_rc, (driver_out or "").strip()))
    exits = [e for e in events if e["event"] == "exit"]
    if not exits:
        problems.append("the program did not end by itself")
    elif exits[0]["code"] != sc["exit_code"]:
        problems.append("exit code %d, want %d" % (exits[0]["code"], sc["exit_code"]))
    for e in events:
        if e["event"] == "error" or (e["event"] == "action" and not e.get("ok")):
            problems.append("driver: %r" % e)
    seen = [classify(e) for e in events if e["event"] == "window"]
    check_windows(seen, sc["windows"](ctx), problems)
    if sc["final"]:
        dialogs = [e for e in events if e["event"] in ("window", "update", "window_at_timeout")
                   and any(c["id"] == ID_FOLDER for c in e["controls"])]
        if not dialogs:
            problems.append("the main dialog was never seen")
        else:
            first, last = ({c["id"]: c for c in d["controls"]}
                           for d in (dialogs[0], dialogs[-1]))
            problems += sc["final"](ctx, first, last)
    if sc["at_first_box"]:
        under = None
        for e in events:
            if e["event"] not in ("window", "update"):
                continue
            ids = {c["id"]: c for c in e["controls"]}
            if ID_FOLDER in ids:
                under = ids
            elif MSGBOX_TEXT_ID in ids:
                break
        if under is None:
            problems.append("no main dialog seen before the first message box")
        else:
            problems += sc["at_first_box"](ctx, under)
    for e in events:
        if e["event"] == "fit" and not all(c["ok"] for c in e["controls"]) and not sc["check"]:
            problems.append("a text does not fit its control: %r" % e)
    if sc["check"]:
        problems += sc["check"](ctx)
    check_files(sc["files"], ctx, problems)

    if problems:
        for p in problems:
            print("FAIL: " + p)
        return 1
    print("PASS")
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--list", action="store_true")
    p.add_argument("--sfx")
    p.add_argument("--stub")
    p.add_argument("--stub-x64")
    p.add_argument("--driver")
    p.add_argument("--probe")
    p.add_argument("--recorder")
    p.add_argument("--session")
    p.add_argument("--work")
    p.add_argument("--timeout", type=int, default=45)
    p.add_argument("name", nargs="?")
    args = p.parse_args()
    if args.list:
        print(";".join(SCENARIOS))
        return 0
    if args.name not in SCENARIOS:
        p.error("unknown scenario %r" % args.name)
    global RECORDER
    RECORDER = args.recorder
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
