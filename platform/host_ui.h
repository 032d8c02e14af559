// Host-only hooks of the platform layer: who answers message boxes, which drives exist.
#pragma once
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

// Answers a box (returns IDOK, IDYES, ...). The default handler prints the box to stderr and
// answers IDOK, IDYES or IDCANCEL by the buttons it has.
using HostMessageHandler = std::function<int(const HostMessageBox&)>;
void host_set_message_handler(HostMessageHandler handler);

// Every box shown since the last host_reset_platform(), in order.
const std::vector<HostMessageBox>& host_message_log();

// Drive letters that exist for GetDriveTypeA and GetVolumeInformationA; each maps to a host
// folder and a volume label. Paths that start with "X:" are looked up here.
void host_map_drive(char letter, const std::string& folder, const std::string& label,
                    UINT type = 3);

// Records of status-line texts and dialog item messages, for tests.
struct HostDialogCall {
    int id;
    UINT message;
    WPARAM wparam;
    std::string text;
};
const std::vector<HostDialogCall>& host_dialog_log();

// Scripted window messages for PeekMessageA (tests of the busy pump).
void host_queue_message(const MSG& msg);

// Clears logs, drive map, queued messages; restores the default handler.
void host_reset_platform();

// When set, files are neither created nor written and folders not made: _lcreat hands out a
// handle that swallows writes, CreateDirectoryA succeeds without doing anything. Used by
// `kestro-sfx test` to decode every entry without touching the disk.
void host_set_discard_output(bool discard);
