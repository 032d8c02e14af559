// "Run Kestro": find the archiver through its registered open command and start it on this file.
#include "core/abort.h"
#include "core/config_block.h"
#include "core/run_state.h"
#include "launch/archiver.h"
#include "launch/launcher.h"
#include "resources/resources.h"

// Shows the not-found box: Shift held, no registered archiver, or one that would not start.
static bool archiver_not_found() {
    show_box(state.main_window, resource_entry(MSG_ARCHIVER_NOT_FOUND), CAPTION, MB_OK);
    return false;
}

bool launch_archiver() {
    // Shift held down is the way to get the explanation even when the archiver is installed.
    if (GetKeyState(VK_SHIFT) >= 0) {
        // A value stored without its NUL must still end inside the buffer.
        WCHAR value[ARCHIVER_VALUE_CHARS + 1];
        fill_bytes(value, 0, sizeof value);
        LONG size = ARCHIVER_VALUE_CHARS * sizeof(WCHAR);
        if (RegQueryValueW(HKEY_CLASSES_ROOT, L"kestro\\shell\\open\\command", value, &size) ==
            ERROR_SUCCESS) {
            char line[ARCHIVER_LINE_SIZE];
            fill_bytes(line, 0, sizeof line);
            sys_narrow(value, line, ARCHIVER_VALUE_SIZE);
            archiver_command_line(line, state.own_path, stub_config.flags);
            // A registered program that does not start (moved, uninstalled) is reported like a
            // missing one rather than silently ignored.
            if (launch_command(line, "", LAUNCH_DIRECT) > 31) return true;
        }
    }
    return archiver_not_found();
}
