// The language packs: the stub's English one decodes into its messages and the two dialog
// templates, a pack of the file is checked as it decodes and gives way to English when it is
// not sound, and the English one failing is a damaged file.
#include <gtest/gtest.h>
#include <zlib.h>
#include <string>
#include <vector>
#include "core/abort.h"
#include "core/format.h"
#include "core/run_state.h"
#include "inflate/inflate.h"
#include "language_packs.h"
#include "platform/host_ui.h"
#include "resources/language.h"
#include "resources/resources.h"
#include "startup/command_line.h"
#include "engine_fixture.h"
#include "resource_area.h"

namespace {

// Inflates a raw Deflate stream: window bits of -15 mean no zlib header or trailer. The output is
// capped at 65536 bytes, so a larger result does not end the stream and the Z_STREAM_END check
// fails. The vector is then cut to total_out.
std::vector<BYTE> raw_inflate(const BYTE* data, size_t size) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<BYTE> out(65536);
    z.next_in = const_cast<BYTE*>(data);
    z.avail_in = (uInt)size;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Makes a raw Deflate stream (level 9, memory level 9, no zlib wrapper) in one call. The output is
// sized by deflateBound, which is why one Z_FINISH must reach Z_STREAM_END.
std::vector<BYTE> raw_deflate(const std::vector<BYTE>& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<BYTE> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<BYTE*>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A pack of the stub's format around a block: header (format, entries, LANGID, flags, block
// bytes, tag), then the block's raw Deflate stream.
std::vector<BYTE> make_pack(const std::vector<BYTE>& block, WORD langid, const char* tag,
                            WORD flags = 0, WORD entries = LANGUAGE_ENTRIES) {
    // Five little-endian WORDs fill bytes 0 to 9 in header order. For example, a block of 1234
    // bytes (0x04D2) puts 0xD2 at byte 8 and 0x04 at byte 9. The tag is copied without its NUL and
    // is ended by the zero-filled header, so it must be shorter than the room from PACK_TAG_OFFSET
    // to PACK_HEADER.
    std::vector<BYTE> pack(PACK_HEADER, 0);
    WORD fields[] = {PACK_FORMAT, entries, langid, flags, (WORD)block.size()};
    for (int i = 0; i < 5; ++i) {
        pack[2 * i] = BYTE(fields[i]);
        pack[2 * i + 1] = BYTE(fields[i] >> 8);
    }
    for (size_t i = 0; tag[i]; ++i) pack[PACK_TAG_OFFSET + i] = BYTE(tag[i]);
    std::vector<BYTE> stream = raw_deflate(block);
    pack.insert(pack.end(), stream.begin(), stream.end());
    return pack;
}

// Gives the stub's own English block by inflating resource_area past its header. Inflate stops at
// the stream's end, so any bytes left over in the area are ignored.
std::vector<BYTE> english_block() {
    return raw_inflate(resource_area + PACK_HEADER, RESOURCE_AREA_SIZE - PACK_HEADER);
}

// The block opens with a table of LANGUAGE_ENTRIES little-endian offsets, and entry id's offset
// sits at byte 2*id. For example, id 3 reads bytes 6 and 7.
WORD entry_offset(const BYTE* block, UINT id) { return (WORD)le16(block + 2 * id); }

// Searches LANGUAGE_PACKS in order for the first pack with this tag, skipping entries with no tag.
// It returns nullptr when none matches.
const LanguagePack* pack_of(const char* tag) {
    for (const LanguagePack& p : LANGUAGE_PACKS)
        if (p.tag && std::string(p.tag) == tag) return &p;
    return nullptr;
}

// Each test gets the engine's window and I/O buffers as arrays inside the fixture. Message boxes
// are answered with IDOK, so none of them waits for a user, and each one is recorded in
// host_message_log.
class Resources : public ::testing::Test {
protected:
    BYTE window[WINDOW_SIZE];
    BYTE in_buf[IO_BUFFER_SIZE];
    BYTE out_buf[IO_BUFFER_SIZE];

    void SetUp() override {
        engine_state_begin();
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
        state.window = window;
        state.in_buf = in_buf;
        state.out_buf = out_buf;
    }
    void TearDown() override { engine_state_end(); }

    // load_resources under a guard of its own; returns the guard's code.
    int load_guarded() {
        // load_resources runs only on the pass where GUARD_JUMP_SET gives 0. An abort inside it
        // comes back here with the code in guard.code, which the tests expect to stay 0 when
        // nothing aborts.
        AbortGuard guard;
        guard_begin(&guard);
        if (GUARD_JUMP_SET(guard.context) == 0) load_resources();
        guard_end(&guard);
        return guard.code;
    }
};


TEST_F(Resources, EnglishPackDecodesWholeWithGuardsIntact) {
    // These are the same five header fields at offsets 0, 2, 4, 6 and 8 that make_pack writes,
    // followed by the tag.
    EXPECT_EQ(le16(resource_area), (unsigned)PACK_FORMAT);
    EXPECT_EQ(le16(resource_area + 2), (unsigned)LANGUAGE_ENTRIES);
    EXPECT_EQ(le16(resource_area + 4), 0x0409u);
    EXPECT_EQ(le16(resource_area + 6), 0u);  // left to right
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(resource_area + PACK_TAG_OFFSET)), "en");

