// Argument kinds of trace events are strict: a value is accepted only by the kind that
// carries it whole and as what it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "DriverInstall/USBInstallService/diagnostics/TraceArgs.h"

namespace {

using diag::ArgEncoder;

template <typename Kind, typename T>
constexpr bool kAccepts = std::is_convertible_v<T, ArgEncoder<Kind>>;

enum class Small : std::uint8_t { A };
enum class Wide : std::uint64_t { A };

TEST(TraceArgs, ThirtyTwoBitKindTakesOnlyIntegersThatFit) {
  EXPECT_TRUE((kAccepts<diag::I32, std::int32_t>));
  EXPECT_TRUE((kAccepts<diag::I32, std::uint32_t>));
  EXPECT_TRUE((kAccepts<diag::I32, std::uint16_t>));
  EXPECT_TRUE((kAccepts<diag::I32, Small>));
  EXPECT_FALSE((kAccepts<diag::I32, bool>));
  EXPECT_FALSE((kAccepts<diag::I32, std::int64_t>));
  EXPECT_FALSE((kAccepts<diag::I32, std::uint64_t>));
  EXPECT_FALSE((kAccepts<diag::I32, Wide>));
  EXPECT_FALSE((kAccepts<diag::I32, const char*>));
  EXPECT_FALSE((kAccepts<diag::I32, double>));
}

TEST(TraceArgs, SixtyFourBitKindTakesIntegersAndPointersButNoBoolean) {
  EXPECT_TRUE((kAccepts<diag::U64, std::uint64_t>));
  EXPECT_TRUE((kAccepts<diag::U64, std::int32_t>));
  EXPECT_TRUE((kAccepts<diag::U64, const void*>));
  EXPECT_FALSE((kAccepts<diag::U64, bool>));
  EXPECT_FALSE((kAccepts<diag::U64, double>));
}

TEST(TraceArgs, BooleanKindTakesOnlyABoolean) {
  EXPECT_TRUE((kAccepts<diag::Bool, bool>));
  EXPECT_FALSE((kAccepts<diag::Bool, int>));
  EXPECT_FALSE((kAccepts<diag::Bool, std::uint8_t>));
  EXPECT_FALSE((kAccepts<diag::Bool, const char*>));
  EXPECT_FALSE((kAccepts<diag::Bool, const void*>));
}

TEST(TraceArgs, StringKindsTakeOnlyTheirOwnCharacters) {
  EXPECT_TRUE((kAccepts<diag::NStr, const char*>));
  EXPECT_TRUE((kAccepts<diag::NStr, std::string>));
  EXPECT_FALSE((kAccepts<diag::NStr, const wchar_t*>));
  EXPECT_TRUE((kAccepts<diag::WStr, std::wstring>));
  EXPECT_FALSE((kAccepts<diag::WStr, std::string>));
  EXPECT_FALSE((kAccepts<diag::WStr, int>));
}

TEST(TraceArgs, ValuesAreLaidOutAtTheirKindsWidth) {
  const ArgEncoder<diag::I32> i(std::uint16_t{7});
  EXPECT_EQ(i.Arg().size, 4u);
  const ArgEncoder<diag::U64> u(std::int32_t{-1});
  EXPECT_EQ(u.Arg().size, 8u);
  EXPECT_EQ(*static_cast<const std::uint64_t*>(u.Arg().data), 0xFFFFFFFFFFFFFFFFull);
  const ArgEncoder<diag::Bool> b(true);
  EXPECT_EQ(b.Arg().size, 1u);
}

}  // namespace
