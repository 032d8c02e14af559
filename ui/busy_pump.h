// Keeps the dialog alive between two writes of a run; a click or key on it asks to abort.
#pragma once
#include "platform/win.h"

bool busy_pump();  // true when the user confirmed the abort question
void set_cursor(HCURSOR cursor);
