#include "core/abort.h"
#include "core/run_state.h"
#include "engine/run_hooks.h"
#include "resources/resources.h"

namespace {

bool user_confirms_abort() {
    return show_box(state.main_window, resource_entry(MSG_ABORT_QUESTION), CAPTION,
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

}  // namespace

bool busy_pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        switch (message.message) {
        case WM_SETCURSOR:
        case WM_NCMOUSEMOVE:
        case WM_MOUSEMOVE:
            SetCursor(state.wait_cursor);
            break;
        case WM_CHAR:
            // Only a character with bit 31 set counts as a key press.
            if (((DWORD)message.lParam & 0x80000000u) == 0) break;
            [[fallthrough]];
        case WM_VKEYTOITEM:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Input for the dialog or one of its controls asks; input for any other window is lost.
            if (message.hwnd == state.main_window || GetParent(message.hwnd) == state.main_window)
                return user_confirms_abort();
            break;
        default:
            TranslateMessage(&message);
            DispatchMessageW(&message);
            break;
        }
    }
    return false;
}

void set_cursor(HCURSOR cursor) { SetCursor(cursor); }
