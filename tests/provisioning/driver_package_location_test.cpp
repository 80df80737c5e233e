// Finding the USB driver package: below the current directory first, then on CD-ROMs.
#include "DriverInstall/USBInstallService/provisioning/DriverPackageLocation.h"
#include "platform/drives.h"
#include "platform/sim/volumes.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

class PackageLocationTest : public SimTest {
 protected:
  void SetUp() override { StartTrace(); }
  sim::Volumes& volumes() { return machine.Get<sim::Volumes>(); }
  // The search below the current directory looks for the USB INF in usb\Windows10, so both the
  // directory and the file have to be set.
  void PackageBelow(const std::wstring& current) {
    volumes().SetCurrentDirectory(current);
    fs().WriteTextFile(current + L"\\usb\\Windows10\\vlx22usbdrv.inf", "[Version]");
  }
  // Media are recognized by the network INF, network\vlx22drv.inf, and not by the USB one. A drive
  // without it is still listed and is searched if its type fits.
  void Media(wchar_t letter, std::uint32_t type, bool withPackage) {
    volumes().AddDrive(letter, type);
    if (withPackage) fs().WriteTextFile(std::wstring{letter} + L":\\network\\vlx22drv.inf", "[Version]");
  }
};

// The folder comes back with its closing backslash and the INF name separately, so a caller can
// join them directly. The drive list is not even asked for when the first place has the package.
TEST_F(PackageLocationTest, PackageBelowTheCurrentDirectoryWinsOverACdRom) {
  PackageBelow(L"C:\\Arden");
  Media(L'D', platform::kDriveCdrom, true);
  std::wstring folder, inf;
  EXPECT_EQ(LocateUsbDriverPackage(folder, inf), 0);
  EXPECT_EQ(folder, L"C:\\Arden\\usb\\Windows10\\");
  EXPECT_EQ(inf, L"vlx22usbdrv.inf");
  EXPECT_EQ(machine.faults().CallCount("GetLogicalDriveStringsW"), 0);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 163).at(0).arguments[0], "");
}

TEST_F(PackageLocationTest, CurrentDirectoryWithABlankGivesTheShortFolder) {
  PackageBelow(L"C:\\Program Files\\Arden");
  fs().SetShortPath(L"C:\\Program Files", L"C:\\PROGRA~1");
  fs().SetShortPath(L"C:\\Program Files\\Arden\\usb\\Windows10", L"C:\\PROGRA~1\\Arden\\usb\\WINDOW~1");
  std::wstring folder;
  EXPECT_EQ(FindDriverBelowCurrentDirectory(folder), 0);
  // Both registered short names are applied, and the closing backslash is added to the short form
  // as well.
  EXPECT_EQ(folder, L"C:\\PROGRA~1\\Arden\\usb\\WINDOW~1\\");
  // Event numbers count within their trace group: this 79 is a Utility event and has nothing to do
  // with Provisioning event 79.
  EXPECT_EQ(EventsOf(TraceGroup::Utility, 79).at(0).arguments[0], "Success");  // the path check
}

TEST_F(PackageLocationTest, NoShortFormMeansNotFoundThereAndCdRomsAreSearched) {
  PackageBelow(L"C:\\Program Files\\Arden");
  Media(L'E', platform::kDriveCdrom, true);
  // The package is there, but without a short path its folder cannot be used, so the search goes
  // on as if it were missing.
  machine.faults().Inject("GetShortPathNameW", {.error = platform::kErrorAccessDenied});
  std::wstring folder, inf;
  EXPECT_EQ(LocateUsbDriverPackage(folder, inf), 0);
  EXPECT_EQ(folder, L"E:\\network\\");
  EXPECT_EQ(inf, L"vlx22usbdrv.inf");  // the network folder's USB INF is not checked
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 159).at(0).arguments, (std::vector<std::string>{"1", "E:\\network\\"}));
}

