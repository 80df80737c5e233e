// The simulator's command line and scenario file, as a new user meets them: each mistake gets
// a message that says what is wrong.
#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "tools/simulator/CommandLine.h"

namespace {

// Argument lists go through ParseCommandLine and file paths through ReadScenarioFile, and no
// scenario is run. Both calls return an optional result and take an error string by reference, so
// a refusal is checked twice: the result is empty and the message holds an expected fragment. Two
// tables drive the parameterised tests, one for the output path and one for the schedule, with
// each row's label used when a case is printed. The single tests after them cover the defaults,
// the SVG path and the reading of a file. ARDEN_SCENARIO_DIR must be an existing folder, because
// it also serves as the folder given where a file is wanted.
struct ArgumentsCase {
  const char* what;
  std::vector<std::string> args;
  const char* error;  // part of the message; nullptr: accepted
  const char* outPath;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct; without it a failing case would be printed as raw bytes.
void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << c.what; }

class CommandLineArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLineArguments, AreReadOrRefusedWithAMessage) {
  const auto& c = GetParam();
  std::string error;
  const auto line = simulator::ParseCommandLine(c.args, error);
  // Accepted rows must return here, since the search below would otherwise be handed a null
  // pointer.
  if (!c.error) {
    ASSERT_TRUE(line.has_value()) << error;
    EXPECT_EQ(line->outPath, c.outPath);
    return;
  }
  EXPECT_FALSE(line.has_value());
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
}

// An option in the place of the name counts as a missing name, so "--out --quiet" must not write
// to a file called "--quiet".
INSTANTIATE_TEST_SUITE_P(
    Out, CommandLineArguments,
    ::testing::Values(ArgumentsCase{"out at the end", {"s.json", "--out"}, "--out needs a file name", ""},
                      ArgumentsCase{"out with an empty name", {"--out", ""}, "--out needs a file name", ""},
                      ArgumentsCase{"out followed by an option", {"--out", "--quiet"}, "--out needs a file name", ""},
                      ArgumentsCase{"out to a folder", {"--out", ARDEN_SCENARIO_DIR}, "is a folder", ""},
                      ArgumentsCase{"out to a file", {"s.json", "--out", "final.json"}, nullptr, "final.json"},
                      ArgumentsCase{"two scenarios", {"a.json", "b.json"}, "unexpected argument \"b.json\"", ""}),
    NameByWhat());

struct ScheduleCase {
  const char* what;
  std::vector<std::string> args;
  const char* error;  // part of the message; nullptr: accepted
  // Refused rows put 0 here, but the test returns before comparing it.
  std::optional<std::uint64_t> seed;  // accepted: the seed, or none for free-running
  sim::ScheduleStrategyKind strategy = sim::ScheduleStrategyKind::Random;
};

void PrintTo(const ScheduleCase& c, std::ostream* out) { *out << c.what; }

class CommandLineSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(CommandLineSchedule, IsReadOrRefusedWithAMessage) {
  const auto& c = GetParam();
  std::string error;
  const auto line = simulator::ParseCommandLine(c.args, error);
  if (c.error) {
    EXPECT_FALSE(line.has_value());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(line.has_value()) << error;
  // Agreement on whether a schedule exists comes first, as the checks below dereference both
  // optionals; the free-running row ends at the next line.
  ASSERT_EQ(line->schedule.has_value(), c.seed.has_value());
  if (!c.seed) return;
  EXPECT_EQ(line->schedule->seed, *c.seed);
  EXPECT_EQ(line->schedule->strategy, c.strategy);
}

constexpr auto kPct = sim::ScheduleStrategyKind::Pct;
// 18446744073709551615 is 2^64 - 1, the largest value the seed's type holds; one more has to be
// refused rather than wrap to 0.
INSTANTIATE_TEST_SUITE_P(
    Schedule, CommandLineSchedule,
    ::testing::Values(
        ScheduleCase{"a seed", {"--schedule-seed", "42"}, nullptr, 42},
        ScheduleCase{"the largest seed", {"--schedule-seed", "18446744073709551615"}, nullptr, 18446744073709551615ull},
        ScheduleCase{"pct with a seed", {"--strategy", "pct", "--schedule-seed", "3"}, nullptr, 3, kPct},
        ScheduleCase{"free-running wins", {"--schedule-seed", "3", "--free-running"}, nullptr, std::nullopt},
        ScheduleCase{"a seed past 64 bits", {"--schedule-seed", "18446744073709551616"}, "is not a number", 0},
        ScheduleCase{"a negative seed", {"--schedule-seed", "-1"}, "is not a number", 0},
        ScheduleCase{"a seed with letters", {"--schedule-seed", "12ab"}, "is not a number", 0},
        ScheduleCase{"no seed", {"--schedule-seed"}, "needs a number", 0},
        ScheduleCase{"an unknown strategy", {"--strategy", "fair"}, "give random or pct", 0},
        ScheduleCase{"no strategy", {"--strategy"}, "needs random or pct", 0}),
    NameByWhat());

TEST(CommandLineDefaults, APlainRunHasTheScheduleOfTheDefaultSeed) {
  std::string error;
  const auto line = simulator::ParseCommandLine({}, error);
  ASSERT_TRUE(line.has_value());
  // Compared with DefaultSchedule() rather than with true, so the test also holds where the
  // default is no schedule.
  EXPECT_EQ(line->schedule.has_value(), sim::DefaultSchedule().has_value());
  if (line->schedule) EXPECT_EQ(line->schedule->seed, sim::Schedule::kDefaultSeed);
}

TEST(CommandLineSvg, NeedsAFileNameAndIsKeptApartFromOut) {
  std::string error;
  // The first element spells out its type so that the list's element type can be deduced; the bare
  // braces after it then convert to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--svg"}, {"--svg", "--quiet"}, {"--svg", ""}}) {
    EXPECT_FALSE(simulator::ParseCommandLine(args, error).has_value());
    EXPECT_NE(error.find("--svg needs a file name"), std::string::npos) << error;
  }
  EXPECT_FALSE(simulator::ParseCommandLine({"--svg", ARDEN_SCENARIO_DIR}, error).has_value());
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
  const auto line = simulator::ParseCommandLine({"s.json", "--svg", "run.svg", "--out", "final.json"}, error);
  ASSERT_TRUE(line.has_value()) << error;
  EXPECT_EQ(line->svgPath, "run.svg");
  EXPECT_EQ(line->outPath, "final.json");
  EXPECT_EQ(line->scenarioPath, "s.json");
}

TEST(ScenarioFile, AFolderIsNamedAsAFolder) {
  std::string error;
  EXPECT_FALSE(simulator::ReadScenarioFile(ARDEN_SCENARIO_DIR, error).has_value());
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
  // Some platforms let a folder be opened as a stream, which would surface later as a puzzling
  // parse error.
  EXPECT_EQ(error.find("JSON"), std::string::npos) << error;
}

TEST(ScenarioFile, AMissingFileIsNamedAsMissing) {
  std::string error;
  EXPECT_FALSE(simulator::ReadScenarioFile(std::string(ARDEN_SCENARIO_DIR) + "/no-such.json", error).has_value());
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
}

TEST(ScenarioFile, AFileIsReadWhole) {
  std::string error;
  const auto text = simulator::ReadScenarioFile(std::string(ARDEN_SCENARIO_DIR) + "/new-printer.json", error);
  ASSERT_TRUE(text.has_value()) << error;
  EXPECT_NE(text->find("\"formatVersion\": 1"), std::string::npos);
  // The size on disk counts every byte, so a read that stopped early or translated line endings
  // would differ.
  EXPECT_EQ(text->size(), std::filesystem::file_size(std::string(ARDEN_SCENARIO_DIR) + "/new-printer.json"));
}

}  // namespace
