// Messages of the Meter control (the progress bar under the main dialog's buttons).
#pragma once
#include "platform/win.h"

enum : UINT {
    METER_SETRANGE = 0x0400,
    METER_GETRANGE = 0x0401,
    METER_SETPOS = 0x0402,
    METER_GETPOS = 0x0403,
};

// The Meter window class, registered once at start-up before the main dialog is made.
void register_meter_class(HINSTANCE);
