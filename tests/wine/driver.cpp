// Scenario driver for whole-program tests under Wine.
//
// Starts a Windows program, watches its top-level windows (dialogs and message boxes), writes
// one JSON object per line for everything it sees and does, and answers the windows as a
// scenario file says. Built as a 64-bit console program so that it runs natively under wine64
// while the program under test may be the 32-bit build running through the emulator.
//
//   kestro-wine-driver --out FILE --scenario FILE [--timeout SEC] [--settle MS]
//                      [--cmdline TEXT] [--env NAME=VALUE]... [--unset NAME]...
//                      [--poll-meter ID] -- PROGRAM [ARG...]
//
// --env and --unset change the environment the program starts with (the driver's own, with
// these changes; VALUE may be empty). --poll-meter asks control ID of every window that has one
// for its position (message 0x0403, no pointers, so it crosses processes) at every turn of the
// watch loop and writes a "meter" line whenever the position or the control's visibility changed.
//
// Scenario file: UTF-8 text, one directive per line, fields separated by TAB; "\t", "\n" and
// "\\" in a field stand for a tab, a newline and a backslash; lines starting with '#' are notes.
//   when  <cond> [<cond>...]       starts a step; it fires on the first window matching all conds
//         cond: caption=EXACT  caption~PART  text=EXACT  text~PART  class=NAME  id=N
//         (text matches when any child control's text does; id=N needs a control N)
//   do    click ID                 BM_CLICK posted to control ID
//   do    command ID               WM_COMMAND (BN_CLICKED) posted to the window
//   do    settext ID TEXT          WM_SETTEXT to control ID
//   do    check ID 0|1             BM_SETCHECK to control ID
//   do    lbutton ID               a left click (button down and up posted) on control ID, as
//                                  the mouse would deliver it; 0 for the window itself
//   do    close                    WM_CLOSE posted to the window
//   do    sleep MS                 pause before the next action
//   do    keystate VK 0|1          marks virtual key VK (decimal) up or down in the key state of
//                                  the window's thread, as GetKeyState reads it there
//   do    run COMMANDLINE          runs a helper program and waits for it (ok: exit code 0)
//   do    fit FACE POINTS          measures every visible button's and static's text in the font
//                                  the dialog manager makes of FACE at POINTS for the window's
//                                  DPI (GetTextExtentPoint32W; a static's wrapped lines with
//                                  DrawTextW) against the control's client rectangle, and writes
//                                  a "fit" line: the DPI, the font's dialog base units, the
//                                  window's rectangle and client size, and each control's need
//                                  and room (ok: every text fits)
//   do    shoot FLAGFILE           writes a "shoot" line with the window's screen rectangle, then
//                                  waits (30 s at most) until FLAGFILE exists: the harness takes
//                                  its picture of the screen meanwhile
// Steps fire in order, on an enabled window whose named controls exist (a clicked button must be
// enabled and visible). A window that a step acted on is not matched again until some window
// has appeared or disappeared since, or a second has passed, so that two boxes in a row are
// answered one each and a box that is still closing is not answered twice.
//
// Exit code: 0 the program ended by itself and every step fired; 1 it ended with steps left;
// 2 timeout (the program was terminated); 3 usage or start failure.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
  return w;
}

std::string json_str(const std::wstring& w) {
  std::string s = utf8(w), out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += (char)c;
        }
    }
  }
  return out + "\"";
}

std::string hwnd_str(HWND h) {
  char buf[32];
  snprintf(buf, sizeof buf, "\"0x%llx\"", (unsigned long long)(ULONG_PTR)h);
  return buf;
}

FILE* out_file = nullptr;
DWORD start_tick = 0;

void emit(const std::string& event, const std::string& fields) {
  std::string line = "{\"event\":\"" + event + "\",\"t\":" +
                     std::to_string(GetTickCount() - start_tick);
  if (!fields.empty()) line += "," + fields;
  line += "}\n";
  fputs(line.c_str(), out_file);
  fflush(out_file);
}