    ASSERT_EQ(load_guarded(), 0);
    EXPECT_TRUE(host_message_log().empty());
    ASSERT_NE(state.resources, nullptr);
    // A good load leaves no inflate input pointer and no memory sink behind.
    EXPECT_EQ(state.in_ptr, nullptr);
    EXPECT_EQ(state.memory_sink, 0);
    EXPECT_EQ(state.language, 0x0409);
    EXPECT_EQ(state.right_to_left, 0);

    std::vector<BYTE> expected = english_block();
    // The decoded size must agree three ways: with ENGLISH_BLOCK_BYTES, with the header's size
    // field at byte 8, and within LANGUAGE_BLOCK_SIZE.
    ASSERT_EQ(expected.size(), (size_t)ENGLISH_BLOCK_BYTES);
    ASSERT_EQ(expected.size(), le16(resource_area + 8));
    ASSERT_LE(expected.size(), (size_t)LANGUAGE_BLOCK_SIZE);
    EXPECT_TRUE(same_bytes(state.resources, expected.data(), expected.size()));

    // The templates are DLGTEMPLATEEX on 4-byte boundaries: the dialog manager takes them from
    // the block as they are.
    for (UINT id : {(UINT)MAIN_DIALOG_ENTRY, (UINT)PASSWORD_DIALOG_ENTRY}) {
        // A DLGTEMPLATEEX starts with dlgVer 1 and then the signature 0xFFFF. The offset % 4 check
        // matters because the item alignment in TemplateReader is counted from the template's
        // start.
        const BYTE* t = reinterpret_cast<const BYTE*>(resource_entry(id));
        EXPECT_EQ(entry_offset(state.resources, id) % 4, 0) << id;
        EXPECT_EQ(le16(t), 1u) << id;
        EXPECT_EQ(le16(t + 2), 0xFFFFu) << id;
    }
    EXPECT_STREQ(state.caption, "Kestro Self-Extractor");
    EXPECT_STREQ(state.header_corrupt_text, HEADER_CORRUPT_TEXT);
}

TEST_F(Resources, MessagesFollowOneAnotherInKeyOrder) {
    ASSERT_EQ(load_guarded(), 0);
    // The first message starts right after the offset table. Each later one starts one byte past
    // the NUL of the one before. For example, a 5-character message 0 puts message 1 six bytes
    // later.
    EXPECT_EQ(entry_offset(state.resources, 0), 2 * LANGUAGE_ENTRIES);
    for (UINT id = 0; id + 1 < MAIN_DIALOG_ENTRY; ++id)
        EXPECT_EQ(entry_offset(state.resources, id + 1),
                  entry_offset(state.resources, id) + text_length(resource_entry(id)) + 1)
            << "message " << id;
    // rfind with position 0 returns 0 only when the text starts with the given words.
    EXPECT_EQ(std::string(resource_entry(MSG_ARCHIVER_NOT_FOUND))
                  .rfind("Kestro not found on your system.\n\n", 0),
              0u);
}

