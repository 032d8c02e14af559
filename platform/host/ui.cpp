// Message boxes answered by a pluggable handler, and recorders for the window calls.
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include "platform/host/host_internal.h"
#include "platform/host_ui.h"

namespace {

// This id tags the SetDlgItemTextA records in dialog_log.
const UINT WM_SETTEXT_ID = 0x000C;

std::vector<HostMessageBox> message_log;
HostMessageHandler message_handler;
std::vector<HostDialogCall> dialog_log;
std::deque<MSG> queued;
std::vector<MSG> dispatched;
std::map<std::pair<HWND, int>, HWND> items;
std::map<HWND, HWND> parents;
// host_reset_ui does not reset this counter, so handles stay distinct across resets.
uintptr_t next_item = 0x20000;
HCURSOR current_cursor = nullptr;
std::function<void()> idle_observer;
size_t peek_calls = 0;
size_t desktop_repaints = 0;  // InvalidateRect calls for a null window
// When empty, GetTickCount reads the steady clock.
HostTickSource tick_source;

const char* buttons_of(UINT type) {
    // Only the low four bits choose the buttons; MB_OK and any unknown value print as "OK".
    switch (type & 0xF) {
    case MB_OKCANCEL: return "OK/Cancel";
    case MB_ABORTRETRYIGNORE: return "Abort/Retry/Ignore";
    case MB_YESNOCANCEL: return "Yes/No/Cancel";
    case MB_YESNO: return "Yes/No";
    default: return "OK";
    }
}

}  // namespace

int host_default_answer(const HostMessageBox& box) {
    std::fprintf(stderr, "[%s] %s (%s)\n", box.caption.c_str(), box.text.c_str(),
                 buttons_of(box.type));
    switch (box.type & 0xF) {
    case MB_YESNO:
    case MB_YESNOCANCEL: return IDYES;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
    }
}

void host_set_message_handler(HostMessageHandler handler) {
    // An empty handler restores host_default_answer.
    message_handler = handler ? std::move(handler) : HostMessageHandler(host_default_answer);
}

const std::vector<HostMessageBox>& host_message_log() { return message_log; }
const std::vector<HostDialogCall>& host_dialog_log() { return dialog_log; }
const std::vector<MSG>& host_dispatched_messages() { return dispatched; }

void host_queue_message(const MSG& msg) { queued.push_back(msg); }

void host_set_parent(HWND window, HWND parent) { parents[window] = parent; }

size_t host_peek_calls() { return peek_calls; }

void host_set_tick_source(HostTickSource source) { tick_source = std::move(source); }

DWORD GetTickCount() {
    if (tick_source) return tick_source();
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Milliseconds of the steady clock are truncated to 32 bits, so the value wraps as a DWORD.
    return (DWORD)std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

void host_reset_ui() {
    message_log.clear();
    message_handler = host_default_answer;
    dialog_log.clear();
    queued.clear();
    dispatched.clear();
    items.clear();
    parents.clear();
    current_cursor = nullptr;
    idle_observer = nullptr;
    peek_calls = 0;
    desktop_repaints = 0;
    tick_source = nullptr;
}

void host_set_idle_observer(std::function<void()> observer) { idle_observer = std::move(observer); }

// This calls the resets of the four host parts in turn: windows, files, memory and environment.
void host_reset_platform() {
    host_reset_ui();
    host_reset_files();
    host_reset_memory();
    host_reset_environment();
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // A null text becomes empty and a null caption becomes "Error". The box is logged before the
    // handler answers it.
    HostMessageBox box{owner, text ? text : "", caption ? caption : "Error", type};
    message_log.push_back(box);
    // The handler starts empty until it is set or reset, so the first box falls back to the
    // default answer.
    if (!message_handler) message_handler = host_default_answer;
    return message_handler(box);
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = current_cursor;
    current_cursor = cursor;
    return previous;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
    dialog_log.push_back(HostDialogCall{id, message, wparam, std::string(), lparam});
    return 0;
}

// One fake handle per control; the control's parent is its dialog unless a test says otherwise.
HWND GetDlgItem(HWND dialog, int id) {
    // A dialog and id pair keeps the handle it got first. New handles step by 0x10 from 0x20010,
    // and emplace leaves alone any parent already set through host_set_parent.
    if (!dialog) return nullptr;  // as Windows: no dialog, no control
    auto key = std::make_pair(dialog, id);
    auto it = items.find(key);
    if (it != items.end()) return it->second;
    next_item += 0x10;
    HWND item = (HWND)next_item;
    items[key] = item;
    parents.emplace(item, dialog);
    return item;
}

// Windows repaints every window of the desktop for a null window: counted for tests.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    if (!window) ++desktop_repaints;
    return TRUE;
}

size_t host_desktop_repaints() { return desktop_repaints; }
BOOL UpdateWindow(HWND window) { return TRUE; }

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    dialog_log.push_back(HostDialogCall{id, WM_SETTEXT_ID, 0, text ? text : "", 0});
    return TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
    ++peek_calls;
    // The window and message-range filters are ignored. An empty queue calls the idle observer,
    // and without PM_REMOVE the same message is returned again on the next call.
    if (queued.empty()) {
        if (idle_observer) idle_observer();
        return FALSE;
    }
    *msg = queued.front();
    if (remove & PM_REMOVE) queued.pop_front();
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
    dispatched.push_back(*msg);
    return 0;
}

HWND GetParent(HWND window) {
    // A window that is neither recorded nor made by GetDlgItem has no parent.
    auto it = parents.find(window);
    return it == parents.end() ? nullptr : it->second;
}
