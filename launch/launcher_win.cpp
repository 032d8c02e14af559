// Changing to the target folder and starting programs or documents.
#include "core/abort.h"
#include "core/config_block.h"
#include "core/format.h"
#include "core/run_state.h"
#include "launch/launcher.h"
#include "resources/resources.h"

int change_to_folder(char* path) {
    // C:\ keeps its backslash; C:\DATA\ is entered as C:\DATA.
    size_t length = text_length(path);
    bool cut = length > 3 && path[length - 1] == '\\';
    if (cut) path[length - 1] = 0;
    BOOL changed = sys_change_folder(path);
    if (cut) path[length - 1] = '\\';
    return changed == TRUE ? 0 : 1;
}

void show_launch_error(INT_PTR code, LPCSTR command) {
    format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_ERROR_RUNNING), (int)code,
                command);
    show_box(state.main_window, state.msg_buffer, CAPTION, MB_OK);
}

// The program started with the whole command line, shown as the shell's Run box would. Kept
// out of launch_command, whose frame is large already.
[[gnu::noinline]] static INT_PTR start_program(LPCSTR command, LPCSTR params) {
    char line[COMMAND_LINE_SIZE];
    build_command_line(line, sizeof line, command, params);
    WCHAR wide[COMMAND_LINE_CHARS + 1];
    sys_widen(line, wide, COMMAND_LINE_CHARS + 1);
    STARTUPINFOW startup;
    fill_bytes(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started;
    if (!CreateProcessW(nullptr, wide, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return (INT_PTR)GetLastError();
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 32 + 1;
}

INT_PTR launch_command(LPCSTR command, LPCSTR params, LaunchMode mode) {
    if (mode == LAUNCH_DIRECT) return start_program(command, params);

    // Ask first whether the shell knows a program for the file, so that a missing association
    // gets its own message.
    char folder[PATH_TEXT];
    LPCSTR file = split_command(command, folder, sizeof folder);
    WCHAR wide_file[COMMAND_CHARS + 1];
    WCHAR wide_folder[PATH_CHARS + 1];
    WCHAR found[MAX_PATH];
    sys_widen(file, wide_file, COMMAND_CHARS + 1);
    sys_widen(folder, wide_folder, PATH_CHARS + 1);
    INT_PTR code = reinterpret_cast<INT_PTR>(
        FindExecutableW(wide_file, folder[0] ? wide_folder : nullptr, found));
    if (code == SE_ERR_NOASSOC) {
        format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_NO_ASSOCIATION),
                    command);
        show_box(state.main_window, state.msg_buffer, CAPTION, MB_ICONHAND);
        return 0;
    }
    if (code > 32) {
        WCHAR wide_command[COMMAND_CHARS + 1];
        WCHAR wide_params[COMMAND_CHARS + 1];
        sys_widen(command, wide_command, COMMAND_CHARS + 1);
        sys_widen(params, wide_params, COMMAND_CHARS + 1);
        code = reinterpret_cast<INT_PTR>(ShellExecuteW(state.main_window, launch_verb(),
                                                       wide_command,
                                                       params[0] ? wide_params : nullptr,
                                                       nullptr, SW_SHOWNORMAL));
        if (code > 32) return code;
    }
    show_launch_error(code, command);
    return 0;
}

LPCWSTR launch_verb() { return (stub_config.flags & SFX_INSTALL_VERB) ? L"Install" : nullptr; }