// Set when a window did not answer in time: further texts of that snapshot come from the
// window manager's copy (GetWindowTextW sends nothing to another process), so that a busy
// program costs one timeout per snapshot, not one per control.
bool target_slow = false;

// Text of a window of another process: WM_GETTEXT is marshalled across processes (an edit
// control keeps its text to itself); a hung target must not hang the driver.
std::wstring window_text(HWND h) {
  DWORD_PTR len = 0;
  if (target_slow ||
      !SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len)) {
    target_slow = true;
    wchar_t buf[1024];
    int n = GetWindowTextW(h, buf, 1024);
    return std::wstring(buf, n > 0 ? n : 0);
  }
  std::vector<wchar_t> buf(len + 2, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), SMTO_ABORTIFHUNG, 2000,
                           &got))
    return {};
  return std::wstring(buf.data(), wcsnlen(buf.data(), buf.size()));
}

std::wstring class_name(HWND h) {
  wchar_t buf[256];
  int n = GetClassNameW(h, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

struct Control {
  int id;
  std::wstring cls, text;
  bool visible, enabled;
  int checked;  // -1 when not a check box
};

struct Snapshot {
  std::wstring cls, caption;
  DWORD exstyle;
  bool enabled;
  HWND owner;
  std::vector<Control> controls;
};

BOOL CALLBACK collect_child(HWND h, LPARAM lp) {
  auto* v = reinterpret_cast<std::vector<HWND>*>(lp);
  v->push_back(h);
  return TRUE;
}

Snapshot snapshot(HWND h) {
  target_slow = false;
  Snapshot s;
  s.cls = class_name(h);
  s.caption = window_text(h);
  s.exstyle = (DWORD)GetWindowLongW(h, GWL_EXSTYLE);
  s.enabled = IsWindowEnabled(h) != FALSE;
  s.owner = GetWindow(h, GW_OWNER);
  std::vector<HWND> kids;
  EnumChildWindows(h, collect_child, (LPARAM)&kids);
  for (HWND k : kids) {
    Control c;
    c.id = GetDlgCtrlID(k);
    c.cls = class_name(k);
    c.text = window_text(k);
    c.visible = IsWindowVisible(k) != FALSE;
    c.enabled = IsWindowEnabled(k) != FALSE;
    c.checked = -1;
    if (_wcsicmp(c.cls.c_str(), L"Button") == 0) {
      LONG type = GetWindowLongW(k, GWL_STYLE) & 0x0F;
      if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
          type == BS_AUTO3STATE) {
        DWORD_PTR r = 0;
        if (!target_slow &&
            SendMessageTimeoutW(k, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &r))
          c.checked = (int)r;
        else
          target_slow = true;
      }
    }
    s.controls.push_back(c);
  }
  return s;
}

// A snapshot is kept only when the window was still up after it was taken: one that closed
// meanwhile (a dialog that ends as soon as it opens) may have been read half torn down.
bool still_shown(HWND h) { return IsWindow(h) && IsWindowVisible(h); }

std::string snapshot_json(HWND h, const Snapshot& s) {
  std::string f = "\"hwnd\":" + hwnd_str(h) + ",\"class\":" + json_str(s.cls) +
                  ",\"caption\":" + json_str(s.caption) +
                  ",\"exstyle\":" + std::to_string(s.exstyle) +
                  ",\"enabled\":" + (s.enabled ? "true" : "false") +
                  ",\"owned\":" + (s.owner ? "true" : "false") + ",\"controls\":[";
  for (size_t i = 0; i < s.controls.size(); ++i) {
    const Control& c = s.controls[i];
    if (i) f += ",";
    f += "{\"id\":" + std::to_string(c.id) + ",\"class\":" + json_str(c.cls) +
         ",\"text\":" + json_str(c.text) + ",\"visible\":" + (c.visible ? "true" : "false") +
         ",\"enabled\":" + (c.enabled ? "true" : "false");
    if (c.checked >= 0) f += ",\"checked\":" + std::to_string(c.checked);
    f += "}";
  }
  return f + "]";
}

bool same(const Snapshot& a, const Snapshot& b) {
  if (a.cls != b.cls || a.caption != b.caption || a.enabled != b.enabled ||
      a.controls.size() != b.controls.size())
    return false;
  for (size_t i = 0; i < a.controls.size(); ++i) {
    const Control &x = a.controls[i], &y = b.controls[i];
    if (x.id != y.id || x.text != y.text || x.visible != y.visible || x.enabled != y.enabled ||
        x.checked != y.checked)
      return false;
  }
  return true;
}

struct Cond {
  std::string key;  // caption class text id
  bool exact;
  std::wstring value;
};

struct Action {
  std::vector<std::string> args;  // verb first
};

struct Step {
  int line;
  std::vector<Cond> conds;
  std::vector<Action> actions;
};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool load_scenario(const std::wstring& path, std::vector<Step>& steps, std::string& err) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) {
    err = "cannot open scenario";
    return false;
  }
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  fclose(f);
  int lineno = 0;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t nl = all.find('\n', pos);
    std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? all.size() + 1 : nl + 1;
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t p = 0;
    for (;;) {
      size_t t = line.find('\t', p);
      fields.push_back(unescape(line.substr(p, t == std::string::npos ? std::string::npos : t - p)));
      if (t == std::string::npos) break;
      p = t + 1;
    }
    const std::string where = "line " + std::to_string(lineno) + ": ";
    if (fields[0] == "when") {
      Step st;
      st.line = lineno;
      for (size_t i = 1; i < fields.size(); ++i) {
        const std::string& c = fields[i];
        size_t op = c.find_first_of("=~");
        if (op == std::string::npos) {
          err = where + "condition without = or ~";
          return false;
        }
        Cond cd{c.substr(0, op), c[op] == '=', wide(c.substr(op + 1))};
        if (cd.key != "caption" && cd.key != "text" && cd.key != "class" && cd.key != "id") {
          err = where + "unknown condition " + cd.key;
          return false;
        }
        st.conds.push_back(cd);
      }
      steps.push_back(st);
    } else if (fields[0] == "do") {
      if (steps.empty() || fields.size() < 2) {
        err = where + "'do' outside a step";
        return false;
      }
      const std::string& v = fields[1];
      size_t want = v == "click" || v == "command" || v == "sleep" || v == "lbutton" ||
                            v == "run" || v == "shoot"
                        ? 3
                    : v == "settext" || v == "check" || v == "keystate" || v == "fit" ? 4
                    : v == "close"                                  ? 2
                                                                    : 0;
      if (want == 0 || fields.size() != want) {
        err = where + "bad action";
        return false;
      }
      Action a;
      a.args.assign(fields.begin() + 1, fields.end());
      steps.back().actions.push_back(a);
    } else {
      err = where + "unknown directive " + fields[0];
      return false;
    }
  }
  return true;
}

