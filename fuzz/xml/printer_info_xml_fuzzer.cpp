// Feeds arbitrary bytes to PrinterInfo::FromXml the way the Bidi answer reaches it (UTF-16LE,
// an odd last byte dropped) and, for the byte-oriented corner of the input space, as UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/PrinterInfo.h"
#include "platform/sim/machine.h"
#include "platform/text.h"

namespace {
std::unique_ptr<sim::Machine> g_machine;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = std::make_unique<sim::Machine>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  {
    PrinterInfo info;
    info.FromXml(platform::FromUtf16LeBytes(bytes));
  }
  {
    PrinterInfo info;
    info.FromXml(platform::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size)));
  }
  return 0;
}
