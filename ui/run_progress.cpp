// The run as the main dialog shows it: the meter's position and the status line. The engine
// calls these through engine/run_hooks.h.
#include "core/config_block.h"
#include "core/format.h"
#include "core/run_state.h"
#include "engine/names.h"
#include "engine/run_hooks.h"
#include "resources/dialog_controls.h"
#include "resources/resources.h"
#include "ui/meter.h"

// bytes_done's share of total_bytes in per cent. Both are 64 bits wide; they are scaled down
// together until the total takes 25 bits, so that the share is worked out in 32-bit arithmetic
// (the i386 stub carries no 64-bit division) and fits the meter's 16-bit position. A total of
// 0 (no size known) gives 0, an output beyond the total (a size that lied) a full bar.
static DWORD meter_percentage() {
    uint64_t total = state.total_bytes, done = state.bytes_done;
    if (total == 0) return 0;
    if (done > total) done = total;
    while (total >> 25) total >>= 1, done >>= 1;
    return (DWORD)done * 100 / (DWORD)total;
}

void show_meter_position() {
    if (state.meter_visible)
        SendDlgItemMessageW(state.main_window, METER_CONTROL, METER_SETPOS,
                            (WPARAM)meter_percentage(), 0);
    // Without the dialog (a silent run) there is nothing to repaint: a null window would make
    // InvalidateRect repaint every window of the desktop.
    if (!state.main_window) return;
    InvalidateRect(GetDlgItem(state.main_window, METER_CONTROL), nullptr, FALSE);
    UpdateWindow(state.main_window);
}

void show_unzipping() {
    format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_UNZIPPING),
                file_name_part(state.entry_path));
    if (!state.meter_visible && state.main_window) {
        sys_set_item_text(state.main_window, STATUS_LINE, state.msg_buffer);
        InvalidateRect(GetDlgItem(state.main_window, STATUS_LINE), nullptr, FALSE);
    }
}
