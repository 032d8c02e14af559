// Host-only hooks of the platform layer: who answers message boxes, which drives exist.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "platform/host_win32.h"

struct HostMessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

// Answers a box (returns IDOK, IDYES, ...). The default handler prints "[caption] text" and the
// buttons to stderr and answers IDOK (OK, OK/Cancel), IDYES (Yes/No, Yes/No/Cancel) or IDABORT
// (Abort/Retry/Ignore). An empty handler restores the default.
using HostMessageHandler = std::function<int(const HostMessageBox&)>;
void host_set_message_handler(HostMessageHandler handler);
int host_default_answer(const HostMessageBox& box);

// Every box shown since the last host_reset_platform(), in order.
const std::vector<HostMessageBox>& host_message_log();

// Drive letters that exist for GetDriveTypeA and GetVolumeInformationA; each maps to a host
// folder and a volume label. Paths that start with "X:" are looked up here.
void host_map_drive(char letter, const std::string& folder, const std::string& label,
                    UINT type = 3);

// Writes fail as on a full disk (ERROR_DISK_FULL) once bytes more have been written; a
// negative count lifts the limit. host_reset_platform() lifts it too.
void host_set_room_left(int64_t bytes);

// Makes up the volume of every folder inside folder (a host path): sys_volume_space reports
// these figures for it (available bytes, cluster size, FAT or not) until host_reset_platform().
void host_set_volume_space(const std::string& folder, uint64_t available, DWORD cluster,
                           bool fat = false);

// Records of status-line texts and dialog item messages, for tests. SetDlgItemTextA is logged
// with message WM_SETTEXT (0x000C) and its text; SendDlgItemMessageW with its wparam and lparam.
struct HostDialogCall {
    int id;
    UINT message;
    WPARAM wparam;
    std::string text;
    LPARAM lparam;
};
const std::vector<HostDialogCall>& host_dialog_log();

// Scripted window messages for PeekMessageW (tests of the busy pump), and the messages that
// went through DispatchMessageW, in order.
void host_queue_message(const MSG& msg);
const std::vector<MSG>& host_dispatched_messages();

// Called whenever the message queue is found empty: the extraction's busy pump looks after
// every portion written, so the tool shows its progress from here. Reset by
// host_reset_platform().
void host_set_idle_observer(std::function<void()> observer);

// How many times PeekMessageW has been called (each busy pump calls it at least once).
size_t host_peek_calls();
// InvalidateRect calls for a null window (on Windows: a repaint of the whole desktop).
size_t host_desktop_repaints();

// GetTickCount answers from this source; an empty one restores the real clock.
using HostTickSource = std::function<DWORD()>;
void host_set_tick_source(HostTickSource source);

// GetParent answers from this map. A control from GetDlgItem has its dialog as parent already.
void host_set_parent(HWND window, HWND parent);

// The nth GlobalAlloc or LocalAlloc from now (1 = the next one) returns none; 0 turns it off.
void host_fail_allocation(unsigned long nth);
// Blocks of GlobalAlloc and LocalAlloc not yet freed (leak checks).
size_t host_live_blocks();

// Clears logs, drive map, made-up volumes, queued messages, parents, the discard flag and the allocation
// failure; restores the default handler and the real clock; closes files left open.
void host_reset_platform();

// When set, files are neither created nor written and folders not made: _lcreat hands out a
// handle that swallows writes, CreateDirectoryA succeeds without doing anything. Used by
// `kestro-sfx test` to decode every entry without touching the disk.
void host_set_discard_output(bool discard);

// Serves the file at path until host_stop_serving() or host_reset_platform(): _lopen for
// reading of a path that names the same host file (path as host_path maps it now) opens
// nothing, and its handle reads these bytes in memory, or the file through the caller's open
// descriptor (each handle at its own position; the descriptor is never closed here). Both stay
// the caller's to keep alive. kestro-sfx hands the engine the file it has opened already, or
// a normalised copy of it, this way.
void host_serve_file(const char* path, const uint8_t* data, size_t size);
void host_serve_file(const char* path, int descriptor);
// Opens of those paths reach the files again (handles already open keep their bytes).
void host_stop_serving();

// Environment, Windows folder and code page as a test wants them; host_reset_platform() drops
// them. A variable set to nullptr is hidden, one set to "" is present but empty; others come
// from the process. Without a Windows folder GetWindowsDirectoryA fails. The code page is the
// one sys_text_from_ansi reads 8-bit text in (a Windows code page as iconv names it, "CP" and
// the number); 0, the default, keeps the bytes as they are.
void host_set_environment(const std::string& name, const char* value);
void host_set_windows_folder(const char* folder);
void host_set_code_page(UINT page);
