// The password prompt shown before a run of an archive that needs one.
#include "core/abort.h"
#include "core/run_state.h"
#include "crypt/zipkeys.h"
#include "resources/dialog_controls.h"
#include "resources/resources.h"

enum : int { PASSWORD_CHARS = 254 };

INT_PTR CALLBACK password_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        RECT frame;
        GetWindowRect(dialog, &frame);
        int x = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
        int y = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
        SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_COMMAND:
        if (wparam == PASSWORD_OK) {
            // The password in UTF-8 and in the ANSI code page (a double-byte one takes at
            // most two bytes a character), one after the other.
            WCHAR wide[PASSWORD_CHARS + 1];
            char forms[utf8_room(PASSWORD_CHARS) + 2 * PASSWORD_CHARS + 1];
            GetDlgItemTextW(dialog, PASSWORD_FIELD, wide, PASSWORD_CHARS + 1);
            int length = sys_narrow(wide, forms, utf8_room(PASSWORD_CHARS));
            if (length == 0) return TRUE;
            char* ansi = forms + length + 1;
            int ansi_length = WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi,
                                                  2 * PASSWORD_CHARS + 1, nullptr, nullptr);
            if (ansi_length == 0) ansi[0] = 0;
            if (state.password) {
                HGLOBAL old = GlobalHandle(state.password);
                GlobalUnlock(old);
                GlobalFree(old);
            }
            size_t size = (size_t)length + 1 + (size_t)ansi_length;
            state.password = static_cast<char*>(GlobalLock(GlobalAlloc(GMEM_ZEROINIT, size)));
            state.password_ansi = nullptr;
            if (state.password) {
                copy_bytes(state.password, forms, size);
                // An ASCII password has one form only.
                if (ansi[0] && !same_bytes(forms, ansi, (size_t)length + 1))
                    state.password_ansi = state.password + length + 1;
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
    // The template lies in the language's block, on a 4-byte boundary.
    INT_PTR result = DialogBoxIndirectParamW(
        state.instance, reinterpret_cast<LPCDLGTEMPLATEW>(resource_entry(PASSWORD_DIALOG_ENTRY)),
        owner, password_dialog_proc, 0);
    // -1 (the dialog could not be made) goes on like OK; the run then asks for nothing.
    return (result & 0xFF) != 0;
}
