#pragma once
// The facts of a PrinterInfo in document order, with the member each one is read into.
#include <cstdint>
#include <span>
#include <string>

#include "common/PrinterInfo.h"

namespace printerinfo {

enum class FactKind { Number, Text, RibbonSequence };

struct Fact {
  const wchar_t* name;
  FactKind kind;
  std::int32_t PrinterInfo::* number = nullptr;
  std::wstring PrinterInfo::* text = nullptr;
};

// The document order of the writer; the RibbonSequence row stands for RibbonSequenceNumber
// and the numbered entries.
std::span<const Fact> DocumentOrder();
// The order the reader takes them in (PrinterStatus, read first on its own, is not in it).
std::span<const Fact> ReadingOrder();

inline constexpr wchar_t kRibbonSequenceCountName[] = L"RibbonSequenceNumber";
// "RibbonSequence_%04d".
std::wstring RibbonSequenceEntryName(std::size_t index);

}  // namespace printerinfo
