/*
 * Writes the run's log: log_open keeps the file in state.log_file and writes a dated first line,
 * log_line formats each line with format_args and ends it with CR LF, and log_close writes the
 * exit code and closes the file. With no file open, every line is dropped.
 */
#include "core/log.h"
#include "core/format.h"
#include "core/run_state.h"

const char LOG_SHOWN[] = "shown: %s";
const char LOG_SUPPRESSED[] = "not shown: %s";
const char LOG_TARGET[] = "unzipping to %s";
const char LOG_WRITTEN[] = "written: %s, %llu bytes, CRC %08X OK";
const char LOG_KEPT[] = "kept: %s";
const char LOG_STARTED[] = "started: %s %s";
const char LOG_ENDED[] = "ended: exit code %u";
const char LOG_REMOVED[] = "removed %s: %u, left %u";
const char LOG_NO_PASSWORD[] = "cannot ask for the password";

enum : size_t {
    // The longest line: a message box's text (at most a shown text) after its few words.
    LOG_LINE_SIZE = SHOWN_TEXT_UNITS + 64,
};

void log_open(LPCSTR path) {
    HFILE file = sys_open_log(path);
    if (file == HFILE_ERROR) return;
    state.log_file = file;
    SYSTEMTIME now;
    GetLocalTime(&now);
    log_line("%04u-%02u-%02u %02u:%02u:%02u %s", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, state.own_path);
}

void log_line(LPCSTR format, ...) {
    if (!state.log_file) return;
    char line[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    // Room for the line end after the text.
    int length = format_args(line, LOG_LINE_SIZE - 2, format, args);
    va_end(args);
    line[length++] = '\r';
    line[length++] = '\n';
    _lwrite(state.log_file, line, (UINT)length);
}

void log_close(DWORD exit_code) {
    log_line("exit code %u", exit_code);
    if (state.log_file) _lclose(state.log_file);
    // Zeroed, so any later log_line drops its line.
    state.log_file = 0;
}