// The box of /? names every switch, and every switch it names is one the command line takes.
TEST_F(Resources, SwitchBoxNamesEverySwitch) {
    ASSERT_EQ(load_guarded(), 0);
    const std::string help = resource_entry(MSG_SWITCHES);
    struct Case {
        const char* word;
        int found;
    } switches[] = {
        {"/S", SWITCH_SILENT},    {"/SILENT", SWITCH_SILENT}, {"/VERYSILENT", SWITCH_SILENT},
        {"/Q", SWITCH_SILENT},    {"/QUIET", SWITCH_SILENT},  {"/?", SWITCH_HELP},
        {"/HELP", SWITCH_HELP},   {"/LOG=file", 0},         {"/LANG=xx", 0},
    };
    for (const Case& c : switches) {
        // Words of two characters such as "/S", "/Q" and "/?" have c.word[2] == 0 and are looked
        // for with a comma after them. Without the comma, "/S" would also be found inside
        // "/SILENT".
        EXPECT_NE(help.find(std::string(c.word) + (c.word[2] ? "" : ",")), std::string::npos)
            << c.word;
        std::string line = c.word;
        char log[PATH_TEXT] = "";
        // take_switches returns the code of the switch it found; the /LOG= and /LANG= words return
        // 0.
        EXPECT_EQ(take_switches(line.data(), log), c.found) << c.word;
        // A log name is expected only for "/LOG=file". Switches with a code give an empty log, and
        // "/LANG=xx", caught by its 'A' at index 2, gives one too.
        EXPECT_EQ(std::string(log), c.found || c.word[2] == 'A' ? "" : "file") << c.word;
    }
    for (const char* word : {"/AUTO [folder]", "/NOAUTO", "-info"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_TRUE(has_info_request("-info"));
    std::string line = "/NOAUTO";
    state.auto_mode = 1;
    // /NOAUTO is accepted and clears an auto_mode that was set beforehand.
    EXPECT_TRUE(parse_auto_option(line.data()));
    EXPECT_EQ(0, state.auto_mode);
}

// Every message as the English pack words it, placeholders filled in: exactly the texts the
// stub showed before its messages named their arguments by number.
TEST_F(Resources, EnglishMessagesAreExact) {
    ASSERT_EQ(load_guarded(), 0);
    char out[2048];
    auto text = [&](UINT id) { return std::string(resource_entry(id)); };
    // Formats the entry with a single string argument into out. The 2048-byte buffer holds the
    // longest of these messages.
    auto one = [&](UINT id, const char* arg) {
        format_text(out, sizeof out, resource_entry(id), arg);
        return std::string(out);
    };
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {text(MSG_THIS_FILE), "this self-extractor file"},
        {text(MSG_NOAUTO), "NOAUTO"},
        {text(MSG_AUTO), "AUTO"},
        {text(MSG_TEMP), "TEMP"},
        {text(MSG_CAPTION), "Kestro Self-Extractor"},
        {one(MSG_MAIN_CAPTION, "setup.exe"), "Kestro Self-Extractor - setup.exe"},
        {text(MSG_HEADER_CORRUPT), "Kestro Self-Extractor header corrupt.  Possible cause:  bad "
                                   "disk or file transfer error"},
        {text(MSG_FOLDER_CHANGE_FAILED), "Error changing to \"Unzip To\" folder"},
        {one(MSG_OVERWRITE_QUESTION, "C:\\a.txt"), "File C:\\a.txt already exists.  Overwrite file?"},
        {text(MSG_WHEN_DONE_OPEN), "When &done unzipping open: "},
        {one(MSG_INTRODUCTION, "a.exe"), "To unzip all files in a.exe to the specified folder "
                                         "press the Unzip button."},
        {one(MSG_UNZIPPING, "a.txt"), "Unzipping a.txt"},
        {one(MSG_WRITE_ERROR, "a"), "Error writing to a.  Possible cause: disk full."},
        {one(MSG_READ_ERROR, "a"), "Error reading a.  Possible cause: bad disk or file transfer "
                                   "error."},
        {text(MSG_IO_ERROR), "I/O error on file.  Possible cause: file transfer error."},
        {text(MSG_INVALID_HEADER), "Invalid ZIP header.  Possible cause: file transfer error."},
        {text(MSG_DAMAGED), "Zip file is damaged, truncated, or has been changed since it was "
                            "created.   If you downloaded this file, try downloading again."},
        {one(MSG_NOT_AUTHENTIC, "a"), "ZIP damaged: file a does not match its authentication "
                                      "code.  Possible cause: file transfer error, or the file "
                                      "was changed."},
        {one(MSG_NO_AES, "a"), "Cannot decrypt a: this system does not offer the AES decryption "
                               "it needs."},
        {one(MSG_UNDECODABLE, "a"), "ZIP damaged: file a: its data does not decompress.  "
                                    "Possible cause: file transfer error."},
        {text(MSG_NAME_TOO_LONG), "Zip contains filenames longer than are allowed by\nWindows. "
                                  "Kestro Self-Extractor cannot process this\nZip file."},
        {one(MSG_COULD_NOT_CREATE, "d"), "Could not create \"d\" - unzip operation cancelled."},
        {one(MSG_INSERT_LAST_DISK, "A:"), "Please insert last disk of set in drive A:."},
        {one(MSG_INVALID_DRIVE, "Q:"), "Drive Q: is not a valid drive, unzip operation cancelled."},
        {text(MSG_AUTO_FOLDER_TOO_LONG), "The folder given after AUTO is longer than 260 "
                                         "characters.\nNothing was unzipped."},
        {one(MSG_INSTALL_FOLDER_KEPT, "T"), "Cannot remove the temporary folder T"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

    // The numbers, in the form each took before.
    format_text(out, sizeof out, resource_entry(MSG_BAD_CRC), "a.txt", (DWORD)0x1A2B, (DWORD)0xBEEF);
    // The CRCs come out as eight lowercase hex digits with leading zeros: 0x1A2B gives "00001a2b".
    EXPECT_STREQ(out, "ZIP damaged: file a.txt: Bad CRC 00001a2b (should be 0000beef).  Possible "
                      "cause: file transfer error.");
    format_text(out, sizeof out, resource_entry(MSG_INSERT_DISK), 3, "A:");
    EXPECT_STREQ(out, "Please insert disk 3 in drive A:.");
    // A negative number keeps its sign.
    format_text(out, sizeof out, resource_entry(MSG_ERROR_RUNNING), -5, "x.exe");
    EXPECT_STREQ(out, "Error -5 running command x.exe");
    format_text(out, sizeof out, resource_entry(MSG_UNZIPPED_OK), 12);
    EXPECT_STREQ(out, "12 file(s) unzipped successfully");
    format_text(out, sizeof out, resource_entry(MSG_BAD_DISK_LABEL), 2);
    EXPECT_STREQ(out, "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
                      "Insert disk number 2.");
}

// Walks a DLGTEMPLATEEX as the dialog manager reads it.
struct TemplateReader {
    // A cursor over a template in memory. Every read is little-endian and moves pos past what it
    // read.
    const BYTE* base;
    size_t pos = 0;
    WORD word() { WORD w = (WORD)le16(base + pos); pos += 2; return w; }
    DWORD dword() { DWORD d = le32(base + pos); pos += 4; return d; }
    // Reads UTF-16 units up to a zero unit and writes each one as one to three UTF-8 bytes. For
    // example, U+00FC gives 0xC0|(0xFC>>6) = 0xC3, then 0x80|0x3C = 0xBC.
    std::string text() {
        std::u16string s;
        while (WORD w = word()) s += (char16_t)w;
        std::string out;
        for (char16_t c : s) {
            if (c < 0x80) out += (char)c;
            else if (c < 0x800) out += {(char)(0xC0 | c >> 6), (char)(0x80 | (c & 0x3F))};
            else out += {(char)(0xE0 | c >> 12), (char)(0x80 | (c >> 6 & 0x3F)), (char)(0x80 | (c & 0x3F))};
        }
        return out;
    }
    std::string class_or_text() {
        // An item's class is either 0xFFFF followed by an ordinal, given as "#" and the number
        // (0xFFFF 0x0080 gives "#128"), or a NUL-ended string.
        if (le16(base + pos) == 0xFFFF) { pos += 2; return "#" + std::to_string(word()); }
        return text();
    }
    struct Item {
        DWORD exstyle, style;
        short x, y, cx, cy;
        DWORD id;
        std::string cls, text;
    };
    // The header up to the font, then the items.
    std::vector<Item> read(DWORD* exstyle, std::string* caption, short size[2], std::string* face) {
        // The fields are read in DLGTEMPLATEEX order: version, signature, help id, extended style,
        // style, item count, x, y, cx and cy, menu, class and title. The font fields follow, then
        // the items.
        EXPECT_EQ(word(), 1);
        EXPECT_EQ(word(), 0xFFFF);
        EXPECT_EQ(dword(), 0u);  // help id
        *exstyle = dword();
        EXPECT_EQ(dword(), 0x90C800CCu);  // DS_SHELLFONT among them
        WORD count = word();
        // x and y of the dialog are skipped, because the tests check only its size.
        pos += 4;  // position
        size[0] = (short)word();
        size[1] = (short)word();
        EXPECT_EQ(word(), 0);  // menu
        EXPECT_EQ(word(), 0);  // class
        *caption = text();
        EXPECT_EQ(word(), 8);    // points
        EXPECT_EQ(word(), 400);  // weight
        // This WORD holds the italic byte (0) and the charset byte (1) together, as 0x100.
        EXPECT_EQ(word(), 0x100);  // not italic, DEFAULT_CHARSET
        *face = text();
        std::vector<Item> items;
        for (WORD i = 0; i < count; ++i) {
            // Each item begins on a 4-byte boundary counted from base. For example, pos 45 becomes
            // 48, and 48 stays 48.
            pos = (pos + 3) & ~size_t(3);
            Item it;
            EXPECT_EQ(dword(), 0u);  // help id
            it.exstyle = dword();
            it.style = dword();
            it.x = (short)word();
            it.y = (short)word();
            it.cx = (short)word();
            it.cy = (short)word();
            it.id = dword();
            it.cls = class_or_text();
            it.text = text();
            // This is the item's extra-data count, which must be 0.
            EXPECT_EQ(word(), 0) << it.id;  // no creation data
            items.push_back(it);
        }
        return items;
    }
};

TEST_F(Resources, TemplatesHoldTheirControlsInTheShellFont) {
    ASSERT_EQ(load_guarded(), 0);
    DWORD exstyle;
    std::string caption, face;
    short size[2];
    // The main dialog has an empty caption here, and its size is 230 by 114 dialog units.
    TemplateReader main{reinterpret_cast<const BYTE*>(resource_entry(MAIN_DIALOG_ENTRY))};
    std::vector<TemplateReader::Item> items = main.read(&exstyle, &caption, size, &face);
    EXPECT_EQ(exstyle, 0u);
    EXPECT_EQ(caption, "");
    EXPECT_EQ(size[0], 230);
    EXPECT_EQ(size[1], 114);
    EXPECT_EQ(face, "MS Shell Dlg 2");
    struct Want {
        DWORD id;
        const char* cls;
        DWORD style;
        const char* text;
    } want[] = {
        {101, "#130", 0x50020080, ""}, {105, "#130", 0x50020000, "Unzip to &folder: "},
        {106, "#129", 0x50810080, ""}, {115, "#128", 0x50010000, "&Browse..."},
        {102, "#128", 0x50010003, "&Overwrite files without prompting"},
        {111, "#128", 0x50010003, ""}, {1, "#128", 0x50010001, "&Unzip"},
        {113, "#128", 0x50010000, "Run &Kestro"}, {2, "#128", 0x50010000, "&Close"},
        {112, "#128", 0x50010000, "&About"}, {104, "#128", 0x50010000, "&Help"},
        {103, "#130", 0x50020080, ""}, {109, "#130", 0x50020081, ""},
        {201, "meter", 0x50800000, ""},
    };
    ASSERT_EQ(items.size(), std::size(want));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, want[i].id);
        EXPECT_EQ(items[i].cls, want[i].cls) << want[i].id;
        EXPECT_EQ(items[i].style, want[i].style) << want[i].id;
        EXPECT_EQ(items[i].text, want[i].text) << want[i].id;
    }
    // items[6] is the Unzip button with id 1. Its English position and width are the baseline for
    // the widened German template below.
    EXPECT_EQ(items[6].x, 174);  // Unzip, as laid out for English
    EXPECT_EQ(items[6].cx, 50);

    TemplateReader password{reinterpret_cast<const BYTE*>(resource_entry(PASSWORD_DIALOG_ENTRY))};
    items = password.read(&exstyle, &caption, size, &face);
    EXPECT_EQ(caption, "Kestro Self-Extractor - Password");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "This self-extracting Zip file is password protected.\n\n"
                             "Please type the &password:");
    EXPECT_EQ(items[2].text, "OK");
    EXPECT_EQ(items[3].text, "Cancel");
}

