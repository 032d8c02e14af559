// The Meter window class: a bar filled in proportion to a position within a range, with the
// progress text centred across it and inverted over the filled share.
#include "core/format.h"
#include "core/run_state.h"
#include "engine/names.h"
#include "resources/resources.h"
#include "ui/meter.h"
#include "ui/meter_layout.h"

enum : int { RANGE_WORD = 0, POSITION_WORD = 2, METER_WORDS = 4 };
// String 34 with the longest file name an entry can have.
enum : size_t { TEXT_SPACE = utf8_room(NAME_CHARS) + 64 };

enum : UINT { DPICHANGED_AFTERPARENT = 0x02E3 };  // WM_DPICHANGED_AFTERPARENT

// The DPI of the meter's monitor: GetDpiForWindow (Windows 10 1607 on) follows the window to
// another monitor; before it the display's is the only one.
static UINT window_dpi(HWND meter, HDC dc) {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    FARPROC for_window = user ? GetProcAddress(user, "GetDpiForWindow") : nullptr;
    typedef UINT(WINAPI * ForWindow)(HWND);
    UINT dpi = for_window ? reinterpret_cast<ForWindow>(reinterpret_cast<void*>(for_window))(meter)
                          : 0;
    return dpi ? dpi : (UINT)GetDeviceCaps(dc, LOGPIXELSY);
}

// The dialogs' scalable face at their size, for the meter's DPI: kept while the DPI stays,
// made again when it changes; none on failure.
static HFONT meter_font(HWND meter, HDC dc) {
    UINT dpi = window_dpi(meter, dc);
    if (state.meter_font && state.meter_font_dpi == dpi) return state.meter_font;
    if (state.meter_font) DeleteObject(state.meter_font);
    LOGFONTW font;
    fill_bytes(&font, 0, sizeof font);
    font.lfHeight = meter_font_height((int)dpi);
    font.lfCharSet = DEFAULT_CHARSET;
    copy_bytes(font.lfFaceName, L"MS Shell Dlg 2", sizeof L"MS Shell Dlg 2");
    state.meter_font = CreateFontIndirectW(&font);
    state.meter_font_dpi = dpi;
    return state.meter_font;
}

// Text colour and background colour change places.
static void swap_colours(HDC dc) { SetBkColor(dc, SetTextColor(dc, GetBkColor(dc))); }

static void paint_meter(HWND meter) {
    WORD range = static_cast<WORD>(SendMessageW(meter, METER_GETRANGE, 0, 0));
    WORD position = static_cast<WORD>(SendMessageW(meter, METER_GETPOS, 0, 0));

    // Built at every paint: the name changes with every file while the meter stands still.
    char text[TEXT_SPACE];
    format_text(text, TEXT_SPACE, resource_entry(MSG_UNZIPPING), file_name_part(state.entry_path));
    WCHAR wide[TEXT_SPACE];
    int length = sys_widen(text, wide, TEXT_SPACE);

    PAINTSTRUCT paint;
    HDC dc = BeginPaint(meter, &paint);
    HFONT font = meter_font(meter, dc);
    HGDIOBJ previous_font = font ? SelectObject(dc, font) : nullptr;

    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextAlign(dc, TA_CENTER | TA_TOP | TA_NOUPDATECP);
    swap_colours(dc);

    RECT client;
    GetClientRect(meter, &client);
    SIZE extent;
    if (GetTextExtentPoint32W(dc, L"X", 1, &extent)) {
        MeterLayout layout = meter_layout(client.right, client.bottom, range, position, extent.cy);
        // The same centred text twice, each clipped to its share: it reads as one string whose
        // colours invert where the bar ends. In a mirrored dialog the meter is mirrored too and
        // fills from the right; its text then reads from right to left.
        const RECT* shares[] = {&layout.filled, &layout.rest};
        UINT options = ETO_CLIPPED | ETO_OPAQUE | (state.right_to_left ? ETO_RTLREADING : 0);
        for (int i = 0; i < 2; ++i) {
            if (i) swap_colours(dc);
            ExtTextOutW(dc, layout.text_x, layout.text_y, options, shares[i], wide, (UINT)length,
                        nullptr);
        }
    }

    if (font) SelectObject(dc, previous_font);
    EndPaint(meter, &paint);
}

static LRESULT CALLBACK meter_proc(HWND meter, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case METER_SETRANGE:
    case METER_SETPOS:
        SetWindowWord(meter, message == METER_SETRANGE ? RANGE_WORD : POSITION_WORD,
                      meter_word(wparam));
        // Redrawn before the sender's SendMessage returns.
        InvalidateRect(meter, nullptr, FALSE);
        UpdateWindow(meter);
        return 0;
    case METER_GETRANGE:
        return static_cast<WORD>(GetWindowWord(meter, RANGE_WORD));
    case METER_GETPOS:
        return static_cast<WORD>(GetWindowWord(meter, POSITION_WORD));
    case WM_CREATE:
        SendMessageW(meter, METER_SETRANGE, METER_FIRST_RANGE, 0);
        SendMessageW(meter, METER_SETPOS, METER_FIRST_POSITION, 0);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_PAINT:
        paint_meter(meter);
        return 0;
    case DPICHANGED_AFTERPARENT:
        // Moved to a monitor of another scale: the next paint makes the font anew.
        InvalidateRect(meter, nullptr, FALSE);
        return 0;
    case WM_DESTROY:
        if (state.meter_font) DeleteObject(state.meter_font);
        state.meter_font = nullptr;
        return 0;
    }
    return DefWindowProcW(meter, message, wparam, lparam);
}

void register_meter_class(HINSTANCE instance) {
    WNDCLASSW meter_class;
    fill_bytes(&meter_class, 0, sizeof meter_class);
    meter_class.style = CS_HREDRAW | CS_VREDRAW;
    meter_class.lpfnWndProc = meter_proc;
    meter_class.cbWndExtra = METER_WORDS;
    meter_class.hInstance = instance;
    meter_class.hCursor = state.arrow_cursor;
    meter_class.lpszClassName = L"Meter";
    RegisterClassW(&meter_class);
}
