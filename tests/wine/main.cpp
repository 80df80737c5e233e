// The Windows build's test executable, run under Wine against the real calls. With
// --trace-session the trace provider is registered first under the test's trace session,
// which enables every flag: every trace event the suite reaches then encodes its arguments
// and calls TraceMessage.
#include <gtest/gtest.h>

#include <cwchar>
#include <cstdio>

#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "tests/wine/TraceSessionStandIn.h"

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--trace-session") != 0) continue;
    if (!winetest::StartTraceSessionStandIn(0xFFFFFFFFu, 5 /* TRACE_LEVEL_VERBOSE */)) {
      std::fprintf(stderr, "the trace session could not be put in place\n");
      return 2;
    }
    diag::RegisterTraceProvider();
  }
  return RUN_ALL_TESTS();
}