// German, as the builder adds it: its own texts, its templates 30 % wider, the placeholders
// taking the English conversions.
TEST_F(Resources, AFilesPackIsTheLanguagesBlock) {
    const LanguagePack* german = pack_of("de");
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->langid, 0x0407);
    // Setting the language and its pack before loading makes load_resources decode the file's pack
    // in place of the English one.
    state.language = 0x0407;
    state.language_pack = german->bytes;
    state.language_pack_size = (DWORD)german->size;
    ASSERT_EQ(load_guarded(), 0);
    EXPECT_EQ(state.language, 0x0407);
    EXPECT_STREQ(resource_entry(MSG_NO_FOLDER), "Kein Ordner angegeben.");
    // MSG_AUTO names a switch, so the German pack keeps the English word.
    EXPECT_STREQ(resource_entry(MSG_AUTO), "AUTO");  // never translated
    char out[200];
    format_text(out, sizeof out, resource_entry(MSG_UNZIPPING), "a.txt");
    EXPECT_STREQ(out, "a.txt wird entpackt");
    format_text(out, sizeof out, resource_entry(MSG_BAD_CRC), "a", (DWORD)0x1A2B, (DWORD)0xBEEF);
    // The German wording still prints the CRCs as eight-digit hex, the conversions the English
    // text uses.
    EXPECT_NE(std::string(out).find("00001a2b (erwartet: 0000beef)"), std::string::npos) << out;
    DWORD exstyle;
    std::string caption, face;
    short size[2];
    TemplateReader main{reinterpret_cast<const BYTE*>(resource_entry(MAIN_DIALOG_ENTRY))};
    std::vector<TemplateReader::Item> items = main.read(&exstyle, &caption, size, &face);
    // The size is 230 * 1.3 = 299. Below, the width of Unzip is 50 * 1.3 = 65.
    EXPECT_EQ(size[0], 299);  // 230 at 130 %
    EXPECT_EQ(items[6].text, "&Entpacken");
    EXPECT_EQ(items[6].cx, 65);
    // The caption in state stays the English one under the German pack.
    EXPECT_STREQ(state.caption, "Kestro Self-Extractor");
}

