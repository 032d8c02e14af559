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

// bytes_done * 100 / total_size without a 64-bit division (none in the stub's runtime): the
// 64-bit product is divided bit by bit. Only the low 16 bits are sent, so the low 32 suffice.
// A total of 0 (no size recorded) gives 0 rather than a division by zero.
static DWORD meter_percentage() {
    DWORD total = stub_config.total_size;
    if (total == 0) return 0;
    uint64_t product = (uint64_t)state.bytes_done * 100u;
    uint64_t rest = 0;
    DWORD quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((product >> bit) & 1u);
        quotient <<= 1;
        if (rest >= total) {
            rest -= total;
            quotient |= 1;
        }
    }
    return quotient;
}

void show_meter_position() {
    if (state.meter_visible)
        SendDlgItemMessageW(state.main_window, METER_CONTROL, METER_SETPOS,
                            (WPARAM)(meter_percentage() & 0xFFFFu), 0);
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
