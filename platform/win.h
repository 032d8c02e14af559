// The one include for platform services. Windows builds take the system headers;
// the host build takes our own small subset (host_win32.h), implemented in platform/host/.
// Paths and shown texts cross into the system through platform/system.h.
#pragma once
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#else
#include "platform/host_win32.h"
#endif
#include "platform/bytes.h"
#include "platform/system.h"