// A pack that is not sound gives way to English; the English one failing is a damaged file.
TEST_F(Resources, UnsoundPacksGiveWayToEnglish) {
    std::vector<BYTE> block = english_block();
    std::vector<BYTE> far_offset = block;
    // Points MSG_NO_FOLDER at block.size(), one byte past the end, so that entry starts outside
    // the block.
    far_offset[2 * MSG_NO_FOLDER] = BYTE(block.size() & 0xFF);
    far_offset[2 * MSG_NO_FOLDER + 1] = BYTE(block.size() >> 8);
    std::vector<BYTE> unended = block;
    // Overwrites the final NUL, so the last entry runs off the end of the block.
    unended.back() = 0x41;
    // Pads with zeros to exactly LANGUAGE_BLOCK_SIZE. The limit is inclusive, so this pack must
    // still be accepted.
    std::vector<BYTE> full(LANGUAGE_BLOCK_SIZE, 0);  // fills the block exactly: sound
    copy_bytes(full.data(), block.data(), block.size());
    // Two bytes more than LANGUAGE_BLOCK_SIZE must be refused.
    std::vector<BYTE> too_big(LANGUAGE_BLOCK_SIZE + 2, 0);
    copy_bytes(too_big.data(), block.data(), block.size());
    std::vector<BYTE> cut = make_pack(block, 0x0407, "de");
    // Halving the pack cuts its Deflate stream, so the stream ends before its last block.
    cut.resize(cut.size() / 2);
    std::vector<BYTE> claims_less = make_pack(block, 0x0407, "de");
    // Byte 8 is the low byte of the header's block-size field.
    claims_less[8] -= 4;  // the stream gives 4 bytes more than the header names
    struct Case {
        const char* name;
        std::vector<BYTE> pack;
        bool english;
    } cases[] = {
        {"sound", make_pack(block, 0x0407, "de"), false},
        {"fills the block", make_pack(full, 0x0407, "de"), false},
        {"another format", make_pack(block, 0x0407, "de", 0, LANGUAGE_ENTRIES + 1), true},
        {"an entry past its bytes", make_pack(far_offset, 0x0407, "de"), true},
        {"no NUL at the end", make_pack(unended, 0x0407, "de"), true},
        {"larger than the block", make_pack(too_big, 0x0407, "de"), true},
        {"stream cut short", cut, true},
        {"more bytes than it names", claims_less, true},
        {"header only", std::vector<BYTE>(resource_area, resource_area + PACK_HEADER), true},
    };
    // Every case starts from fresh engine state. The resources of the case before are freed and
    // SetUp runs again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_fixture::free_resources();
        SetUp();
        state.language = 0x0407;
        state.language_pack = c.pack.data();
        state.language_pack_size = (DWORD)c.pack.size();
        ASSERT_EQ(load_guarded(), 0);
        // Falling back to English shows no message box.
        EXPECT_TRUE(host_message_log().empty());
        EXPECT_EQ(state.language, c.english ? 0x0409 : 0x0407);
        // Every pack here wraps the English block, so MSG_NO_FOLDER reads the English text whether
        // the pack was taken or not. Only state.language tells the two outcomes apart.
        EXPECT_STREQ(resource_entry(MSG_NO_FOLDER), "No folder specified.");
    }
    engine_fixture::free_resources();
}