bool contains(const std::wstring& hay, const std::wstring& needle) {
  return hay.find(needle) != std::wstring::npos;
}

bool matches(const Step& st, const Snapshot& s) {
  for (const Cond& c : st.conds) {
    bool ok = false;
    if (c.key == "caption") {
      ok = c.exact ? s.caption == c.value : contains(s.caption, c.value);
    } else if (c.key == "class") {
      ok = _wcsicmp(s.cls.c_str(), c.value.c_str()) == 0;
    } else if (c.key == "id") {
      int id = _wtoi(c.value.c_str());
      for (const Control& k : s.controls) ok = ok || k.id == id;
    } else {
      for (const Control& k : s.controls)
        ok = ok || (c.exact ? k.text == c.value : contains(k.text, c.value));
    }
    if (!ok) return false;
  }
  return true;
}

// A step fires only when a user could do what it says: every control it names exists, and a
// button it clicks is enabled (a disabled button would still take a posted BM_CLICK).
// How long a sent message may wait for the program's thread. The i386 stub runs through an
// emulator: on a loaded machine its dialog may still be busy in its first seconds for longer than
// Windows' hung-window limit, so the message waits rather than counting the thread as hung.
constexpr UINT SEND_TIMEOUT_MS = 30000;

bool actionable(const Step& st, HWND h) {
  for (const Action& a : st.actions) {
    const std::string& verb = a.args[0];
    if (verb != "click" && verb != "settext" && verb != "check" && verb != "lbutton") continue;
    int id = atoi(a.args[1].c_str());
    if (verb == "lbutton" && id == 0) continue;
    HWND k = GetDlgItem(h, id);
    if (!k || (verb == "click" && (!IsWindowEnabled(k) || !IsWindowVisible(k)))) return false;
  }
  return true;
}

