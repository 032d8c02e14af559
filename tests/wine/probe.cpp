// A tiny 32-bit program for the driver's own test: a question, then an answer box, then an exit
// code that says what was answered. With the arguments "load NAME" it first loads the library
// NAME by its bare name, with the default DLL search (the control of the planted DLL scenarios).
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR args, int) {
  if (args[0] == 'l' && args[1] == 'o' && args[2] == 'a' && args[3] == 'd' && args[4] == ' ') {
    LoadLibraryA(args + 5);
    args += lstrlenA(args);
  }
  int answer = MessageBoxA(nullptr, args[0] ? args : "Go on?", "Probe", MB_YESNO);
  if (answer == IDYES) MessageBoxA(nullptr, "You said yes", "Probe answer", MB_OK);
  return answer;
}
