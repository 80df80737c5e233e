/* The driver's user-interface library, for the provisioning end-to-end run only: its
 * PrintSampleCard entry point, as rundll32 calls it, appends the queue name it was given to
 * sample-cards.txt beside the library instead of printing a card. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static HMODULE self;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

__declspec(dllexport) void CALLBACK PrintSampleCard(HWND window, HINSTANCE instance, LPSTR commandLine, int show) {
  (void)window;
  (void)instance;
  (void)show;
  char path[MAX_PATH + 32];
  DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  while (length > 0 && path[length - 1] != '\\') --length;
  strcpy(path + length, "sample-cards.txt");
  FILE* file = fopen(path, "a");
  if (!file) return;
  fprintf(file, "%s\n", commandLine ? commandLine : "");
  fclose(file);
}
