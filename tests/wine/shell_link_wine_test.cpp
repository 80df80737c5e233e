// The dashboard shortcut as Wine's shell writes it: CreateShortcut's .lnk loaded back through
// IShellLinkW and IPersistFile::Load, its target, arguments, description and show command.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
// Plain seam names below, not the SDK's A/W macros.
#include "platform/win32/undef_sdk_names.h"

#include <gtest/gtest.h>

#include <string>

#include "DriverInstall/USBInstallService/postinstall/Shortcuts.h"
#include "tests/support/Backend.h"
#include "tests/support/CaseName.h"

namespace {

// Creates a shortcut with the product's CreateShortcut and reads the file back through the shell's
// own link object, so the check rests on what was saved. Each LinkCase supplies a target and a
// description; the test rebuilds a shared folder, writes the target, creates the link, and
// compares what Load returns. Because the cases use the same folder and link name, they cannot run
// at the same time.
struct LinkCase {
  const char* what;
  std::wstring target;       // created as a file before the link
  std::wstring description;
};

class ShellLinkWine : public ::testing::TestWithParam<LinkCase> {};

const std::wstring kFolder = L"C:\\arden wine links";

// What the link file holds, read with the shell's own link object.
struct LinkContents {
  std::wstring path, arguments, description;
  // Starts at 0, which is SW_HIDE, so a link that could not be read fails the SW_SHOWNORMAL check.
  int showCommand = 0;
};

// Needs COM initialised on the calling thread. Failures are recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value; the fields then keep their defaults.
LinkContents Load(const std::wstring& linkPath) {
  LinkContents out;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  EXPECT_EQ(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
            S_OK);
  if (!link) return out;
  EXPECT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
  if (file && file->Load(linkPath.c_str(), STGM_READ) == S_OK) {
    wchar_t text[INFOTIPSIZE] = {};
    if (link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK) out.path = text;
    // Cleared before the next getter so that text from the previous one cannot pass for its
    // result.
    text[0] = L'\0';
    if (link->GetArguments(text, INFOTIPSIZE) == S_OK) out.arguments = text;
    text[0] = L'\0';
    if (link->GetDescription(text, INFOTIPSIZE) == S_OK) out.description = text;
    link->GetShowCmd(&out.showCommand);
  } else {
    ADD_FAILURE() << "IPersistFile::Load failed";
  }
  if (file) file->Release();
  link->Release();
  return out;
}

TEST_P(ShellLinkWine, TheLinkReadsBackAsCreateShortcutWroteIt) {
  const LinkCase& c = GetParam();
  testing_backend::RemoveTree(kFolder);
  testing_backend::CreateFolder(kFolder);
  testing_backend::WriteFileBytes(c.target, "MZ");
  const std::wstring linkPath = kFolder + L"\\Arden Dashboard.lnk";

  postinstall::CreateShortcut(c.target, linkPath, c.description);
  ASSERT_TRUE(testing_backend::ReadFileBytes(linkPath).has_value()) << "no link file";

  // COM is entered only after CreateShortcut has run, so the product call gets no help from this
  // test's apartment.
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const LinkContents link = Load(linkPath);
  // S_FALSE, meaning already initialised, also counts as success and needs its matching
  // CoUninitialize; a failed call must not be balanced. Load has released its interfaces by now.
  if (SUCCEEDED(init)) ::CoUninitialize();
  EXPECT_EQ(link.path, c.target);
  EXPECT_EQ(link.arguments, L" ");
  EXPECT_EQ(link.description, c.description);
  EXPECT_EQ(link.showCommand, SW_SHOWNORMAL);
  testing_backend::RemoveTree(kFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ShellLinkWine,
    ::testing::Values(LinkCase{"PlainTarget", kFolder + L"\\dashboard.exe", L"Arden Card Printer Dashboard"},
                      LinkCase{"BlanksAndNonAscii", kFolder + L"\\Tableau de bord \u00e9t\u00e9.exe",
                               L"Tableau de bord \u00e9t\u00e9 \u2013 Arden"},
                      LinkCase{"EmptyDescription", kFolder + L"\\dash.exe", L""}),
    NameByWhat());

}  // namespace
