// The main dialog: folder field, overwrite box, Unzip with its meter and status line, and the
// Help, About, Run Kestro and Browse buttons.
#include "core/abort.h"
#include "core/config_block.h"
#include "core/format.h"
#include "core/run_state.h"
#include "crypt/zipkeys.h"
#include "engine/names.h"
#include "engine/record_walker.h"
#include "launch/archiver.h"
#include "launch/launcher.h"
#include "resources/dialog_controls.h"
#include "resources/resources.h"
#include "ui/installer_run.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"
#include "ui/target_folder.h"

enum : UINT {
    METER_TIMER = 69,
    METER_TIMER_PERIOD = 500,
    HELP_BUFFER_SIZE = PATH_TEXT + 512,  // string 38's words and the program's name
};
static_assert(HELP_BUFFER_SIZE <= SHOWN_TEXT_UNITS, "the help text in one box");
enum : int {
    LONG_NAME = 24,         // longer base names are not spelled out in the introduction
    SHORT_COMMAND = 10,     // longer post-extraction commands go under the check box
    BIG_ARCHIVE = 0x80000,  // from here on the meter is shown from the first byte
};

static void centre_on_screen(HWND dialog) {
    RECT frame;
    GetWindowRect(dialog, &frame);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int x = (screen_width - (frame.right - frame.left)) / 2;
    int y = (screen_height - (frame.bottom - frame.top)) / 2;
    SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

static void show_item(HWND dialog, int id, int how) { ShowWindow(GetDlgItem(dialog, id), how); }

static void enable_unzip(HWND dialog, BOOL enable) {
    EnableWindow(GetDlgItem(dialog, UNZIP_BUTTON), enable);
}

static void initialise(HWND dialog) {
    centre_on_screen(dialog);

    if (!(state.browse_available && state.sh_browse_for_folder && state.sh_get_malloc &&
          state.sh_get_path_from_id_list))
        DestroyWindow(GetDlgItem(dialog, BROWSE_BUTTON));
    SendDlgItemMessageW(dialog, OVERWRITE_BOX, BM_SETCHECK, state.overwrite_all, 0);
    show_item(dialog, METER_CONTROL, SW_HIDE);
    state.busy = 0;

    const char* base_name = file_name_part(state.own_path);
    format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_INTRODUCTION),
                text_units(base_name, text_length(base_name)) > LONG_NAME
                    ? resource_entry(MSG_THIS_FILE)
                    : base_name);
    sys_set_item_text(dialog, INTRODUCTION, state.msg_buffer);

    format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_MAIN_CAPTION), base_name);
    sys_set_window_text(dialog, state.msg_buffer);
    if (stub_config.flags & SFX_TITLE_AS_CAPTION)
        sys_set_window_text(dialog,
                            state.title_text[0] ? state.title_text : resource_entry(MSG_SETUP));

    if (installer_mode()) {
        // The folder is made fresh at Unzip and the command always runs: nothing to choose.
        static const int choices[] = {FOLDER_LABEL, FOLDER_FIELD, BROWSE_BUTTON, OVERWRITE_BOX,
                                      POST_COMMAND_BOX, POST_COMMAND_TEXT};
        for (int id : choices) show_item(dialog, id, SW_HIDE);
        state.target_folder[0] = 0;
        state.exit_code = EXIT_CANCELLED;  // unless an Unzip comes
    } else {
        SendDlgItemMessageW(dialog, FOLDER_FIELD, EM_LIMITTEXT, PATH_CHARS, 0);
        settle_target_folder();
        sys_set_item_text(dialog, FOLDER_FIELD, state.target_folder);
    }

    state.main_window = dialog;

    if (state.post_command[0] && !installer_mode()) {
        SendDlgItemMessageW(dialog, POST_COMMAND_BOX, BM_SETCHECK, BST_CHECKED, 0);
        if (text_units(state.post_command, text_length(state.post_command)) <= SHORT_COMMAND) {
            // In a right-to-left text the command keeps its own direction between isolation
            // marks (U+2068, U+2069), as every name placed into a translated text does.
            format_text(state.msg_buffer, MSG_BUFFER_SIZE,
                        state.right_to_left ? "%s\xE2\x81\xA8%s\xE2\x81\xA9" : "%s%s",
                        resource_entry(MSG_WHEN_DONE_OPEN), state.post_command);
            sys_set_item_text(dialog, POST_COMMAND_BOX, state.msg_buffer);
        } else {
            sys_set_item_text(dialog, POST_COMMAND_BOX, resource_entry(MSG_WHEN_DONE_OPEN));
            sys_set_item_text(dialog, POST_COMMAND_TEXT, state.post_command);
        }
    } else {
        show_item(dialog, POST_COMMAND_BOX, SW_HIDE);
    }

    sys_set_item_text(dialog, STATUS_LINE, "");
    if (state.auto_mode) PostMessageW(dialog, WM_COMMAND, UNZIP_BUTTON, 0);
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
}

// Shows the meter in place of the status line.
static void show_meter(HWND dialog) {
    show_item(dialog, STATUS_LINE, SW_HIDE);
    show_item(dialog, METER_CONTROL, SW_SHOW);
    state.meter_visible = 1;
}

