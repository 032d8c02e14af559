/*
 * Implements the list, test, extract and info commands of kestro-sfx. list and info read the
 * configuration block and the ZIP central directory directly through parse_central. test and
 * extract run the extractor engine in-process: run_reader fills the engine's globals (stub_config,
 * state), runs init_extractor and then run_extraction, each under an abort guard, and releases the
 * engine on every way out. A plain ZIP that needs normalising reaches the engine as a temporary
 * copy. A disk set is shown to the engine as drive A:, with answer_set_box answering its disk
 * prompts by swapping folders in. Each command parses its arguments with parse_reader_args and
 * turns the outcome into an exit status.
 */
#include "tools/sfx/reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/abort.h"
#include "core/run_state.h"
#include "engine/record_walker.h"
#include "platform/host_ui.h"
#include "resources/resources.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/formats.h"
#include "tools/sfx/progress.h"
#include "tools/sfx/span.h"
#include "tools/sfx/zipnorm.h"

namespace {

constexpr size_t MAX_PASSWORD = 254;  // what the password dialog lets through

// whole: the file or archive the central directory's local header offsets point into; none
// for a disk set.
bool parse_central(const std::vector<uint8_t>& dir, unsigned count, const uint8_t* whole,
                   size_t whole_size, std::vector<ListedEntry>& entries, std::string& error) {
    entries.clear();
    size_t pos = 0;
    // Walks count headers in order from the start of dir. Each header is its fixed part followed
    // by the name, extra field and comment, whose lengths are at offsets 28, 30 and 32, as the ZIP
    // format lays them out.
    for (unsigned i = 0; i < count; ++i) {
        // The subtraction cannot wrap, because pos only ever advances by totals already checked to
        // fit. A directory holding fewer headers than count promises is reported as damaged.
        if (dir.size() - pos < CENTRAL_FIXED || get32(&dir[pos]) != SIG_CENTRAL) {
            error = "damaged central directory";
            return false;
        }
        const uint8_t* h = &dir[pos];
        size_t n = get16(h + 28), total = CENTRAL_FIXED + n + get16(h + 30) + get16(h + 32);
        if (dir.size() - pos < total) {
            error = "damaged central directory";
            return false;
        }
        ListedEntry e;
        std::string stored(h + CENTRAL_FIXED, h + CENTRAL_FIXED + n);
        // The name as extraction gives it, from the local header the extractor reads; in a
        // disk set, whose local headers lie on other volumes, from the central header.
        uint64_t local = get32(h + 42);
        // With no whole archive, the flags (offset 8) and the extra field come from the central
        // header. h[5] is the host byte of the version-made-by field.
        if (!whole) {
            e.name = linux_entry_name(stored, get16(h + 8), h + CENTRAL_FIXED + n, get16(h + 30),
                                      h[5]);
        } else if (local + LOCAL_FIXED > whole_size || get32(whole + local) != SIG_LOCAL ||
                   local + LOCAL_FIXED + get16(whole + local + 26) + get16(whole + local + 28) >
                       whole_size) {
            error = "no local header for \"" + escaped_name(stored) + "\"";
            return false;
        } else {
            const uint8_t* l = whole + local;
            // The stored name still comes from the central header; only the flags (offset 6) and
            // the extra field passed with it are the local header's.
            e.name = linux_entry_name(stored, get16(l + 6), l + LOCAL_FIXED + get16(l + 26),
                                      get16(l + 28), h[5]);
        }
        // The uncompressed size (offset 24) and the DOS time and date words (offsets 12 and 14)
        // are taken as stored.
        e.size = get32(h + 24);
        e.dos_time = (uint16_t)get16(h + 12);
        e.dos_date = (uint16_t)get16(h + 14);
        entries.push_back(e);
        pos += total;
    }
    return true;
}

// Escapes each text so it prints on one line between quotes. Newline, backslash and quote get
// backslash escapes, other control bytes and DEL become \xNN, and bytes from 0x80 up pass through,
// so UTF-8 text stays readable.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += (char)c;
    }
    return out;
}

