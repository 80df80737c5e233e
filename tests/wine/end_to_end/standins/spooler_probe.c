/* What the provisioning end-to-end script asks of Wine's spooler from outside the service:
 *   spooler_probe add-driver NAME     records a driver of that name (Wine's spooler reads no
 *                                     INF: the files are one every prefix has)
 *   spooler_probe delete-driver NAME
 *   spooler_probe queues              one line per local queue: name, port, driver (tabs)
 *   spooler_probe delete-queue NAME
 *   spooler_probe driver-folder       the printer-driver directory
 * Exit code 0 on success, else the Win32 error. */
#include <windows.h>
#include <winspool.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static int Fail(const char* what) {
  DWORD error = GetLastError();
  fprintf(stderr, "%s failed: %lu\n", what, error);
  return error ? (int)error : 1;
}

static int AddDriver(wchar_t* name) {
  wchar_t file[] = L"C:\\windows\\system32\\wineps.drv";
  DRIVER_INFO_3W info = {0};
  info.cVersion = 3;
  info.pName = name;
  info.pDriverPath = info.pDataFile = info.pConfigFile = file;
  return AddPrinterDriverExW(NULL, 3, (BYTE*)&info, APD_COPY_NEW_FILES) ? 0 : Fail("AddPrinterDriverExW");
}

static int Queues(void) {
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, NULL, 2, NULL, 0, &needed, &count);
  BYTE* buffer = malloc(needed ? needed : 1);
  if (!buffer) return 8;
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, NULL, 2, buffer, needed, &needed, &count)) return Fail("EnumPrintersW");
  PRINTER_INFO_2W* info = (PRINTER_INFO_2W*)buffer;
  for (DWORD i = 0; i < count; ++i)
    printf("%ls\t%ls\t%ls\n", info[i].pPrinterName, info[i].pPortName ? info[i].pPortName : L"",
           info[i].pDriverName ? info[i].pDriverName : L"");
  free(buffer);
  return 0;
}

static int DeleteQueue(wchar_t* name) {
  PRINTER_DEFAULTSW all = {NULL, NULL, PRINTER_ALL_ACCESS};
  HANDLE printer = NULL;
  if (!OpenPrinterW(name, &printer, &all)) return Fail("OpenPrinterW");
  BOOL deleted = DeletePrinter(printer);
  ClosePrinter(printer);
  return deleted ? 0 : Fail("DeletePrinter");
}

static int DriverFolder(void) {
  wchar_t folder[MAX_PATH];
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(NULL, NULL, 1, (BYTE*)folder, sizeof folder, &needed))
    return Fail("GetPrinterDriverDirectoryW");
  printf("%ls\n", folder);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && !wcscmp(argv[1], L"add-driver")) return AddDriver(argv[2]);
  if (argc == 3 && !wcscmp(argv[1], L"delete-driver"))
    return DeletePrinterDriverW(NULL, NULL, argv[2]) ? 0 : Fail("DeletePrinterDriverW");
  if (argc == 2 && !wcscmp(argv[1], L"queues")) return Queues();
  if (argc == 3 && !wcscmp(argv[1], L"delete-queue")) return DeleteQueue(argv[2]);
  if (argc == 2 && !wcscmp(argv[1], L"driver-folder")) return DriverFolder();
  fprintf(stderr, "usage: spooler_probe add-driver|delete-driver|queues|delete-queue|driver-folder [NAME]\n");
  return 87;
}
