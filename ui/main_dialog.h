// The main dialog's procedure, as start-up needs it.
#pragma once
#include "platform/win.h"

INT_PTR CALLBACK main_dialog_proc(HWND, UINT, WPARAM, LPARAM);