// --- The engine, set up as the extractor's start-up does it ------------------------------

void* global_text(size_t size) { return GlobalLock(GlobalAlloc(GMEM_ZEROINIT, size)); }

// No object with a destructor may live in a frame between a guard and its unwind.
int guarded(void (*work)()) {
    // work runs only when GUARD_JUMP_SET yields 0. guard_end is reached either way, and the
    // guard's code is returned; run_reader treats 0 as success.
    AbortGuard guard;
    guard_begin(&guard);
    if (GUARD_JUMP_SET(guard.context) == 0) work();
    guard_end(&guard);
    return guard.code;
}

// work takes no arguments and returns nothing, so run_extraction's result is passed out through
// this global. run_reader reads it only when the guard itself returned 0.
int guarded_run_code;
void run_once() { guarded_run_code = run_extraction(); }

// Frees the run's state and resets it for a later run. The innermost guard pointer is cleared
// because the guards were locals of guarded, whose frames are gone by now.
void release_engine() {
    release_run_state();
    reset_run_state();
    innermost_guard = nullptr;
}

// A plain ZIP goes to the engine normalised, from a temporary file that lives as long as this.
struct TempFile {
    // Empty until mkstemp succeeds, so the destructor removes only a file this process created. In
    // run_reader, the TempFile outlives the engine run that reads the file.
    std::string path;
    ~TempFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

bool write_temp_archive(const std::vector<uint8_t>& bytes, TempFile& temp, std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty falls back to /tmp, like an unset one.
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/kestro-sfx-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    // mkstemp needs a writable, terminated buffer ending in XXXXXX; it replaces those characters
    // and creates the file exclusively.
    int fd = mkstemp(name.data());
    if (fd < 0) {
        // The message names the folder only: the pattern up to its last slash.
        error = "cannot create a temporary file in " + pattern.substr(0, pattern.rfind('/'));
        return false;
    }
    // Recorded before any write, so a failed write still leaves the file to the destructor to
    // remove.
    temp.path = name.data();
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes from done. A return of 0 or less
    // ends it with an error.
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            error = "cannot write the temporary file " + temp.path;
            return false;
        }
        done += (size_t)n;
    }
    close(fd);
    return true;
}

// The reader plays the user at the disk prompts of a set: it puts the folder of the wanted
// disk in drive A: (labelled by its number) and answers OK or Retry; when that disk or its
// volume is not there it says so and gives up, which ends the run.
constexpr char SET_DRIVE = 'A';
// Globals because the message handler and insert_disk read them; run_reader fills disk_set through
// find_disk_set.
DiskSet disk_set;
// Disks are numbered from 1, so 0 means no disk has been put in the drive yet.
unsigned disk_in_drive = 0;

// The disk number in a prompt worded by format, whose first placeholder is that number.
bool prompted_disk(const char* format, const std::string& text, unsigned& disk) {
    // lead is the length of the format before its placeholder, and the text must match the format
    // that far. Example: format "Put %d in" and text "Put 12 in" give lead 4 and read disk 12. A
    // text with no digit at that point is not a match.
    const char* mark = std::strstr(format, "%d");
    if (!mark) return false;
    size_t lead = size_t(mark - format);
    if (text.compare(0, lead, format, lead) != 0) return false;
    disk = 0;
    size_t i = lead;
    // Digits are taken only while the value is below 100000, which keeps the unsigned from
    // overflowing on a long run of digits.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && disk < 100000; ++i)
        disk = disk * 10 + unsigned(text[i] - '0');
    return i > lead;
}

void insert_disk(unsigned disk) {
    // The drive is mapped to the disk's folder as a removable drive, with span_label(disk) as its
    // label, which the extractor checks.
    host_map_drive(SET_DRIVE, disk_set.disk_folder(disk), span_label(disk), DRIVE_REMOVABLE);
    disk_in_drive = disk;
}

