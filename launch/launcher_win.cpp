// Changing to the target folder and starting programs or documents.
#include "core/abort.h"
#include "core/config_block.h"
#include "core/run_state.h"
#include "launch/launcher.h"
#include "resources/resources.h"

int change_to_folder(char* path) {
    // C:\ keeps its backslash; C:\DATA\ is entered as C:\DATA.
    int length = lstrlenA(path);
    bool cut = length > 3 && path[length - 1] == '\\';
    if (cut) path[length - 1] = 0;
    BOOL changed = SetCurrentDirectoryA(path);
    if (cut) path[length - 1] = '\\';
    return changed == TRUE ? 0 : 1;
}

INT_PTR launch_command(LPCSTR command, LPCSTR params, LaunchMode mode, INT_PTR* shell_result) {
    char line[COMMAND_LINE_SIZE];
    build_command_line(line, sizeof line, command, params);
    if (mode == LAUNCH_DIRECT) return WinExec(line, SW_SHOWNORMAL);

    // Ask first whether the shell knows a program for the file, so that a missing association
    // gets its own message.
    char folder[PATH_TEXT];
    LPCSTR file = split_command(command, folder, sizeof folder);
    char found[MAX_PATH];
    INT_PTR code = reinterpret_cast<INT_PTR>(
        FindExecutableA(file, folder[0] ? folder : nullptr, found));
    if (code == SE_ERR_NOASSOC) {
        wsprintfA(state.msg_buffer, resource_entry(MSG_NO_ASSOCIATION), command);
        MessageBoxA(state.main_window, state.msg_buffer, CAPTION, MB_ICONHAND);
        return 0;
    }
    if (code <= 32) {
        wsprintfA(state.msg_buffer, resource_entry(MSG_ERROR_RUNNING), static_cast<int>(code),
                  command);
        MessageBoxA(state.main_window, state.msg_buffer, CAPTION, MB_OK);
        return 0;
    }

    LPCSTR verb = (stub_config.flags & SFX_INSTALL_VERB) ? "Install" : nullptr;
    code = reinterpret_cast<INT_PTR>(ShellExecuteA(state.main_window, verb, command,
                                                   params[0] ? params : nullptr, nullptr,
                                                   SW_SHOWNORMAL));
    if (shell_result) *shell_result = code;
    if (code > 32) return code;
    wsprintfA(state.msg_buffer, resource_entry(MSG_ERROR_RUNNING), static_cast<int>(code),
              command);
    MessageBoxA(state.main_window, state.msg_buffer, CAPTION, MB_OK);
    return 0;
}