std::string rect_json(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

// The DPI of a window of another process (GetDpiForWindow, Windows 10 1607 on), else the
// screen's.
UINT window_dpi(HWND h) {
  typedef UINT(WINAPI * ForWindow)(HWND);
  FARPROC f = GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  UINT dpi = f ? reinterpret_cast<ForWindow>(reinterpret_cast<void*>(f))(h) : 0;
  if (!dpi) {
    HDC screen = GetDC(nullptr);
    dpi = (UINT)GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  return dpi;
}

// A control's text as it is drawn: without the & of an access key (&& is one &), unless the
// control shows its text as it is.
std::wstring drawn_text(const std::wstring& text, bool no_prefix) {
  if (no_prefix) return text;
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&') {
      if (i + 1 < text.size() && text[i + 1] == L'&') ++i;
      else continue;
    }
    out += text[i];
  }
  return out;
}

// GDI handles belong to their process, so the control's own font cannot be borrowed: the font
// is made as the dialog manager makes it from the template (FACE at POINTS for the window's
// DPI), and its dialog base units go into the report, so that the harness can check them
// against the dialog's size in pixels. A push button keeps 3 pixels of frame on each side at
// 96 DPI, a check box its box and gap (13 + 4 pixels at 96 DPI); a static's text is wrapped at
// its width.
bool measure_fit(HWND dialog, const std::wstring& face, int points, std::string& report) {
  UINT dpi = window_dpi(dialog);
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(points, (int)dpi, 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectW(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE letters{};
  const wchar_t* alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32W(dc, alphabet, 52, &letters);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  int base_x = (letters.cx / 26 + 1) / 2, base_y = tm.tmHeight;
  RECT window, client;
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  report = "\"dpi\":" + std::to_string(dpi) + ",\"base\":[" + std::to_string(base_x) + "," +
           std::to_string(base_y) + "],\"rect\":" + rect_json(window) + ",\"client\":[" +
           std::to_string(client.right) + "," + std::to_string(client.bottom) + "],\"controls\":[";
  bool all = true, first = true;
  std::vector<HWND> kids;
  EnumChildWindows(dialog, collect_child, (LPARAM)&kids);
  for (HWND k : kids) {
    if (!IsWindowVisible(k)) continue;
    std::wstring cls = class_name(k);
    bool button = _wcsicmp(cls.c_str(), L"Button") == 0;
    bool label = _wcsicmp(cls.c_str(), L"Static") == 0;
    if (!button && !label) continue;
    std::wstring text = window_text(k);
    if (text.empty()) continue;
    LONG style = GetWindowLongW(k, GWL_STYLE);
    RECT room;
    GetClientRect(k, &room);
    int width = room.right, height = room.bottom;
    std::wstring shown = drawn_text(text, label && (style & SS_NOPREFIX));
    int need_w = 0, need_h = 0;
    if (label) {
      RECT r{0, 0, width, 0};
      DrawTextW(dc, shown.c_str(), (int)shown.size(), &r,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
      need_w = r.right;
      need_h = r.bottom;
    } else {
      SIZE e{};
      GetTextExtentPoint32W(dc, shown.c_str(), (int)shown.size(), &e);
      LONG type = style & 0x0F;
      bool box = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
                 type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
      need_w = e.cx + MulDiv(box ? 17 : 6, (int)dpi, 96);
      need_h = e.cy;
    }
    bool fits = need_w <= width && need_h <= height;
    all = all && fits;
    report += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(GetDlgCtrlID(k)) +
              ",\"text\":" + json_str(text) + ",\"need\":[" + std::to_string(need_w) + "," +
              std::to_string(need_h) + "],\"room\":[" + std::to_string(width) + "," +
              std::to_string(height) + "],\"ok\":" + (fits ? "true" : "false") + "}";
    first = false;
  }
  report += "]";
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  return all;
}

// Everything but the text: some actions take a text with blanks.
std::string action_json(const Action& a, int step, HWND h) {
  std::string f = "\"step\":" + std::to_string(step) + ",\"hwnd\":" + hwnd_str(h) +
                  ",\"do\":" + json_str(wide(a.args[0]));
  if (a.args.size() > 1) f += ",\"arg\":" + json_str(wide(a.args[1]));
  if (a.args.size() > 2) f += ",\"value\":" + json_str(wide(a.args[2]));
  return f;
}

// Runs a helper program of the harness (a command line) and waits for it: true when it ended
// with exit code 0 within 30 seconds.
bool run_helper(const std::string& command_line) {
  std::wstring cmd = wide(command_line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return false;
  DWORD code = 1;
  if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0;
}

void perform(const Action& a, int step, HWND h) {
  const std::string& verb = a.args[0];
  std::string f = action_json(a, step, h);
  bool ok = true;
  if (verb == "close") {
    ok = PostMessageW(h, WM_CLOSE, 0, 0) != FALSE;
  } else if (verb == "sleep") {
    Sleep((DWORD)atoi(a.args[1].c_str()));
  } else if (verb == "run") {
    ok = run_helper(a.args[1]);
  } else if (verb == "fit") {
    std::string report;
    ok = measure_fit(h, wide(a.args[1]), atoi(a.args[2].c_str()), report);
    emit("fit", "\"hwnd\":" + hwnd_str(h) + "," + report);
  } else if (verb == "shoot") {
    RECT r;
    GetWindowRect(h, &r);
    emit("shoot", "\"hwnd\":" + hwnd_str(h) + ",\"rect\":" + rect_json(r) +
                      ",\"flag\":" + json_str(wide(a.args[1])));
    std::wstring flag = wide(a.args[1]);
    ok = false;
    for (int i = 0; i < 600 && !ok; ++i) {
      ok = GetFileAttributesW(flag.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (!ok) Sleep(50);
    }
  } else if (verb == "lbutton" && atoi(a.args[1].c_str()) == 0) {
    ok = PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2)) &&
         PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  } else if (verb == "keystate") {
    // Sharing the thread's input state for a moment is the one way to set what its
    // GetKeyState reports without the keyboard focus.
    DWORD thread = GetWindowThreadProcessId(h, nullptr);
    BYTE keys[256];
    ok = AttachThreadInput(GetCurrentThreadId(), thread, TRUE) && GetKeyboardState(keys);
    if (ok) {
      keys[atoi(a.args[1].c_str()) & 0xFF] = a.args[2] == "1" ? 0x80 : 0;
      ok = SetKeyboardState(keys) != FALSE;
    }
    AttachThreadInput(GetCurrentThreadId(), thread, FALSE);
  } else if (verb == "command") {
    int id = atoi(a.args[1].c_str());
    ok = PostMessageW(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(h, id)) !=
         FALSE;
  } else {
    int id = atoi(a.args[1].c_str());
    HWND k = GetDlgItem(h, id);
    if (!k) {
      emit("error", f + ",\"why\":\"no such control\"");
      return;
    }
    f += std::string(",\"control_enabled\":") + (IsWindowEnabled(k) ? "true" : "false");
    DWORD_PTR r = 0;
    if (verb == "click") {
      ok = PostMessageW(k, BM_CLICK, 0, 0) != FALSE;
    } else if (verb == "lbutton") {
      ok = PostMessageW(k, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2)) &&
           PostMessageW(k, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    } else if (verb == "settext") {
      std::wstring text = wide(a.args[2]);
      ok = SendMessageTimeoutW(k, WM_SETTEXT, 0, (LPARAM)text.c_str(), SMTO_NORMAL,
                               SEND_TIMEOUT_MS, &r) != 0;
    } else if (verb == "check") {
      ok = SendMessageTimeoutW(k, BM_SETCHECK, (WPARAM)atoi(a.args[2].c_str()), 0, SMTO_NORMAL,
                               SEND_TIMEOUT_MS, &r) != 0;
    }
  }
  emit("action", f + ",\"ok\":" + (ok ? "true" : "false"));
}

struct Seen {
  Snapshot snap;
  DWORD first_tick;
  DWORD last_snap_tick;
  long acted_generation;  // -1: never acted on
  DWORD acted_tick;
  long order;
};

struct EnumCtx {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK collect_top(HWND h, LPARAM lp) {
  auto* ctx = reinterpret_cast<EnumCtx*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == ctx->pid && IsWindowVisible(h)) ctx->found.push_back(h);
  return TRUE;
}

std::wstring quote_arg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  return L"\"" + a + L"\"";
}

const UINT METER_GETPOS = 0x0403;

struct MeterSeen {
  long long pos;
  bool visible;
};

// Writes the position of control id in window h (-1 when the window did not answer in time)
// and the control's visibility when either changed since the last turn.
void poll_meter(HWND h, int id, std::map<HWND, MeterSeen>& last) {
  HWND meter = GetDlgItem(h, id);
  if (!meter) return;
  DWORD_PTR pos = 0;
  long long value = SendMessageTimeoutW(meter, METER_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &pos)
                        ? (long long)pos
                        : -1;
  bool visible = IsWindowVisible(meter) != FALSE;
  auto it = last.find(h);
  if (it != last.end() && it->second.pos == value && it->second.visible == visible) return;
  last[h] = MeterSeen{value, visible};
  emit("meter", "\"hwnd\":" + hwnd_str(h) + ",\"pos\":" + std::to_string(value) +
                    ",\"visible\":" + (visible ? "true" : "false"));
}

bool less_name(const std::wstring& a, const std::wstring& b) {
  std::wstring x = a.substr(0, a.find(L'=', 1)), y = b.substr(0, b.find(L'=', 1));
  return _wcsicmp(x.c_str(), y.c_str()) < 0;
}

// The driver's environment with the changes applied ("NAME=VALUE" sets, "NAME" alone removes),
// as a block for CreateProcessW, sorted by name as Windows keeps it.
std::vector<wchar_t> environment_block(const std::vector<std::wstring>& changes) {
  std::vector<std::wstring> vars;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* p = own; *p; p += wcslen(p) + 1) vars.push_back(p);
  FreeEnvironmentStringsW(own);
  for (const std::wstring& change : changes) {
    std::wstring name = change.substr(0, change.find(L'='));
    std::vector<std::wstring> kept;
    for (const std::wstring& v : vars) {
      // Names that start with '=' (the per-drive folders) keep their first '='.
      std::wstring vname = v.substr(0, v.find(L'=', 1));
      if (_wcsicmp(vname.c_str(), name.c_str()) != 0) kept.push_back(v);
    }
    if (change.find(L'=') != std::wstring::npos) kept.push_back(change);
    vars.swap(kept);
  }
  std::vector<std::wstring> sorted = vars;
  for (size_t i = 1; i < sorted.size(); ++i)
    for (size_t j = i; j > 0 && less_name(sorted[j], sorted[j - 1]); --j)
      std::swap(sorted[j], sorted[j - 1]);
  std::vector<wchar_t> block;
  for (const std::wstring& v : sorted) {
    block.insert(block.end(), v.begin(), v.end());
    block.push_back(0);
  }
  block.push_back(0);
  if (block.size() == 1) block.push_back(0);
  return block;
}

int usage(const char* why) {
  fprintf(stderr, "kestro-wine-driver: %s\n", why);
  fprintf(stderr,
          "usage: kestro-wine-driver --out FILE --scenario FILE [--timeout SEC] [--settle MS] "
          "[--cmdline TEXT] [--env NAME=VALUE]... [--unset NAME]... [--poll-meter ID] -- "
          "PROGRAM [ARG...]\n");
  return 3;
}

}  // namespace