int answer_set_box(const HostMessageBox& box, OverwritePolicy policy, bool interactive) {
    unsigned disk = 0;
    // A swap request is an OK/Cancel box worded like MSG_INSERT_DISK. A wrong-label complaint is
    // an Abort/Retry/Ignore question worded like MSG_BAD_DISK_LABEL. Any other box goes to the
    // usual command-line answer.
    bool swap = box.type == MB_OKCANCEL &&
                prompted_disk(resource_entry(MSG_INSERT_DISK), box.text, disk);
    bool bad_label = box.type == (MB_ABORTRETRYIGNORE | MB_ICONQUESTION) &&
                     prompted_disk(resource_entry(MSG_BAD_DISK_LABEL), box.text, disk);
    if (!swap && !bad_label) return answer_box(box, policy, interactive, stdin, stderr);
    std::error_code ec;
    std::string problem;
    // If the engine asks again for the disk already in the drive, it did not take that disk, so
    // the reader gives up rather than repeat the same answer.
    if (disk == disk_in_drive)
        problem = "disk " + std::to_string(disk) + " is in the drive, but not taken";
    else if (!std::filesystem::is_directory(disk_set.disk_folder(disk), ec))
        problem = "disk " + std::to_string(disk) + " of the set is missing: no folder " +
                  disk_set.disk_folder(disk);
    else if (!std::filesystem::is_regular_file(disk_set.volume_path(disk), ec))
        problem = "disk " + std::to_string(disk) + " of the set has no volume: " +
                  disk_set.volume_path(disk) + " is missing";
    if (!problem.empty()) {
        std::fprintf(stderr, "kestro-sfx: %s\n", problem.c_str());
        // Cancel answers a swap request and Abort answers a label complaint, so either way the
        // engine is told to stop.
        return swap ? IDCANCEL : IDABORT;
    }
    insert_disk(disk);
    // After the swap the engine is told to go on: OK for a swap request, Retry for a label
    // complaint.
    return swap ? IDOK : IDRETRY;
}

// Names that unzip converts from the OEM code page reach the engine converted and flagged as
// UTF-8. A self-extractor holding such names is checked as it is, then walked from a rewritten
// copy of its archive. The file may be padded past the end record (its section's alignment):
// the archive ends with the end record's comment. A disk set keeps its names.
bool use_rewritten_names(const std::string& path, TempFile& temp, std::string& error) {
    if (stub_config.flags & SFX_SPANNED) return true;
    MappedFile mapped;
    uint64_t end = stub_config.end_record_offset;
    // Anything that cannot be mapped or located leaves the archive as it is, with no error.
    if (!mapped.map(path) || end == 0 || end + END_FIXED > mapped.size) return true;
    // The archive ends after the fixed end record and its comment (length at offset 20), capped at
    // the file size, so any padding after the comment is left out.
    size_t size =
        (size_t)std::min<uint64_t>(mapped.size, end + END_FIXED + get16(mapped.data + end + 20));
    // With no name to convert, the engine keeps reading the original file.
    if (count_name_rewrites(mapped.data, size, NameRewrite::oem_to_utf8) == 0) return true;
    std::vector<uint8_t> input(mapped.data, mapped.data + size), archive;
    ZipLayout layout;
    if (!normalise_zip(input, archive, layout, error, NameRewrite::oem_to_utf8) ||
        !write_temp_archive(archive, temp, error))
        return false;
    // The copy holds only the archive, so archive_start becomes 0. The original handle is closed
    // and replaced, and later reads go to the copy.
    HFILE copy = _lopen(temp.path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    if (copy == HFILE_ERROR) {
        error = "cannot read the temporary file " + temp.path;
        return false;
    }
    _lclose(state.archive_file);
    state.archive_file = copy;
    stub_config.archive_start = 0;
    return true;
}

}  // namespace

