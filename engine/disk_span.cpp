/*
 * Finds and opens the later volumes of a multi-volume archive. For a disk set, it reads the
 * drive's volume label to learn which disk is in, asks the user until the wanted one is there, and
 * opens the file named as the program with another extension. For a set of parts, it forms each
 * part's name from its number and opens it without asking. Both build their paths from own_path
 * through form_volume_path.
 */
#include "engine/disk_span.h"
#include "core/abort.h"
#include "core/config_block.h"
#include "core/format.h"
#include "core/run_state.h"
#include "engine/names.h"
#include "resources/resources.h"

namespace {

// Returned by label_disk_number when the label cannot be read or is not a set label.
enum : WORD { NO_SET_DISK = 0xFFFF };
// A label has at most 32 characters; a volume's path is the program's with another extension.
enum : size_t { LABEL_SIZE = utf8_room(32) };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Replaces the extension of the file-name part by ext; a name without one gets ext appended.
void form_volume_path(char* path, const char* ext) {
    copy_text(path, state.own_path, VOLUME_PATH_SIZE);
    char* name = path;
    // Only the file-name part is searched for a dot, so a dot in a folder name is never taken as
    // the extension.
    for (char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    char* dot = nullptr;
    for (char* p = name; *p; ++p)
        if (*p == '.') dot = p;
    // For example, "A:\SETUP.EXE" with ".ZIP" gives "A:\SETUP.ZIP", and "A:\SETUP" gives the same.
    if (dot == nullptr) dot = name + text_length(name);
    copy_text(dot, ext, VOLUME_PATH_SIZE - (size_t)(dot - path));
}

}  // namespace

WORD label_disk_number(LPCSTR drive) {
    char label[LABEL_SIZE];
    fill_bytes(label, 0, sizeof label);
    if (!sys_volume_label(drive[0], label, LABEL_SIZE)) return NO_SET_DISK;
    // The buffer is zero-filled and its last byte forced to 0, so the scans below stop inside it
    // even when the label fills it.
    label[LABEL_SIZE - 1] = 0;
    if (!same_bytes(label, "PKBACK#", 7)) return NO_SET_DISK;
    const char* p = label;
    while (*p && *p != '.' && *p != ' ') ++p;
    if (*p == 0) return NO_SET_DISK;
    while (*p && !is_digit(*p)) ++p;
    // A separator without any number after it is not a set label either.
    if (*p == 0) return NO_SET_DISK;
    DWORD number = 0;
    // Digits run on to the first non-digit: "PKBACK# 003" gives 3. The DWORD is cut to a WORD on
    // return.
    for (; is_digit(*p); ++p) number = number * 10 + (DWORD)(*p - '0');
    return (WORD)number;
}

HFILE open_disk_volume(WORD wanted, bool exe_names) {
    char drive[3] = {state.own_path[0], ':', 0};
    for (;;) {
        WORD found = label_disk_number(drive);
        // Ignore takes the disk in the drive as the wanted one, Retry reads the label again, and
        // any other answer unwinds.
        while (found == NO_SET_DISK) {
            format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_BAD_DISK_LABEL),
                        (int)wanted);
            int answer = show_box(state.main_window, state.msg_buffer, CAPTION,
                                     MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
            if (answer == IDIGNORE) {
                found = wanted;
            } else if (answer == IDRETRY) {
                found = label_disk_number(drive);
            } else {
                abort_silently();
            }
        }
        // Set even when the wrong disk is in, so current_disk always names the disk last seen.
        state.current_disk = found;
        if (found == wanted) break;
        if (wanted == 0)
            format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_INSERT_LAST_DISK),
                        drive);
        else
            format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_INSERT_DISK),
                        (int)wanted, drive);
        // After OK the loop reads the label again.
        if (!ask_ok_cancel(state.msg_buffer)) abort_silently();
    }
    char path[VOLUME_PATH_SIZE];
    form_volume_path(path, exe_names ? ".EXE" : ".ZIP");
    HFILE volume = sys_open_file(path, false);
    if (volume == HFILE_ERROR) header_corrupt();
    return volume;
}

void form_part_path(char* path, WORD disk) {
    char ext[8];
    // Part 0 is the program itself. With 4 parts, disk 1 gives ".z02" and disk 3 gives ".zip".
    if (disk + 1 == config_part_count()) copy_text(ext, ".zip", sizeof ext);
    else format_text(ext, sizeof ext, ".z%02u", (DWORD)disk + 1);
    if (disk == 0) copy_text(path, state.own_path, VOLUME_PATH_SIZE);
    else form_volume_path(path, ext);
}

void part_fault(UINT message, const char* path) {
    format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(message), file_name_part(path));
    fatal_message(state.msg_buffer);
}

HFILE open_part(WORD disk) {
    char path[VOLUME_PATH_SIZE];
    form_part_path(path, disk);
    HFILE part = sys_open_file(path, false);
    if (part == HFILE_ERROR) part_fault(MSG_PART_MISSING, path);
    return part;
}
