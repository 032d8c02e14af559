// What a run asks of the layer above the engine: the dialog's meter, status line, cursor and
// message pump. ui/ provides them (on the host, over the platform layer's window recorders), so
// the engine names no control and reads no dialog state of its own.
#pragma once
#include "platform/win.h"

// Moves the meter (while it is shown) to bytes_done's share of the archive's total size, and
// paints it (and whatever else of the dialog waits to be painted) now.
void show_meter_position();
// The status line names the entry being unzipped (while the meter is hidden: the meter names
// it itself).
void show_unzipping();
// Keeps the dialog alive between two writes of a run; a click or key on it asks to abort.
// True when the user confirmed the abort question.
bool busy_pump();
void set_cursor(HCURSOR cursor);