// DOS dates pack years since 1980 in bits 9–15, the month in 5–8 and the day in 0–4. Times pack
// the hour in 11–15, the minute in 5–10 and the seconds halved in 0–4, hence the doubling.
std::string format_dos_time(uint16_t dos_date, uint16_t dos_time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (dos_date >> 9),
                  (dos_date >> 5) & 0xFu, dos_date & 0x1Fu, dos_time >> 11,
                  (dos_time >> 5) & 0x3Fu, (dos_time & 0x1Fu) * 2);
    return text;
}

std::string format_flags(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } names[] = {
        {SFX_OVERWRITE_DEFAULT, "SFX_OVERWRITE_DEFAULT"},
        {SFX_CUSTOM_TITLE, "SFX_CUSTOM_TITLE"},
        {SFX_PASSWORD, "SFX_PASSWORD"},
        {SFX_AUTO, "SFX_AUTO"},
        {SFX_CRC_SKIPS_PE_HEADERS, "SFX_CRC_SKIPS_PE_HEADERS"},
        {SFX_SPANNED, "SFX_SPANNED"},
        {SFX_SPAN_EXE_VOLUMES, "SFX_SPAN_EXE_VOLUMES"},
        {SFX_INSTALL_VERB, "SFX_INSTALL_VERB"},
        {SFX_TITLE_AS_CAPTION, "SFX_TITLE_AS_CAPTION"},
        {SFX_PROMPT_ASKS, "SFX_PROMPT_ASKS"},
        {SFX_PROMPT_OKCANCEL, "SFX_PROMPT_OKCANCEL"},
        {SFX_INSTALLER, "SFX_INSTALLER"},
        {SFX_UTF8_TEXTS, "SFX_UTF8_TEXTS"},
    };
    std::string out;
    uint32_t known = 0;
    // known collects every listed bit, whether set or not, so leftover set bits can be found after
    // the loop.
    for (const auto& n : names) {
        known |= n.bit;
        if (!(flags & n.bit)) continue;
        if (!out.empty()) out += ' ';
        out += n.name;
    }
    // Set bits with no name are printed together as one hex value after the names.
    if (flags & ~known) {
        char hex[40];
        std::snprintf(hex, sizeof hex, "reserved 0x%x", flags & ~known);
        if (!out.empty()) out += ' ';
        out += hex;
    }
    return out;
}

// There are three sources: a disk set's volumes, a plain ZIP normalised in memory, or a
// self-extractor read at its configured end-record offset.
bool list_entries(const SfxFile& file, std::vector<ListedEntry>& entries, std::string& error) {
    DiskSet set;
    if (find_disk_set(file.path, set, error)) {
        std::vector<uint8_t> dir;
        unsigned count = 0;
        return read_set_directory(set, dir, count, error) &&
               parse_central(dir, count, nullptr, 0, entries, error);
    }
    // A message means the file looked like a set but could not be used, so listing stops instead
    // of falling through.
    if (!error.empty()) return false;
    if (!file.self_extractor) {
        std::vector<uint8_t> input, archive;
        ZipLayout layout;
        if (!read_whole_file(file.path, input, error)) return false;
        // Local header offsets refer to the normalised archive, so that archive, not the file
        // read, is passed in as whole.
        if (!normalise_zip(input, archive, layout, error)) return false;
        std::vector<uint8_t> dir(archive.begin() + layout.central_offset,
                                 archive.begin() + layout.central_offset + layout.central_size);
        return parse_central(dir, layout.entries, archive.data(), archive.size(), entries,
                             error);
    }
    const StubConfig& c = file.config;
    std::vector<uint8_t> end, dir;
    if (c.end_record_offset == 0 ||
        !read_file_range(file.path, c.end_record_offset, END_FIXED, end) ||
        get32(end.data()) != SIG_END) {
        error = "no end of central directory record at the configured offset";
        return false;
    }
    // The central directory's size is at offset 12 of the end record, its offset at 16 and the
    // entry count at 10.
    uint32_t size = get32(&end[12]), offset = get32(&end[16]);
    MappedFile mapped;
    // The directory is copied into its own buffer, while the whole file is mapped so local headers
    // can be checked.
    if (!read_file_range(file.path, offset, size, dir) || !mapped.map(file.path)) {
        error = "central directory lies outside the file";
        return false;
    }
    return parse_central(dir, get16(&end[10]), mapped.data, mapped.size, entries, error);
}

