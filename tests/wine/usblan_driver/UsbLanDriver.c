/* A USB-LAN control device for the Wine runs only: a kernel-mode driver Wine's device host
 * (winedevice.exe) loads when the test starts its service. It makes \Device\UsbLan with the
 * link \DosDevices\UsbLan, so the product's CreateFileA("\\.\UsbLan") and DeviceIoControl
 * reach it, and answers the driver's three control codes (METHOD_BUFFERED, as their values
 * say) with the records the product reads, built from the adapters described in the
 * registry: <service key>\Parameters\Adapters\<number> with the values VendorId, ProductId,
 * SerialIndex (REG_DWORD), DeviceAddress, HostAddress (REG_BINARY, four bytes, first octet
 * first), Manufacturer, Product, Serial (REG_SZ). A reset adds one to the adapter's Resets.
 * An adapter whose Gone (REG_DWORD) is non-zero is listed as active but answers its record
 * request as a device unplugged since the list: STATUS_DEVICE_NOT_CONNECTED. */
#include <ntddk.h>

#define IOCTL_USBLAN_RESET_ADAPTER 0x0022100C
#define IOCTL_USBLAN_DEVICES_ACTIVE 0x00221010
#define IOCTL_USBLAN_DEVICE_INFO 0x00221014
#define ADAPTER_COUNT 16
#define DEVICES_ACTIVE_SIZE 8
#define DEVICE_INFO_SIZE 1578
#define TEXT_BYTES 512

static WCHAR adaptersPath[512];
static PDEVICE_OBJECT device;

static void PutU32(UCHAR *at, ULONG value) {
  for (int i = 0; i < 4; ++i) at[i] = (UCHAR)(value >> (8 * i));
}

/* The adapter's key, opened for reading and writing; NULL when there is no such adapter. */
static HANDLE OpenAdapter(ULONG number) {
  WCHAR path[600];
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  HANDLE key = NULL;
  int n = 0;
  while (adaptersPath[n] && n < 560) { path[n] = adaptersPath[n]; ++n; }
  path[n++] = L'\\';
  if (number >= 10) path[n++] = (WCHAR)(L'0' + number / 10);
  path[n++] = (WCHAR)(L'0' + number % 10);
  path[n] = 0;
  RtlInitUnicodeString(&name, path);
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ | KEY_SET_VALUE, &attributes))) return NULL;
  return key;
}

/* A value's data into `out` (at most `capacity` bytes); the bytes copied, 0 when absent. */
static ULONG ReadValue(HANDLE key, const WCHAR *valueName, void *out, ULONG capacity) {
  UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + TEXT_BYTES + 8];
  KEY_VALUE_PARTIAL_INFORMATION *info = (KEY_VALUE_PARTIAL_INFORMATION *)buffer;
  UNICODE_STRING name;
  ULONG length = 0;
  RtlInitUnicodeString(&name, valueName);
  if (!NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, sizeof(buffer), &length)))
    return 0;
  ULONG n = info->DataLength < capacity ? info->DataLength : capacity;
  RtlCopyMemory(out, info->Data, n);
  return n;
}

static ULONG ReadDword(HANDLE key, const WCHAR *valueName) {
  ULONG value = 0;
  ReadValue(key, valueName, &value, sizeof(value));
  return value;
}

/* A REG_SZ into the record's 256 code units: cut to fit, its terminator dropped. */
static void ReadText(HANDLE key, const WCHAR *valueName, UCHAR *at) {
  UCHAR text[TEXT_BYTES + 2];
  ULONG n = ReadValue(key, valueName, text, sizeof(text));
  while (n >= 2 && text[n - 1] == 0 && text[n - 2] == 0) n -= 2;
  RtlCopyMemory(at, text, n < TEXT_BYTES ? n : TEXT_BYTES);
}

static NTSTATUS DevicesActive(UCHAR *buffer, ULONG outputLength, ULONG_PTR *written) {
  ULONG count = 0, mask = 0;
  if (outputLength < DEVICES_ACTIVE_SIZE) return STATUS_BUFFER_TOO_SMALL;
  for (ULONG n = 0; n < ADAPTER_COUNT; ++n) {
    HANDLE key = OpenAdapter(n);
    if (!key) continue;
    ++count;
    mask |= 1u << n;
    ZwClose(key);
  }
  PutU32(buffer, count);
  PutU32(buffer + 4, mask);
  *written = DEVICES_ACTIVE_SIZE;
  return STATUS_SUCCESS;
}

