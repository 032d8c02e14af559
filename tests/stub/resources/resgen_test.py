#!/usr/bin/env python3
"""The translators' check and the packs of tools/resgen.py: a translation is refused for each
fault, naming its file, line, language and entry; a sound one becomes a pack whose block holds
the messages in the stub's form and the templates in the language's layout."""
import os
import re
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import resgen  # noqa: E402

LANG_DIR = os.path.join(ROOT, "resources", "lang")


def replace_entry(text, key, value):
    """The file with the entry key (and its continued lines) set to value, or left out."""
    lines = text.split("\n")
    out, skipping = [], False
    for line in lines:
        if skipping and line[:1] in " \t" and line.strip().startswith('"'):
            continue
        skipping = False
        if re.match(r"^%s\s*=" % re.escape(key), line):
            skipping = True
            if value is not None:
                out.append("%s = %s" % (key, value))
            continue
        out.append(line)
    return "\n".join(out)


class Check(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        shutil.copy(os.path.join(LANG_DIR, "en.txt"), self.dir)
        with open(os.path.join(LANG_DIR, "de.txt"), encoding="utf-8") as f:
            self.german = f.read()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def faults(self, text, name="de.txt"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("utf-8"))
        return resgen.check_files([path])

    def test_every_shipped_translation_passes(self):
        for name in sorted(os.listdir(LANG_DIR)):
            if name.endswith(".txt"):
                self.assertEqual(resgen.check_files([os.path.join(LANG_DIR, name)]), [], name)

    def test_each_fault_is_refused_naming_file_language_and_entry(self):
        g = self.german
        cases = [
            ("a missing entry", replace_entry(g, "no_aes", None),
             r"de\.txt: Deutsch \(de\): entry no_aes is missing$"),
            ("a placeholder renumbered",
             replace_entry(g, "bad_crc", '"Datei %1: CRC %2, erwartet %4."'),
             r"de\.txt:\d+: Deutsch \(de\): entry bad_crc: placeholder %3 is missing$"),
            ("a placeholder the English lacks",
             replace_entry(g, "bad_crc", '"Datei %1: CRC %2, erwartet %4."'),
             r"entry bad_crc: placeholder %4 is not in the English text$"),
            ("a placeholder written twice", replace_entry(g, "unzipping", '"%1 %1"'),
             r"entry unzipping: placeholder %1 is written more than once$"),
            ("another conversion", replace_entry(g, "bad_crc", '"%1 %2!d! %3"'),
             r"entry bad_crc: placeholder %2!d! converts otherwise than the English %2!08lx!$"),
            ("a stray percent sign", replace_entry(g, "no_folder", '"100 % leer"'),
             r"entry no_folder: a % that is no placeholder"),
            ("an entry that is never translated", g + '\nauto = "AUTOMATISCH"\n',
             r"entry auto is never translated"),
            ("an unknown entry", g + '\nfarewell = "Tschüss"\n',
             r"entry farewell is not an entry of en\.txt"),
            ("an entry written twice", g + '\nno_folder = "Kein Ordner."\n',
             r"entry no_folder is written twice"),
            ("a switch translated", g.replace("/NOAUTO ", "/KEINAUTO "),
             r"entry switches: the switch /NOAUTO must stay as it is"),
            ("an access key missing", replace_entry(g, "main.help", '"Hilfe"'),
             r"entry main\.help: needs 1 access key \(&\), has 0"),
            ("an access key taken", replace_entry(g, "main.help", '"&Entpackhilfe"'),
             r"entry main\.help: access key &E is taken by main\.unzip"),
            ("@language not the file's name", g.replace("@language de", "@language fr"),
             r"@language fr is not the file's name de"),
            ("@langid not a LANGID", g.replace("@langid 0x0407", "@langid 0x0400"),
             r"@langid '0x0400' is not a language identifier"),
            ("@width out of range", g.replace("@width 130", "@width 300"),
             r"@width '300': a per cent from 50 to 250"),
            ("a header field missing", g.replace("@direction ltr\n", ""),
             r"header field @direction is missing"),
            ("an unreadable line", g + "\nno_folder: \"x\"\n", r"cannot read this line"),
        ]
        for name, text, pattern in cases:
            with self.subTest(name):
                found = self.faults(text)
                self.assertTrue(any(re.search(pattern, f) for f in found),
                                "%s: %r" % (pattern, found))

    def test_text_that_is_not_utf8_is_refused(self):
        found = self.faults(self.german.encode("utf-8").replace("Kennwort".encode(), b"Kennw\xf6rt"))
        self.assertEqual(len(found), 1)
        self.assertRegex(found[0], r"de\.txt: not UTF-8 text")


class Packs(unittest.TestCase):
    def setUp(self):
        controls = resgen.read_controls(os.path.join(ROOT, "resources", "dialog_controls.h"))
        self.dialogs = resgen.read_dialogs(os.path.join(ROOT, "resources", "dialogs.txt"),
                                           controls)
        self.en = resgen.read_language(os.path.join(LANG_DIR, "en.txt"))
        self.keys = resgen.message_keys_of(self.en, self.dialogs)

    def block(self, lang):
        pack, size = resgen.build_pack(self.en, lang, self.dialogs, self.keys)
        fmt, count, langid, flags, used = struct.unpack_from("<HHHHH", pack)
        block = zlib.decompress(pack[resgen.PACK_HEADER:], -15)
        self.assertEqual((fmt, count, used, len(block)), (1, len(self.keys) + 2, size, size))
        offsets = struct.unpack_from("<%dH" % count, block)
        return pack, block, offsets

    def entry(self, block, offsets, key):
        at = offsets[self.keys.index(key)]
        return block[at:block.index(b"\0", at)].decode("utf-8")

    def test_messages_take_the_stubs_form_and_the_english_conversions(self):
        german = resgen.read_language(os.path.join(LANG_DIR, "de.txt"))
        pack, block, offsets = self.block(german)
        self.assertEqual(pack[10:12], b"de")
        self.assertEqual(struct.unpack_from("<H", pack, 4)[0], 0x0407)
        self.assertEqual(self.entry(block, offsets, "unzipping"), "%1$s wird entpackt")
        self.assertIn("%2$08lx", self.entry(block, offsets, "bad_crc"))
        self.assertEqual(self.entry(block, offsets, "auto"), "AUTO")  # from English
        for template in offsets[-2:]:
            self.assertEqual(template % 4, 0)
            self.assertEqual(struct.unpack_from("<HH", block, template), (1, 0xFFFF))
        # 30 % wider: the main dialog's 230 units.
        self.assertEqual(struct.unpack_from("<h", block, offsets[-2] + 22)[0], 299)

    def test_a_right_to_left_language_is_mirrored_and_isolates_its_names(self):
        path = os.path.join(tempfile.mkdtemp(), "he.txt")
        with open(os.path.join(LANG_DIR, "de.txt"), encoding="utf-8") as f:
            text = f.read()
        text = text.replace("@language de", "@language he").replace("@langid 0x0407",
                                                                    "@langid 0x040D")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("@direction ltr", "@direction rtl"))
        hebrew = resgen.read_language(path)
        pack, block, offsets = self.block(hebrew)
        self.assertEqual(struct.unpack_from("<H", pack, 6)[0], 1)
        self.assertEqual(self.entry(block, offsets, "unzipping"), "\u2068%1$s\u2069 wird entpackt")
        self.assertIn("%2$08lx", self.entry(block, offsets, "bad_crc"))  # numbers stay bare
        main = offsets[-2]
        exstyle = struct.unpack_from("<I", block, main + 8)[0]
        self.assertEqual(exstyle, resgen.WS_EX_LAYOUTRTL | resgen.WS_EX_NOINHERITLAYOUT)
        shutil.rmtree(os.path.dirname(path))


if __name__ == "__main__":
    unittest.main()