int run_reader(const ReaderOptions& options) {
    SfxFile file;
    std::string error;
    // Only a message is fatal here; a false return with no message means a single file.
    bool is_set = find_disk_set(options.file, disk_set, error);
    if (!error.empty()) {
        std::fprintf(stderr, "kestro-sfx: %s\n", error.c_str());
        return 1;
    }
    if (!load_sfx_file(is_set ? disk_set.program : options.file, file, error)) {
        std::fprintf(stderr, "kestro-sfx: %s\n", error.c_str());
        return 1;
    }
    // A set is read from drive A:, where the disks are put in turn, as the extractor reads it.
    std::string own = is_set ? std::string(1, SET_DRIVE) + ":\\" +
                                   std::filesystem::path(disk_set.program).filename().string()
                             : std::filesystem::absolute(options.file).lexically_normal().string();
    if (own.size() >= PATH_TEXT) {
        std::fprintf(stderr, "kestro-sfx: path longer than %d characters: %s\n", MAX_PATH,
                     own.c_str());
        return 1;
    }
    // Exit status 2, the same as the usage errors.
    if (options.folder.size() >= PATH_TEXT) {
        std::fprintf(stderr, "kestro-sfx: folder name longer than %d characters\n", MAX_PATH);
        return 2;
    }

    TempFile temp;
    StubConfig config = file.config;
    std::string archive_path = own;
    if (!file.self_extractor) {
        ZipLayout layout;
        MappedFile mapped;
        // An archive that normalising would leave as it is goes to the engine as it is,
        // unless the engine would read a backslash in its path as a separator.
        if (own.find('\\') != std::string::npos || !mapped.map(options.file) ||
            !zip_is_normal(mapped.data, mapped.size, layout, NameRewrite::oem_to_utf8)) {
            std::vector<uint8_t> input, archive;
            if (!read_whole_file(options.file, input, error)) {
                std::fprintf(stderr, "kestro-sfx: %s\n", error.c_str());
                return 1;
            }
            if (!normalise_zip(input, archive, layout, error, NameRewrite::oem_to_utf8) ||
                !write_temp_archive(archive, temp, error)) {
                std::fprintf(stderr, "kestro-sfx: %s: %s\n", options.file.c_str(), error.c_str());
                return 1;
            }
            archive_path = temp.path;
            if (archive_path.size() >= PATH_TEXT) {
                std::fprintf(stderr, "kestro-sfx: temporary path too long: %s\n",
                             temp.path.c_str());
                return 1;
            }
        }
        // A plain ZIP gets a configuration with only the end-record offset and the total size;
        // every other field stays zeroed.
        config = StubConfig{};
        config.end_record_offset = layout.end_record_offset;
        // Capped because the field holds 32 bits; the total sizes the progress display.
        config.total_size = (uint32_t)std::min<uint64_t>(layout.total_uncompressed, 0xFFFFFFFF);
    }

    // The engine and platform are reset before any global is filled in, so nothing from an earlier
    // run is left over.
    reset_run_state();
    host_reset_platform();
    innermost_guard = nullptr;
    install_cli_message_handler(options.policy);
    if (is_set) {
        // Disk 1 goes in the drive before start-up. The set handler then takes over the message
        // boxes and passes every box that is not a disk prompt to the usual answers.
        insert_disk(1);
        bool interactive = isatty(STDIN_FILENO) != 0;
        OverwritePolicy policy = options.policy;
        host_set_message_handler([policy, interactive](const HostMessageBox& box) {
            return answer_set_box(box, policy, interactive);
        });
    }
    stub_config = config;
    state.current_disk = 1;
    allocate_run_texts();

    // The engine opens own_path; messages about a plain ZIP name the user's file, not the
    // normalised copy it reads.
    copy_text(state.own_path, archive_path.c_str(), PATH_TEXT);
    int code = guarded(init_extractor);
    // Restored right after start-up, so every later message names the user's file even when a
    // temporary copy is being read.
    copy_text(state.own_path, own.c_str(), PATH_TEXT);
    // Only a self-extractor is checked: its entry point must verify, and a zero completion marker
    // is reported as an incomplete file.
    if (code == 0 && file.self_extractor) {
        if (!verify_entry_point()) {
            MessageBoxA(state.main_window, resource_entry(MSG_DAMAGED), CAPTION, MB_ICONERROR);
            code = GUARD_FAILED;
        } else if (stub_config.completion_marker == 0) {
            MessageBoxA(state.main_window, resource_entry(MSG_INCOMPLETE), CAPTION,
                        MB_ICONERROR);
            code = GUARD_FAILED;
        }
    }
    if (code != 0) {
        release_engine();
        return SFX_EXIT_FAILED;
    }
    // Runs after start-up, so the original file has been checked before any switch to the
    // rewritten copy.
    if (file.self_extractor && !use_rewritten_names(options.file, temp, error)) {
        std::fprintf(stderr, "kestro-sfx: %s: %s\n", options.file.c_str(), error.c_str());
        release_engine();
        return 1;
    }

    // Test runs write nothing, so they never need the overwrite question. --overwrite skips it as
    // well.
    state.overwrite_all = options.test_only || options.policy == OverwritePolicy::overwrite;
    if (options.has_password) {
        // The zeroed allocation is one byte longer than the password, leaving room for its
        // terminator.
        state.password = (char*)global_text(options.password.size() + 1);
        copy_text(state.password, options.password.c_str(), options.password.size() + 1);
    }
    copy_text(state.target_folder, options.folder.c_str(), PATH_TEXT);
    host_set_discard_output(options.test_only);

    guarded_run_code = GUARD_FAILED;
    progress_begin(options.quiet, options.test_only ? "testing" : "extracting", config.total_size);
    // Progress is taken from the engine's own counters each time the platform reports idle.
    host_set_idle_observer([] { progress_update(state.files_done, state.bytes_done); });
    code = guarded(run_once);
    progress_end();
    // An abort caught by the guard takes precedence; otherwise run_extraction's own result
    // decides.
    if (code == 0) code = guarded_run_code;
    DWORD files = state.files_done;
    if (code == 0) {
        if (options.test_only) {
            std::printf("%u file(s) tested OK\n", (unsigned)files);
        } else {
            // The success message comes from the resources and is formatted into the engine's
            // message buffer.
            wsprintfA(state.msg_buffer, resource_entry(MSG_UNZIPPED_OK), (int)files);
            std::printf("%s\n", state.msg_buffer);
        }
    }
    host_set_discard_output(false);
    release_engine();
    // Only the overwrite question is the user's to cancel here: a disk prompt that ends the
    // run means a disk the tool could not find, a failure.
    return code == 0                 ? SFX_EXIT_OK
           : code == GUARD_CANCELLED ? SFX_EXIT_CANCELLED
                                     : SFX_EXIT_FAILED;
}

