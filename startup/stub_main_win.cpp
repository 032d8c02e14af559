// The process entry and the start-up sequence of the Windows stub.
#include "core/abort.h"
#include "core/log.h"
#include "core/run_state.h"
#include "launch/installer.h"
#include "resources/language.h"
#include "resources/resources.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "ui/installer_run.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"
#include "ui/silent_run.h"

// A self-extractor usually runs from a downloads folder full of other people's files, and
// Windows would look for a DLL in the program's own folder and in the current directory before
// the system folder. Before any library is loaded at run time, the search is cut down to the
// system folder: SetDefaultDllDirectories where the system has it (Windows 8, or 7 and Vista
// with their update), else SetDllDirectoryW(L""), which at least takes the current directory
// out. Both are looked up by name, so that older systems still load the stub.
enum : DWORD { SEARCH_SYSTEM32_ONLY = 0x00000800 };  // LOAD_LIBRARY_SEARCH_SYSTEM32

static void restrict_dll_search() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    typedef BOOL(WINAPI * SetDefaultDirs)(DWORD);
    typedef BOOL(WINAPI * SetDirectory)(LPCWSTR);
    FARPROC set_default = GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (set_default &&
        reinterpret_cast<SetDefaultDirs>(reinterpret_cast<void*>(set_default))(SEARCH_SYSTEM32_ONLY))
        return;
    FARPROC set_directory = GetProcAddress(kernel, "SetDllDirectoryW");
    if (set_directory) reinterpret_cast<SetDirectory>(reinterpret_cast<void*>(set_directory))(L"");
}

// The command line as UTF-8, in a block that lives as long as the process. Read wide, a
// character that the ANSI code page lacks (a folder's name, a look-alike quote) stays itself.
static char* command_line() {
    static char none[1];
    LPCWSTR wide = GetCommandLineW();
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    char* line = size > 0 ? static_cast<char*>(LocalAlloc(LMEM_FIXED, (SIZE_T)size)) : nullptr;
    if (!line) return none;
    sys_narrow(wide, line, size);
    return line;
}

extern "C" void stub_entry() {
    restrict_dll_search();
    char* arguments = split_program_name(command_line());
    ExitProcess(static_cast<UINT>(stub_main(GetModuleHandleW(nullptr), arguments)));
}