static void after_success(HWND dialog) {
    format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_UNZIPPED_OK),
                state.files_done);
    sys_set_item_text(dialog, STATUS_LINE, state.msg_buffer);
    if (installer_mode()) {
        // Closing now would leave the command running on files that are about to go.
        EnableWindow(GetDlgItem(dialog, CLOSE_BUTTON), FALSE);
        state.exit_code = finish_installer(0);
        EndDialog(dialog, 1);
        return;
    }
    if (!state.auto_mode) show_box(state.main_window, state.msg_buffer, CAPTION, MB_OK);

    if (IsDlgButtonChecked(dialog, POST_COMMAND_BOX) == BST_CHECKED) {
        // A relative command is found in the folder the files went to.
        if (!state.target_folder[0] || change_to_folder(state.target_folder) != 0) {
            show_box(state.main_window, resource_entry(MSG_FOLDER_CHANGE_FAILED), CAPTION, MB_OK);
        } else {
            if (state.post_command[0])
                launch_command(state.post_command, state.post_params, LAUNCH_SHELL);
            EndDialog(dialog, 1);
        }
    }
    if (state.auto_mode) PostMessageW(dialog, WM_COMMAND, CLOSE_BUTTON, 0);
}

static void unzip(HWND dialog) {
    // From the first Unzip on, Enter means Close.
    SendMessageW(dialog, DM_SETDEFID, CLOSE_BUTTON, 0);
    SendDlgItemMessageW(dialog, UNZIP_BUTTON, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageW(dialog, CLOSE_BUTTON, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    enable_unzip(dialog, FALSE);

    state.overwrite_all = IsDlgButtonChecked(dialog, OVERWRITE_BOX) == BST_CHECKED;
    bool installer = installer_mode();
    if (!installer) sys_get_item_text(dialog, FOLDER_FIELD, state.target_folder, PATH_CHARS);
    if (!installer && !state.target_folder[0]) {
        show_box(dialog, resource_entry(MSG_NO_FOLDER), CAPTION, MB_ICONHAND);
    } else {
        sys_set_item_text(dialog, STATUS_LINE, "");
        if (!ask_password(dialog)) {
            // A run the user called off before it began.
            state.exit_code = EXIT_CANCELLED;
            enable_unzip(dialog, TRUE);
            return;
        }
        // Made only now, so that a cancelled password leaves no folder behind.
        if (installer && !make_fresh_folder()) {
            state.exit_code = EXIT_FAILED;
            EndDialog(dialog, 1);
            return;
        }

        // Small archives finish before the meter is worth showing: the timer decides later.
        HWND meter = GetDlgItem(dialog, METER_CONTROL);
        state.meter_visible = 0;
        SendMessageW(meter, METER_SETPOS, 0, 0);
        SendMessageW(meter, METER_SETRANGE, 100, 0);
        state.meter_timer = 0;
        if (static_cast<LONG>(stub_config.end_record_offset) < BIG_ARCHIVE &&
            !(stub_config.flags & SFX_SPANNED))
            state.meter_timer = SetTimer(dialog, METER_TIMER, METER_TIMER_PERIOD, nullptr);
        if (!state.meter_timer) show_meter(dialog);

        state.bytes_done = 0;
        state.bytes_at_last_meter = 0;
        state.files_done = 0;
        int result = run_extraction();
        state.exit_code = exit_code_for(result);

        if (state.meter_timer) KillTimer(dialog, METER_TIMER);
        state.meter_timer = 0;
        SendMessageW(meter, METER_SETPOS, 100, 0);
        InvalidateRect(state.main_window, nullptr, FALSE);
        UpdateWindow(state.main_window);
        if (state.meter_visible) {
            ShowWindow(meter, SW_HIDE);
            show_item(dialog, STATUS_LINE, SW_SHOW);
        }
        InvalidateRect(state.main_window, nullptr, FALSE);
        UpdateWindow(state.main_window);
        sys_set_item_text(dialog, STATUS_LINE, "");

        if (result != 0) {
            // The failure has shown its own message already.
            sys_set_item_text(dialog, STATUS_LINE, resource_entry(MSG_UNZIP_ABORTED));
            if (installer_mode()) state.exit_code = finish_installer(result);
            EndDialog(dialog, 1);
        } else {
            after_success(dialog);
        }
    }
    enable_unzip(dialog, TRUE);
}

// The meter comes up only when the run is still in its first third at the first tick.
static void meter_tick(HWND dialog, WPARAM timer) {
    if (timer != METER_TIMER) return;
    // A question owned by the dialog is open: decide after it has been answered.
    if (GetLastActivePopup(dialog) != dialog) return;
    if (state.meter_timer) KillTimer(dialog, METER_TIMER);
    state.meter_timer = 0;
    if (state.busy && state.bytes_done * 3 < state.total_bytes) {
        show_meter(dialog);
        InvalidateRect(GetDlgItem(dialog, METER_CONTROL), nullptr, FALSE);
    }
}

static void show_help() {
    char text[HELP_BUFFER_SIZE];
    format_text(text, HELP_BUFFER_SIZE, resource_entry(MSG_HELP), file_name_part(state.own_path));
    show_box(state.main_window, text, CAPTION, MB_OK);
}

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        initialise(dialog);
        return TRUE;
    case WM_TIMER:
        meter_tick(dialog, wparam);
        return TRUE;
    case WM_COMMAND:
        // The whole wParam: only a click (notification 0) acts.
        switch (wparam) {
        case UNZIP_BUTTON:
            unzip(dialog);
            return TRUE;
        case CLOSE_BUTTON:
            EndDialog(dialog, 1);
            return TRUE;
        case HELP_BUTTON:
            show_help();
            return TRUE;
        case ABOUT_BUTTON:
            show_box(dialog, resource_entry(MSG_ABOUT), CAPTION, MB_OK);
            return TRUE;
        case RUN_KESTRO_BUTTON:
            if (launch_archiver()) EndDialog(dialog, 1);
            return TRUE;
        case BROWSE_BUTTON:
            browse_for_folder(dialog);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}