// --- Commands ---------------------------------------------------------------------------

namespace {

const char* const LIST_USAGE =
    "usage: kestro-sfx list FILE\n"
    "Lists the entries of a self-extractor or ZIP archive: size, date and time, name.\n";
const char* const TEST_USAGE =
    "usage: kestro-sfx test FILE [--password PW] [--quiet]\n"
    "Runs the file's self-checks and decodes every entry against its CRC, writing nothing.\n"
    "On a terminal a long run shows its progress; --quiet (-q) leaves it out.\n";
const char* const EXTRACT_USAGE =
    "usage: kestro-sfx extract FILE [-d DIR] [--password PW] [--overwrite | --skip-existing]\n"
    "                          [--quiet]\n"
    "Extracts every entry into DIR (default: the current folder) as the self-extractor does.\n"
    "  -d DIR           target folder, created when missing\n"
    "  --password PW    password for encrypted entries (at most 254 characters)\n"
    "  --overwrite      replace existing files without asking\n"
    "  --skip-existing  keep existing files (answer No)\n"
    "  -q, --quiet      no progress line (shown only on a terminal, for a long run)\n"
    "Without either, existing files are asked about on a terminal; without a terminal the\n"
    "question is answered Cancel, which ends the run.\n";
const char* const INFO_USAGE =
    "usage: kestro-sfx info FILE\n"
    "Shows the configuration block and the header texts of a self-extractor.\n";

int usage_error(const char* command, const std::string& problem, const char* usage) {
    std::fprintf(stderr, "kestro-sfx %s: %s\n%s", command, problem.c_str(), usage);
    return 2;
}

bool wants_help(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
    return false;
}

// Parses FILE and the options the command takes; returns 0 or the usage exit status.
int parse_reader_args(const char* command, const char* usage, int argc, char** argv,
                      bool options_allowed, bool folder_allowed, ReaderOptions& options) {
    // only_files turns true after "--", from which point every argument is taken as a file name,
    // even one starting with '-'.
    bool have_file = false, overwrite = false, skip = false, only_files = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument as the value. At the end of the list it returns null without
        // advancing.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (!only_files && arg == "--") {
            only_files = true;
        } else if (!only_files && options_allowed && arg == "--password") {
            const char* v = value();
            if (!v) return usage_error(command, "--password needs a value", usage);
            options.has_password = true;
            options.password = v;
        } else if (!only_files && options_allowed && arg.rfind("--password=", 0) == 0) {
            options.has_password = true;
            options.password = arg.substr(11);
        } else if (!only_files && folder_allowed && arg == "-d") {
            const char* v = value();
            if (!v) return usage_error(command, "-d needs a folder", usage);
            options.folder = v;
        } else if (!only_files && folder_allowed && arg == "--overwrite") {
            overwrite = true;
        } else if (!only_files && folder_allowed && arg == "--skip-existing") {
            skip = true;
        } else if (!only_files && options_allowed && (arg == "--quiet" || arg == "-q")) {
            options.quiet = true;
        } else if (!only_files && arg.size() > 1 && arg[0] == '-') {
            return usage_error(command, "unknown option " + arg, usage);
        } else if (have_file) {
            return usage_error(command, "more than one file given", usage);
        } else {
            options.file = arg;
            have_file = true;
        }
    }
    if (!have_file) return usage_error(command, "no file given", usage);
    if (overwrite && skip)
        return usage_error(command, "--overwrite and --skip-existing exclude each other", usage);
    if (options.has_password && options.password.empty())
        return usage_error(command, "the password is empty", usage);
    // The limit is counted in text_units, not bytes, matching what the password dialog accepts.
    if (text_units(options.password.data(), options.password.size()) > MAX_PASSWORD)
        return usage_error(command, "the password is longer than 254 characters", usage);
    // An empty folder is refused for every command, not only for those that accept -d.
    if (options.folder.empty()) return usage_error(command, "the folder name is empty", usage);
    options.policy = overwrite ? OverwritePolicy::overwrite
                     : skip    ? OverwritePolicy::skip
                               : OverwritePolicy::ask;
    return 0;
}

}  // namespace

