// A tiny 32-bit program for the driver's own test: a question, then an answer box, then an exit
// code that says what was answered.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR args, int) {
  int answer = MessageBoxA(nullptr, args[0] ? args : "Go on?", "Probe", MB_YESNO);
  if (answer == IDYES) MessageBoxA(nullptr, "You said yes", "Probe answer", MB_OK);
  return answer;
}
