// The password prompt shown before a run of an archive that needs one.
#include "core/abort.h"
#include "core/run_state.h"
#include "crypt/zipkeys.h"
#include "resources/dialog_controls.h"
#include "resources/resources.h"
#include "resource_area.h"

enum : int { PASSWORD_CHARS = 254 };

INT_PTR CALLBACK password_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SETFONT: {
        // DBCS characters can then be typed into the field.
        HWND field = GetDlgItem(dialog, PASSWORD_FIELD);
        if (state.dbcs_font && field)
            SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(state.dbcs_font), TRUE);
        return FALSE;
    }
    case WM_INITDIALOG: {
        if (state.dbcs_font)
            SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(state.dbcs_font), TRUE);
        RECT frame;
        GetWindowRect(dialog, &frame);
        int x = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
        int y = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
        SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_COMMAND:
        if (wparam == PASSWORD_OK) {
            char typed[utf8_room(PASSWORD_CHARS)];
            sys_get_item_text(dialog, PASSWORD_FIELD, typed, PASSWORD_CHARS);
            size_t length = text_length(typed);
            if (length == 0) return TRUE;
            if (state.password) {
                HGLOBAL old = GlobalHandle(state.password);
                GlobalUnlock(old);
                GlobalFree(old);
            }
            state.password = static_cast<char*>(
                GlobalLock(GlobalAlloc(GMEM_ZEROINIT, length + 1)));
            if (state.password) {
                copy_text(state.password, typed, length + 1);
                EndDialog(dialog, 1);
            }
            return TRUE;
        }
        if (wparam == PASSWORD_CANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

bool ask_password(HWND owner) {
    if (!state.encrypted) return true;
    BYTE* work = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, PASSWORD_TEMPLATE_BUFFER));
    if (!work) fatal_message(NO_MEMORY_FOR_RESOURCES);

    // The template is decoded anew for every prompt; nothing else uses the inflater now.
    decode_resource_stream(SECOND_STREAM_OFFSET, SECOND_STREAM_LENGTH, work,
                           PASSWORD_TEMPLATE_BUFFER);

    INT_PTR result = 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PASSWORD_TEMPLATE_BUFFER);
    void* dialog_template = block ? GlobalLock(block) : nullptr;
    if (dialog_template) {
        copy_bytes(dialog_template, work, PASSWORD_TEMPLATE_BUFFER);
        result = DialogBoxIndirectParamW(state.instance,
                                         static_cast<LPCDLGTEMPLATEW>(dialog_template), owner,
                                         password_dialog_proc, 0);
        GlobalUnlock(block);
    }
    if (block) GlobalFree(block);

    state.out_ptr = nullptr;
    LocalFree(work);
    // -1 (the dialog could not be made) goes on like OK; the run then asks for nothing.
    return (result & 0xFF) != 0;
}