int cmd_list(int argc, char** argv) {
    // A help flag anywhere in the arguments wins, even before a bad option, and exits 0.
    if (wants_help(argc, argv)) return std::printf("%s", LIST_USAGE), 0;
    ReaderOptions options;
    // list accepts no password or folder option, so these are reported as unknown options.
    if (int status = parse_reader_args("list", LIST_USAGE, argc, argv, false, false, options))
        return status;
    SfxFile file;
    std::vector<ListedEntry> entries;
    std::string error;
    if (!load_sfx_file(options.file, file, error) || !list_entries(file, entries, error)) {
        std::fprintf(stderr, "kestro-sfx: %s: %s\n", options.file.c_str(), error.c_str());
        return 1;
    }
    for (const ListedEntry& e : entries)
        std::printf("%10u  %s  %s\n", (unsigned)e.size,
                    format_dos_time(e.dos_date, e.dos_time).c_str(), e.name.c_str());
    return 0;
}

int cmd_test(int argc, char** argv) {
    if (wants_help(argc, argv)) return std::printf("%s", TEST_USAGE), 0;
    ReaderOptions options;
    if (int status = parse_reader_args("test", TEST_USAGE, argc, argv, true, false, options))
        return status;
    // test_only is set after parsing and makes run_reader discard output and print a test count.
    options.test_only = true;
    return run_reader(options);
}

