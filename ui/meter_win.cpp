// The Meter window class: a control that keeps a range and a position in its two window
// words. (Its drawing is still the system default.)
#include "ui/main_dialog.h"
#include "ui/meter.h"

enum : int { RANGE_WORD = 0, POSITION_WORD = 2, METER_WORDS = 4 };

static LRESULT CALLBACK meter_proc(HWND meter, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case METER_SETRANGE:
    case METER_SETPOS:
        SetWindowWord(meter, message == METER_SETRANGE ? RANGE_WORD : POSITION_WORD,
                      static_cast<WORD>(wparam));
        // Redrawn before the sender's SendMessage returns.
        InvalidateRect(meter, nullptr, FALSE);
        UpdateWindow(meter);
        return 0;
    case METER_GETRANGE:
        return static_cast<WORD>(GetWindowWord(meter, RANGE_WORD));
    case METER_GETPOS:
        return static_cast<WORD>(GetWindowWord(meter, POSITION_WORD));
    case WM_CREATE:
        SendMessageA(meter, METER_SETRANGE, 100, 0);
        SendMessageA(meter, METER_SETPOS, 50, 0);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    }
    return DefWindowProcA(meter, message, wparam, lparam);
}

void register_meter_class(HINSTANCE instance) {
    WNDCLASSA meter_class;
    fill_bytes(&meter_class, 0, sizeof meter_class);
    meter_class.style = CS_HREDRAW | CS_VREDRAW;
    meter_class.lpfnWndProc = meter_proc;
    meter_class.cbWndExtra = METER_WORDS;
    meter_class.hInstance = instance;
    meter_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    meter_class.lpszClassName = "Meter";
    RegisterClassA(&meter_class);
}