TEST_F(PackageLocationTest, OnlyCdRomDrivesAreSearchedInListOrder) {
  Media(L'D', platform::kDriveRemovable, true);
  Media(L'F', platform::kDriveRemote, true);
  Media(L'G', platform::kDriveCdrom, false);
  Media(L'H', platform::kDriveCdrom, true);
  Media(L'I', platform::kDriveCdrom, true);
  fs().WriteTextFile(L"C:\\network\\vlx22drv.inf", "[Version]");  // fixed disk
  std::wstring folder;
  EXPECT_EQ(FindDriverOnMedia(folder), 0);
  EXPECT_EQ(folder, L"H:\\network\\");
  const auto misses = EventsOf(TraceGroup::Provisioning, 153);
  // One miss, for G: the drives of other types were not looked at.
  ASSERT_EQ(misses.size(), 1u);
  EXPECT_EQ(misses[0].arguments[0], "G:\\network\\vlx22drv.inf");
}

TEST_F(PackageLocationTest, NothingAnywhere) {
  Media(L'D', platform::kDriveCdrom, false);
  // The old text shows that a failed search clears the INF name and does not leave the caller's
  // value standing.
  std::wstring folder, inf = L"stale";
  EXPECT_EQ(LocateUsbDriverPackage(folder, inf), 3);
  EXPECT_EQ(inf, L"");
  EXPECT_EQ(folder, L"");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 159).at(0).arguments, (std::vector<std::string>{"0", ""}));
}

TEST_F(PackageLocationTest, UnavailableCurrentDirectoryCountsAsEmpty) {
  volumes().SetCurrentDirectory(L"");
  std::wstring folder;
  // On failure this function still leaves the folder it tried, here one with nothing before the
  // first backslash, so the return value has to be checked first. LocateUsbDriverPackage, in
  // contrast, hands back an empty folder when it finds nothing.
  EXPECT_EQ(FindDriverBelowCurrentDirectory(folder), 2);
  EXPECT_EQ(folder, L"\\usb\\Windows10\\");
}

// The drive list takes two calls, and either can fail. The first fault hits the first call (event
// 158); the second fault skips one call and hits the next (event 156). With both used up, the last
// search succeeds.
TEST_F(PackageLocationTest, DriveListFailures) {
  Media(L'D', platform::kDriveCdrom, true);
  std::wstring folder;
  machine.faults().Inject("GetLogicalDriveStringsW", {.error = platform::kErrorAccessDenied, .times = 1});
  EXPECT_EQ(FindDriverOnMedia(folder), 2);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 158).at(0).arguments[0], "5");
  machine.faults().Inject("GetLogicalDriveStringsW", {.error = platform::kErrorAccessDenied, .skip = 1, .times = 1});
  EXPECT_EQ(FindDriverOnMedia(folder), 2);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 156).at(0).arguments[0], "5");
  EXPECT_EQ(FindDriverOnMedia(folder), 0);
}

// The error is a C runtime errno value, as _wstat reports it, not a Windows error code: 2 is
// ENOENT, 22 EINVAL and 13 EACCES.
struct StatCase {
  const char* name;
  std::uint32_t error;
  std::uint16_t event;
};

class FileExistsTest : public PackageLocationTest, public ::testing::WithParamInterface<StatCase> {};

// All errors give the same result, 2; only the event tells them apart.
TEST_P(FileExistsTest, ErrorNumbers) {
  machine.faults().Inject("_wstat", {.error = GetParam().error});
  EXPECT_EQ(FileExists(L"C:\\x"), 2);
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, GetParam().event));
}

INSTANTIATE_TEST_SUITE_P(Provisioning, FileExistsTest,
                         ::testing::Values(StatCase{"NoSuchFile", 2, 153}, StatCase{"InvalidArgument", 22, 154},
                                           StatCase{"Other", 13, 155}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder counts as existing too, so a result of 0 does not prove that the path is a file. A
// wildcard is an invalid argument (event 154), not a pattern to match.
TEST_F(PackageLocationTest, FileExistsForFilesAndFolders) {
  fs().WriteTextFile(L"C:\\a\\b.txt", "x");
  EXPECT_EQ(FileExists(L"C:\\a\\b.txt"), 0);
  EXPECT_EQ(FileExists(L"C:\\a"), 0);
  EXPECT_EQ(FileExists(L"C:\\a\\c.txt"), 2);
  EXPECT_EQ(FileExists(L"C:\\a\\*.txt"), 2);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 152).size(), 2u);
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 153));
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 154));
}

}  // namespace