int cmd_extract(int argc, char** argv) {
    if (wants_help(argc, argv)) return std::printf("%s", EXTRACT_USAGE), 0;
    ReaderOptions options;
    if (int status =
            parse_reader_args("extract", EXTRACT_USAGE, argc, argv, true, true, options))
        return status;
    return run_reader(options);
}

int cmd_info(int argc, char** argv) {
    if (wants_help(argc, argv)) return std::printf("%s", INFO_USAGE), 0;
    ReaderOptions options;
    if (int status = parse_reader_args("info", INFO_USAGE, argc, argv, false, false, options))
        return status;
    SfxFile file;
    std::string error;
    if (!load_sfx_file(options.file, file, error)) {
        std::fprintf(stderr, "kestro-sfx: %s\n", error.c_str());
        return 1;
    }
    if (!file.self_extractor) {
        std::vector<ListedEntry> entries;
        if (!list_entries(file, entries, error)) {
            std::fprintf(stderr, "kestro-sfx: %s: %s\n", options.file.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s: plain ZIP archive, no configuration block; %zu entries\n",
                    options.file.c_str(), entries.size());
        return 0;
    }
    const StubConfig& c = file.config;
    std::vector<std::string> texts;
    // A failure to read the header texts is reported only after the configuration has been
    // printed, so the block is still shown.
    bool texts_ok = load_header_texts(file, texts, error);
    std::printf("configuration block at  %llu (0x%llx)\n", (unsigned long long)file.config_offset,
                (unsigned long long)file.config_offset);
    // A stub CRC of 0 is shown as not checked.
    std::printf("stub_crc                0x%08x%s\n", (unsigned)c.stub_crc,
                c.stub_crc ? "" : " (not checked)");
    std::printf("archive_start           %u\n", (unsigned)c.archive_start);
    std::printf("header_texts_start      %u\n", (unsigned)c.header_texts_start);
    std::printf("end_record_offset       %u\n", (unsigned)c.end_record_offset);
    std::printf("total_size              %u\n", (unsigned)c.total_size);
    std::printf("flags                   0x%08x %s\n", (unsigned)c.flags,
                format_flags(c.flags).c_str());
    std::printf("completion_marker       %u\n", (unsigned)c.completion_marker);
    std::printf("entry_point_rva         0x%08x\n", (unsigned)get32(c.entry_point_rva));
    if (!texts_ok) {
        std::fprintf(stderr, "kestro-sfx: %s: %s\n", options.file.c_str(), error.c_str());
        return 1;
    }
    static const char* const text_names[HEADER_TEXT_COUNT] = {
        "default folder", "post-extraction command", "start-up message", "title",
        "information text", "post-extraction parameters"};
    // Each text's position selects its name from text_names, in the order load_header_texts
    // returns them.
    for (size_t i = 0; i < HEADER_TEXT_COUNT; ++i)
        std::printf("header text %zu (%s): \"%s\"\n", i, text_names[i],
                    printable(texts[i]).c_str());
    return 0;
}