int main() {
  start_tick = GetTickCount();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring out_path, scenario_path, raw_cmdline;
  double timeout_sec = 60;
  DWORD settle_ms = 150;
  std::vector<std::wstring> env_changes;
  int meter_id = 0;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage("option without value");
    if (a == L"--out") out_path = argv[++i];
    else if (a == L"--scenario") scenario_path = argv[++i];
    else if (a == L"--timeout") timeout_sec = _wtof(argv[++i]);
    else if (a == L"--settle") settle_ms = (DWORD)_wtoi(argv[++i]);
    else if (a == L"--cmdline") raw_cmdline = argv[++i];
    else if (a == L"--env") {
      env_changes.push_back(argv[++i]);
      if (env_changes.back().find(L'=') == std::wstring::npos) return usage("--env needs NAME=VALUE");
    } else if (a == L"--unset") {
      env_changes.push_back(argv[++i]);
      if (env_changes.back().find(L'=') != std::wstring::npos) return usage("--unset takes a name");
    } else if (a == L"--poll-meter") meter_id = _wtoi(argv[++i]);
    else return usage("unknown option");
  }
  if (i >= argc) return usage("no program");
  std::wstring program = argv[i];
  std::wstring cmdline = raw_cmdline;
  if (cmdline.empty()) {
    // As a shell starts a program: its name always quoted, arguments quoted when they hold a
    // blank.
    cmdline = L"\"" + program + L"\"";
    for (int j = i + 1; j < argc; ++j) cmdline += L" " + quote_arg(argv[j]);
  }

  out_file = out_path.empty() ? stdout : _wfopen(out_path.c_str(), L"wb");
  if (!out_file) return usage("cannot open output");

  std::vector<Step> steps;
  if (!scenario_path.empty()) {
    std::string err;
    if (!load_scenario(scenario_path, steps, err)) {
      emit("error", "\"why\":" + json_str(wide("scenario: " + err)));
      return 3;
    }
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> cmd(cmdline.begin(), cmdline.end());
  cmd.push_back(0);
  std::vector<wchar_t> env_block;
  if (!env_changes.empty()) env_block = environment_block(env_changes);
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      env_block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                      env_block.empty() ? nullptr : env_block.data(), nullptr, &si, &pi)) {
    emit("error", "\"why\":\"CreateProcess failed\",\"code\":" + std::to_string(GetLastError()));
    return 3;
  }
  std::string changes = "[";
  for (size_t k = 0; k < env_changes.size(); ++k)
    changes += (k ? "," : "") + json_str(env_changes[k]);
  emit("start", "\"pid\":" + std::to_string(pi.dwProcessId) + ",\"cmdline\":" +
                    json_str(cmdline) + ",\"steps\":" + std::to_string(steps.size()) +
                    ",\"env\":" + changes + "]");

  const DWORD deadline_ms = (DWORD)(timeout_sec * 1000);
  const DWORD started = GetTickCount();
  std::map<HWND, Seen> seen;
  std::map<HWND, MeterSeen> meters;
  long generation = 0, order = 0;
  size_t next_step = 0;
  int result = -1;

  for (;;) {
    DWORD w = WaitForSingleObject(pi.hProcess, 50);
    if (w == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(pi.hProcess, &code);
      emit("exit", "\"code\":" + std::to_string(code) + ",\"steps_done\":" +
                       std::to_string(next_step) + ",\"steps\":" + std::to_string(steps.size()));
      result = next_step == steps.size() ? 0 : 1;
      break;
    }
    DWORD now = GetTickCount();
    if (now - started > deadline_ms) {
      for (auto& [h, s] : seen) {
        if (IsWindow(h)) emit("window_at_timeout", snapshot_json(h, snapshot(h)));
      }
      emit("timeout", "\"steps_done\":" + std::to_string(next_step) +
                          ",\"steps\":" + std::to_string(steps.size()));
      TerminateProcess(pi.hProcess, 0xDEAD);
      WaitForSingleObject(pi.hProcess, 5000);
      result = 2;
      break;
    }

    EnumCtx ctx{pi.dwProcessId, {}};
    EnumWindows(collect_top, (LPARAM)&ctx);

    for (auto it = seen.begin(); it != seen.end();) {
      bool present = false;
      for (HWND h : ctx.found) present = present || h == it->first;
      if (!present) {
        emit("gone", "\"hwnd\":" + hwnd_str(it->first));
        it = seen.erase(it);
        ++generation;
      } else {
        ++it;
      }
    }
    bool appeared = false;
    for (HWND h : ctx.found) {
      if (seen.count(h)) continue;
      if (!appeared) {
        // Record how the windows underneath looked when this one came up.
        for (auto& [oh, os] : seen) {
          Snapshot s = snapshot(oh);
          if (!same(s, os.snap) && still_shown(oh)) {
            emit("update", snapshot_json(oh, s));
            os.snap = s;
          }
          os.last_snap_tick = now;
        }
      }
      appeared = true;
      Seen s{snapshot(h), now, now, -1, 0, order++};
      if (!still_shown(h)) continue;
      emit("window", snapshot_json(h, s.snap));
      seen[h] = s;
      ++generation;
    }
    if (meter_id)
      for (auto& [h, s] : seen) poll_meter(h, meter_id, meters);
    for (auto& [h, s] : seen) {
      if (now - s.last_snap_tick < 500) continue;
      Snapshot fresh = snapshot(h);
      s.last_snap_tick = now;
      if (!same(fresh, s.snap) && still_shown(h)) {
        emit("update", snapshot_json(h, fresh));
        s.snap = fresh;
      }
    }

    if (next_step < steps.size()) {
      // The newest window that has settled, can take input and was not just answered.
      HWND target = nullptr;
      long best = -1;
      for (auto& [h, s] : seen) {
        if (now - s.first_tick < settle_ms || !IsWindowEnabled(h)) continue;
        if (s.acted_generation == generation && now - s.acted_tick < 1000) continue;
        if (now - s.last_snap_tick >= 200) {
          Snapshot fresh = snapshot(h);
          s.last_snap_tick = now;
          if (!same(fresh, s.snap) && still_shown(h)) {
            emit("update", snapshot_json(h, fresh));
            s.snap = fresh;
          }
        }
        if (s.order > best && matches(steps[next_step], s.snap) &&
            actionable(steps[next_step], h)) {
          best = s.order;
          target = h;
        }
      }
      if (target) {
        const Step& st = steps[next_step];
        for (const Action& a : st.actions) perform(a, (int)next_step, target);
        if (st.actions.empty())
          emit("action", "\"step\":" + std::to_string(next_step) + ",\"hwnd\":" +
                             hwnd_str(target) + ",\"do\":\"none\",\"ok\":true");
        seen[target].acted_generation = generation;
        seen[target].acted_tick = GetTickCount();
        ++next_step;
      }
    }
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (out_file != stdout) fclose(out_file);
  return result;
}
