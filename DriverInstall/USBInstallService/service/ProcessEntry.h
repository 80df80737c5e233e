#pragma once
// The process entry: registers the trace provider and hands the thread to the service
// dispatcher. Returns 1 when the dispatcher ran, 0 when it failed (started from a prompt).
int ProcessEntry();

inline constexpr wchar_t kServiceName[] = L"ArdenCardPrinterUSBInstall";
