/* The driver-store tool, for the provisioning end-to-end run only (Wine 8 has no pnputil):
 * "pnputil.exe -a INF" adds the package whose INF it is given, and what the driver install
 * then brings is stood for by its one effect the service reads: the package's monitor library
 * (in the package, the INF is in usb\Windows10 and the monitor in network\AMD64) becomes the
 * installed one in the driver directory's version folder 3. Each call is appended to
 * pnputil.exe.log beside it: its command line, then "-a" and the INF's long path when it is
 * there. Exit code 0 when the INF was there and the library copied. */
#include <windows.h>
#include <winspool.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH + 8];
  DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH);
  wcscpy(self + length, L".log");
  FILE* log = _wfopen(self, L"a");
  if (log) fprintf(log, "%ls\n", GetCommandLineW());
  wchar_t inf[MAX_PATH];
  const BOOL found = argc == 3 && !wcscmp(argv[1], L"-a") && GetLongPathNameW(argv[2], inf, MAX_PATH);
  if (log && found) fprintf(log, "-a %ls\n", inf);
  if (log) fclose(log);
  if (!found) return argc == 3 ? 2 : 87;
  /* INF folder usb\Windows10 -> package root -> network\AMD64\vlx22mon.dll */
  wchar_t* cut = wcsrchr(inf, L'\\');
  for (int up = 0; up < 2 && cut; ++up) {
    *cut = 0;
    cut = wcsrchr(inf, L'\\');
  }
  if (!cut) return 2;
  *cut = 0;
  wchar_t source[MAX_PATH * 2], target[MAX_PATH * 2];
  swprintf(source, MAX_PATH * 2, L"%ls\\network\\AMD64\\vlx22mon.dll", inf);
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(NULL, NULL, 1, (BYTE*)target, MAX_PATH * sizeof(wchar_t), &needed)) return 3;
  wcscat(target, L"\\3\\vlx22mon.dll");
  return CopyFileW(source, target, FALSE) ? 0 : (int)GetLastError();
}