// Everything after the start-up that cannot fail: the checks, -info, the start-up message, the
// command line's AUTO and then the dialog or a silent run. Returns the exit code; a failure
// unwinds to stub_main's guard instead.
static DWORD run_stub(char* arguments, int switches) {
    init_extractor();

    if (!verify_entry_point()) {
        show_box(state.main_window, resource_entry(MSG_DAMAGED), CAPTION, MB_ICONERROR);
        return EXIT_FAILED;
    }
    if (has_info_request(arguments) || (switches & SWITCH_HELP)) {
        show_box(nullptr, (switches & SWITCH_HELP) ? resource_entry(MSG_SWITCHES) : state.info_text,
                 CAPTION, MB_OK);
        return EXIT_DONE;
    }

    state.browse_available = 0;
    DWORD version = GetVersion();
    BYTE major = static_cast<BYTE>(version & 0xFF);
    if (version & 0x80000000u) {
        if (major < 4) {
            show_box(nullptr, resource_entry(MSG_NEEDS_WIN32), CAPTION, MB_OK);
            return EXIT_FAILED;
        }
        state.browse_available = 1;
    } else if (major >= 4) {
        state.browse_available = 1;
    }

    if (stub_config.completion_marker == 0) {
        show_box(state.main_window, resource_entry(MSG_INCOMPLETE), CAPTION, MB_ICONERROR);
        return EXIT_FAILED;
    }

    state.overwrite_all = (stub_config.flags & SFX_OVERWRITE_DEFAULT) ? 1 : 0;
    state.encrypted = (stub_config.flags & SFX_PASSWORD) ? 1 : 0;

    register_meter_class(state.instance);

    if (state.startup_message) {
        DWORD flags = stub_config.flags;
        LPCSTR caption =
            ((flags & SFX_CUSTOM_TITLE) && state.title_text[0]) ? state.title_text : CAPTION;
        UINT buttons = MB_OK;
        if (flags & SFX_PROMPT_ASKS) buttons = (flags & SFX_PROMPT_OKCANCEL) ? MB_OKCANCEL : MB_YESNO;
        int answer = show_box(nullptr, state.startup_message, caption, buttons | MB_TASKMODAL);
        // A silent caller asked for the run: the question counts as answered Yes or OK.
        if (!state.silent && (answer == IDNO || answer == IDCANCEL)) return EXIT_CANCELLED;
        LocalFree(state.startup_message);
        state.startup_message = nullptr;
    }

    if (stub_config.flags & SFX_AUTO) state.auto_mode = 1;
    if (!parse_auto_option(arguments)) {
        show_box(nullptr, resource_entry(MSG_AUTO_FOLDER_TOO_LONG), CAPTION, MB_ICONERROR);
        return EXIT_FAILED;
    }
    if (state.silent) {
        // Without a window there is no dialog to wait for an Unzip: silent means unattended.
        state.auto_mode = 1;
        if (!installer_mode()) {
            int code = run_silently();
            // With silent parameters the command runs from the folder, is waited for, and its
            // exit code is the run's.
            if (code != EXIT_DONE || !state.silent_command) return code;
            DWORD command_code = EXIT_FAILED;
            run_and_wait(state.post_command, state.post_params, state.target_folder,
                         &command_code);
            return command_code;
        }
        if (!make_fresh_folder()) return EXIT_FAILED;
        // The same steps as after the dialog's run: the command and its code after a complete
        // extraction, else only the removal of the folder.
        int code = run_silently();
        if (code == EXIT_DONE) return finish_installer(0);
        finish_installer(GUARD_FAILED);
        return code;
    }

    // The template lies in the language's block, on a 4-byte boundary. A dialog that could not
    // be made ran nothing: that is no success.
    INT_PTR shown = DialogBoxIndirectParamW(
        state.instance, reinterpret_cast<LPCDLGTEMPLATEW>(resource_entry(MAIN_DIALOG_ENTRY)),
        nullptr, main_dialog_proc, 0);
    return shown == -1 ? EXIT_FAILED : state.exit_code;
}

int stub_main(HINSTANCE instance, char* arguments) {
    state.wait_cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
    state.arrow_cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));

    // The program's own path (cut off, a path too long for own_path opens nothing); relative
    // names (the post-extraction command, a relative AUTO folder) start from its folder.
    WCHAR own[PATH_CHARS + 1];
    DWORD own_length = GetModuleFileNameW(instance, own, PATH_CHARS + 1);
    if (own_length > PATH_CHARS) own[0] = 0, own_length = 0;
    sys_narrow(own, state.own_path, PATH_TEXT);
    for (DWORD i = own_length; i-- > 0;) {
        if (own[i] == '\\') {
            own[i] = 0;
            SetCurrentDirectoryW(own);
            break;
        }
    }

    state.instance = instance;
    // Known before anything can fail, so that no box shows and the log has every line.
    char log_path[PATH_TEXT];
    log_path[0] = 0;
    char language[LANGUAGE_TAG_SIZE];
    language[0] = 0;
    int switches = take_switches(arguments, log_path, language);
    state.silent = switches & SWITCH_SILENT;
    select_language(language);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    state.shell_library = sys_system_library(L"Shell32.dll", sizeof L"Shell32.dll");
    if (state.shell_library) {
        state.sh_browse_for_folder = GetProcAddress(state.shell_library, "SHBrowseForFolderW");
        state.sh_get_malloc = GetProcAddress(state.shell_library, "SHGetMalloc");
        state.sh_get_path_from_id_list =
            GetProcAddress(state.shell_library, "SHGetPathFromIDListW");
    }

    allocate_run_texts();
    own_name_from_disk(state.own_path);
    if (log_path[0]) log_open(log_path);

    // One guard for the whole run and one way out: whatever ends the run, a failure that
    // unwinds included, what it holds is released here.
    AbortGuard guard;
    guard_begin(&guard);
    if (GUARD_JUMP_SET(guard.context) == 0) state.exit_code = run_stub(arguments, switches);
    guard_end(&guard);
    if (guard.code != 0) state.exit_code = exit_code_for(guard.code);

    log_close(state.exit_code);
    release_run_state();
    if (state.shell_library) FreeLibrary(state.shell_library);
    return static_cast<int>(state.exit_code);
}
