// The names a scenario's fault may give: the list the loader checks against must be exactly
// the calls the simulated machine's sources check for an injected fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tools/simulator/SimulatedCalls.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSimSources = fs::path(ARDEN_SCENARIO_DIR) / ".." / ".." / ".." / "platform" / "sim";

std::string Text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Collect(const std::string& text, const std::regex& pattern, const std::string& prefix, std::set<std::string>& into) {
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) into.insert(prefix + (*it)[1].str());
}

// The call names in the sources: each InjectedFault("Name", ...), and the two wrappers that
// build the name: the configuration manager's Fault("CM_...") and the shell link's
// Set(field, value, "SetPath") for "IShellLinkW::SetPath".
std::set<std::string> CallsInSources(std::set<std::string>& filesBuildingNames) {
  std::set<std::string> calls;
  const std::regex literal(R"re(\bInjectedFault\(\s*"([^"]+)\")re");
  const std::regex built(R"re(\bInjectedFault\(\s*[^"\s])re");
  const std::regex configManager(R"re(\bFault\(\s*"([^"]+)\")re");
  const std::regex shellLink(R"re(\bSet\([^;()]*,\s*"(Set\w+)"\))re");
  for (const auto& entry : fs::directory_iterator(kSimSources)) {
    const std::string text = Text(entry.path());
    Collect(text, literal, "", calls);
    if (std::regex_search(text, built)) filesBuildingNames.insert(entry.path().filename().string());
    if (entry.path().filename() == "config_manager.cpp") Collect(text, configManager, "", calls);
    if (entry.path().filename() == "shell.cpp") Collect(text, shellLink, "IShellLinkW::", calls);
  }
  return calls;
}

TEST(SimulatedCalls, TheListIsTheCallsTheSimulatedMachineChecks) {
  ASSERT_TRUE(fs::is_directory(kSimSources)) << kSimSources;
  std::set<std::string> filesBuildingNames;
  const auto inSources = CallsInSources(filesBuildingNames);
  // A new place that builds a call's name must be taught to CallsInSources above.
  EXPECT_EQ(filesBuildingNames, (std::set<std::string>{"config_manager.cpp", "machine.cpp", "machine.h", "shell.cpp"}));
  std::set<std::string> listed;
  for (auto name : simulator::SimulatedCalls()) listed.insert(std::string(name));
  EXPECT_EQ(listed.size(), simulator::SimulatedCalls().size()) << "a name is listed twice";
  for (const auto& name : inSources) EXPECT_TRUE(listed.count(name)) << name << " is checked but not listed";
  for (const auto& name : listed) EXPECT_TRUE(inSources.count(name)) << name << " is listed but checked nowhere";
  EXPECT_GT(inSources.size(), 50u) << "the sources were not read";
}

TEST(SimulatedCalls, NamesAreComparedExactly) {
  EXPECT_TRUE(simulator::IsSimulatedCall("CreateFileW"));
  EXPECT_TRUE(simulator::IsSimulatedCall("IShellLinkW::SetPath"));
  EXPECT_FALSE(simulator::IsSimulatedCall("createfilew"));
  EXPECT_FALSE(simulator::IsSimulatedCall("CreateFile"));
}

}  // namespace