static NTSTATUS DeviceInfo(ULONG number, HANDLE key, UCHAR *buffer, ULONG outputLength, ULONG_PTR *written) {
  if (outputLength < DEVICE_INFO_SIZE) return STATUS_BUFFER_TOO_SMALL;
  if (ReadDword(key, L"Gone")) return STATUS_DEVICE_NOT_CONNECTED;
  RtlZeroMemory(buffer, DEVICE_INFO_SIZE);
  PutU32(buffer, number);
  PutU32(buffer + 4, ReadDword(key, L"VendorId"));
  PutU32(buffer + 8, ReadDword(key, L"ProductId"));
  ReadValue(key, L"DeviceAddress", buffer + 12, 4);
  ReadValue(key, L"HostAddress", buffer + 16, 4);
  buffer[20] = 1;
  ReadText(key, L"Manufacturer", buffer + 22);
  buffer[534] = 2;
  ReadText(key, L"Product", buffer + 536);
  buffer[1048] = (UCHAR)ReadDword(key, L"SerialIndex");
  ReadText(key, L"Serial", buffer + 1050);
  *written = DEVICE_INFO_SIZE;
  return STATUS_SUCCESS;
}

static NTSTATUS Reset(HANDLE key) {
  UNICODE_STRING name;
  ULONG resets = ReadDword(key, L"Resets") + 1;
  RtlInitUnicodeString(&name, L"Resets");
  return ZwSetValueKey(key, &name, 0, REG_DWORD, &resets, sizeof(resets));
}

static NTSTATUS WINAPI DispatchControl(PDEVICE_OBJECT object, PIRP irp) {
  IO_STACK_LOCATION *stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  UCHAR *buffer = irp->AssociatedIrp.SystemBuffer;
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  ULONG_PTR written = 0;
  (void)object;
  if (code == IOCTL_USBLAN_DEVICES_ACTIVE) {
    status = DevicesActive(buffer, outputLength, &written);
  } else if (code == IOCTL_USBLAN_DEVICE_INFO || code == IOCTL_USBLAN_RESET_ADAPTER) {
    if (inputLength < 4) {
      status = STATUS_INVALID_PARAMETER;
    } else {
      const ULONG number = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | (ULONG)buffer[3] << 24;
      HANDLE key = number < ADAPTER_COUNT ? OpenAdapter(number) : NULL;
      if (!key) {
        status = STATUS_DEVICE_NOT_CONNECTED;
      } else {
        status = code == IOCTL_USBLAN_RESET_ADAPTER ? Reset(key)
                                                    : DeviceInfo(number, key, buffer, outputLength, &written);
        ZwClose(key);
      }
    }
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? written : 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS WINAPI DispatchOpenClose(PDEVICE_OBJECT object, PIRP irp) {
  (void)object;
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

static void WINAPI Unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link = RTL_CONSTANT_STRING(L"\\DosDevices\\UsbLan");
  (void)driver;
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(device);
}

NTSTATUS WINAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  UNICODE_STRING name = RTL_CONSTANT_STRING(L"\\Device\\UsbLan");
  UNICODE_STRING link = RTL_CONSTANT_STRING(L"\\DosDevices\\UsbLan");
  const WCHAR suffix[] = L"\\Parameters\\Adapters";
  ULONG n = registryPath->Length / sizeof(WCHAR);
  NTSTATUS status;
  if (n + sizeof(suffix) / sizeof(WCHAR) > sizeof(adaptersPath) / sizeof(WCHAR)) return STATUS_NAME_TOO_LONG;
  RtlCopyMemory(adaptersPath, registryPath->Buffer, n * sizeof(WCHAR));
  RtlCopyMemory(adaptersPath + n, suffix, sizeof(suffix));

  driver->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->DriverUnload = Unload;
  status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) IoDeleteDevice(device);
  return status;
}