TEST_F(Resources, ARightToLeftPackMarksTheRun) {
    // This is the English block with PACK_FLAG_RIGHT_TO_LEFT set in the header's flags field,
    // which load_resources turns into state.right_to_left.
    std::vector<BYTE> pack = make_pack(english_block(), 0x040D, "he", PACK_FLAG_RIGHT_TO_LEFT);
    state.language_pack = pack.data();
    state.language_pack_size = (DWORD)pack.size();
    ASSERT_EQ(load_guarded(), 0);
    EXPECT_EQ(state.right_to_left, 1);
    host_set_message_handler([](const HostMessageBox&) { return IDOK; });
    show_box(nullptr, "x", CAPTION, MB_OK);
    ASSERT_EQ(host_message_log().size(), 1u);
    // During a right-to-left run, show_box adds MB_RTLREADING and MB_RIGHT to the type of each box
    // it shows.
    EXPECT_EQ(host_message_log()[0].type, (UINT)(MB_OK | MB_RTLREADING | MB_RIGHT));
    EXPECT_EQ(host_message_log()[0].caption, "Kestro Self-Extractor");
}

TEST_F(Resources, DamagedEnglishPackIsReportedAsCorrupt) {
    // The English stream swapped for one of another length: shorter, longer, far past the block.
    std::vector<BYTE> saved(resource_area, resource_area + RESOURCE_AREA_SIZE);
    for (size_t size : {(size_t)ENGLISH_BLOCK_BYTES - 1, (size_t)ENGLISH_BLOCK_BYTES + 1,
                        (size_t)20000}) {
        engine_fixture::free_resources();
        SetUp();
        std::vector<BYTE> plain(size, 0);
        std::vector<BYTE> stream = raw_deflate(plain);
        // A block of zeros compresses to a small stream, so it fits in the resource area.
        ASSERT_LE(stream.size() + PACK_HEADER, (size_t)RESOURCE_AREA_SIZE);
        copy_bytes(resource_area + PACK_HEADER, stream.data(), stream.size());
        int code = load_guarded();
        // resource_area is restored before any assertion. A failing ASSERT returns from the test,
        // and without this the damaged area would stay in place for the tests that follow.
        copy_bytes(resource_area, saved.data(), saved.size());
        // A damaged English pack aborts with code 2 after exactly one error box showing
        // HEADER_CORRUPT_TEXT, and leaves no resources.
        EXPECT_EQ(code, 2) << size;
        ASSERT_EQ(host_message_log().size(), 1u) << size;
        EXPECT_EQ(host_message_log()[0].text, HEADER_CORRUPT_TEXT);
        EXPECT_EQ(host_message_log()[0].caption, "Kestro Self-Extractor");
        EXPECT_EQ(host_message_log()[0].type, (UINT)MB_ICONERROR);
        EXPECT_EQ(state.resources, nullptr);
    }
}

TEST_F(Resources, NoBlockIsReportedAsCorrupt) {
    // With allocation failing and no block, load_resources aborts with code 2 and the same single
    // corrupt-header box.
    host_fail_allocation(1);
    EXPECT_EQ(load_guarded(), 2);
    ASSERT_EQ(host_message_log().size(), 1u);
    EXPECT_EQ(host_message_log()[0].text, HEADER_CORRUPT_TEXT);
    EXPECT_EQ(state.resources, nullptr);
}

}  // namespace
