// The main dialog's procedure and the Meter window class, as start-up needs them.
#pragma once
#include "platform/win.h"

INT_PTR CALLBACK main_dialog_proc(HWND, UINT, WPARAM, LPARAM);
void register_meter_class(HINSTANCE);
