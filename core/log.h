// The run's log (/LOG=FILE): UTF-8 lines appended to a file the administrator names, so that an
// unattended run can be followed afterwards. A log that cannot be opened costs the run nothing;
// every line is then dropped. No password is ever written to it.
#pragma once
#include "platform/win.h"

// Opens (or creates) the file for appending and writes the first line: the date and time and
// the program's own path. Without success the run goes on unlogged.
void log_open(LPCSTR path);
// One line (format_text's conversions), written at once; nothing when no log is open.
void log_line(LPCSTR format, ...);
// The exit code as the last line, then the file is closed.
void log_close(DWORD exit_code);

// The lines other parts write.
extern const char LOG_SHOWN[];       // a message box, its text
extern const char LOG_SUPPRESSED[];  // a box a silent run did not show, its text
extern const char LOG_TARGET[];      // the folder an extraction goes to
extern const char LOG_WRITTEN[];     // path, size, CRC
extern const char LOG_KEPT[];        // an existing file the run left as it was
extern const char LOG_STARTED[];     // the command and its parameters
extern const char LOG_ENDED[];       // the command's exit code
extern const char LOG_REMOVED[];     // installer mode's folder: what was removed, what is left
extern const char LOG_NO_PASSWORD[]; // why a silent run of a file with a password ends at once
