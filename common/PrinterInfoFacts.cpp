/*
 * Ties XML element names to the PrinterInfo members that hold their values, in two constant
 * tables: one in writing order, one in reading order. Each row carries a name, a kind and a
 * pointer to member, so code that walks a table can treat a fact by its kind without naming the
 * member. The tables are handed out as spans. The numbered ribbon sequence entries vary in count,
 * so they share a single row and get their element names from a function instead.
 */
#include "common/PrinterInfoFacts.h"

#include <iterator>

namespace printerinfo {

namespace {

// The member's spelling becomes the element name: N(Duplex) yields L"Duplex" and
// &PrinterInfo::Duplex. The empty L"" makes the joined literal wide, since # alone gives a narrow
// one. Renaming a member in PrinterInfo therefore also renames its element in the document.
#define N(member) Fact{L"" #member, FactKind::Number, &PrinterInfo::member, nullptr}
// Text rows leave the number pointer null and number rows the text pointer, so the kind must be
// checked before either is used. Using the wrong macro for a member does not compile, because the
// pointer types differ.
#define T(member) Fact{L"" #member, FactKind::Text, nullptr, &PrinterInfo::member}

// The position of a row is its place in the order. The RibbonSequence row is spelled out because
// its member is a vector, which neither pointer type can address; both its pointers stay null. A
// new fact needs a row here, another in kReadingOrder if it is to be read back, and higher counts
// in the assertions below.
const Fact kDocumentOrder[] = {
    N(PrinterStatus), N(MessageNumber), N(JobQueueState), N(PowerState), N(Locks), N(LockState), N(PortType),
    N(OptionRewritable), T(PrinterAddress), T(PrinterModel), T(PrinterSerialNumber), T(FirmwareNumber),
    N(ConnectionProtocol), T(Magstripe), N(OptionSecondaryMagstripeJIS), T(Smartcard), N(Duplex),
    N(InputHopperType), N(HopperAutoDetect), N(PrintHead), N(Color300x300), N(Color300x600), N(Monochrome300x300),
    N(Monochrome300x600), N(Monochrome300x1200), N(Topcoat300x300), N(Topcoat600x600), N(Fluorescent600x600),
    N(Color600x600), N(Color600x300), N(Monochrome600x600), N(Monochrome600x300), N(EmbossModule),
    T(EmbosserFirmwareNumber), T(MultiHopperVersion), N(LaminatorHeaterPercentReady), T(LaminatorFirmwareVersion),
    N(L1Laminate), N(L2Laminate), N(LaminatorImpresser), N(LaminatorScanner), N(TactileImpresser),
    N(OptionPrinterBarcodeReader), N(RetransferHeaterPercentReady), N(Kiosk), N(RearPick), N(LaserModule),
    N(LaserVisionRegistration), T(LaserVersion), N(ObscureBlackPanel), N(Cloaking), N(Indent), N(UVCureModule),
    N(PrintRibbonType), N(RibbonRemaining), T(RibbonSerialNumber), T(RibbonLotCode), N(RibbonPartNumber),
    N(RibbonRegionCode), N(UVCurableRibbon), N(PrintEngineType), N(EnhancedDTCPrinter),
    N(RetransferFilmSupplyCode), N(RetransferFilmPartNumber), N(RetransferFilmPercentRemaining),
    T(RetransferFilmSerialNumber), T(RetransferFilmLotCode), N(IndentRibbonType), N(IndentRibbonRemaining),
    N(IndentRibbonPartNumber), N(TopperRibbonType), N(TopperRibbonRemaining), N(L1LaminateType),
    N(L1LaminateRemaining), T(L1LaminateSerialNumber), T(L1LaminateLotCode), N(L1LaminatePartNumber),
    N(L2LaminateType), N(L2LaminateRemaining), T(L2LaminateSerialNumber), T(L2LaminateLotCode),
    N(L2LaminatePartNumber), N(TactileImpresserFoilType), N(TactileImpresserFoilRemaining),
    T(TactileImpresserSerialNumber), T(TactileImpresserLotCode), N(TactileImpresserPartNumber), N(Inputhopper),
    Fact{L"RibbonSequence", FactKind::RibbonSequence}, N(RVMX1), N(RVMX2), N(RVMX1Secure), N(RVMX2Secure),
    N(ExceptionSlot), N(SixInputhopper), N(ThreeInputThreeOutputHopper), N(Outputhopper), N(Rejecthopper),
    N(MagstripeAamvaEncoding), N(MagstripeSaflokEncoding), N(MagstripeTimeloxEncoding), N(MagstripeVingEncoding),
    N(SmartCardContactSwitch), N(SmartCardDualiDeAbcm), N(SmartCardTunnel), N(EmbossModuleIndent),
    N(EmbossModuleTop), N(EmbossModuleLocks), N(PrinterMode), N(CustomMonoChromePanelSupport),
};

// As the document order, except: PrintEngineType and EnhancedDTCPrinter come right after
// Monochrome600x300, MultiHopperVersion before EmbossModule, and RibbonRegionCode is not read.
const Fact kReadingOrder[] = {
    N(MessageNumber), N(JobQueueState), N(PowerState), N(Locks), N(LockState), N(PortType), N(OptionRewritable),
    T(PrinterAddress), T(PrinterModel), T(PrinterSerialNumber), T(FirmwareNumber), N(ConnectionProtocol),
    T(Magstripe), N(OptionSecondaryMagstripeJIS), T(Smartcard), N(Duplex), N(InputHopperType),
    N(HopperAutoDetect), N(PrintHead), N(Color300x300), N(Color300x600), N(Monochrome300x300),
    N(Monochrome300x600), N(Monochrome300x1200), N(Topcoat300x300), N(Topcoat600x600), N(Fluorescent600x600),
    N(Color600x600), N(Color600x300), N(Monochrome600x600), N(Monochrome600x300), N(PrintEngineType),
    N(EnhancedDTCPrinter), T(MultiHopperVersion), N(EmbossModule), T(EmbosserFirmwareNumber),
    N(LaminatorHeaterPercentReady), T(LaminatorFirmwareVersion), N(L1Laminate), N(L2Laminate),
    N(LaminatorImpresser), N(LaminatorScanner), N(TactileImpresser), N(OptionPrinterBarcodeReader),
    N(RetransferHeaterPercentReady), N(Kiosk), N(RearPick), N(LaserModule), N(LaserVisionRegistration),
    T(LaserVersion), N(ObscureBlackPanel), N(Cloaking), N(Indent), N(UVCureModule), N(PrintRibbonType),
    N(RibbonRemaining), T(RibbonSerialNumber), T(RibbonLotCode), N(RibbonPartNumber), N(UVCurableRibbon),
    N(RetransferFilmSupplyCode), N(RetransferFilmPartNumber), N(RetransferFilmPercentRemaining),
    T(RetransferFilmSerialNumber), T(RetransferFilmLotCode), N(IndentRibbonType), N(IndentRibbonRemaining),
    N(IndentRibbonPartNumber), N(TopperRibbonType), N(TopperRibbonRemaining), N(L1LaminateType),
    N(L1LaminateRemaining), T(L1LaminateSerialNumber), T(L1LaminateLotCode), N(L1LaminatePartNumber),
    N(L2LaminateType), N(L2LaminateRemaining), T(L2LaminateSerialNumber), T(L2LaminateLotCode),
    N(L2LaminatePartNumber), N(TactileImpresserFoilType), N(TactileImpresserFoilRemaining),
    T(TactileImpresserSerialNumber), T(TactileImpresserLotCode), N(TactileImpresserPartNumber), N(Inputhopper),
    Fact{L"RibbonSequence", FactKind::RibbonSequence}, N(RVMX1), N(RVMX2), N(RVMX1Secure), N(RVMX2Secure),
    N(ExceptionSlot), N(SixInputhopper), N(ThreeInputThreeOutputHopper), N(Outputhopper), N(Rejecthopper),
    N(MagstripeAamvaEncoding), N(MagstripeSaflokEncoding), N(MagstripeTimeloxEncoding), N(MagstripeVingEncoding),
    N(SmartCardContactSwitch), N(SmartCardDualiDeAbcm), N(SmartCardTunnel), N(EmbossModuleIndent),
    N(EmbossModuleTop), N(EmbossModuleLocks), N(PrinterMode), N(CustomMonoChromePanelSupport),
};

#undef N
#undef T

// Stops the build when a row is added or lost without the count being changed. Only the number is
// checked: two swapped rows, or one fact listed twice in place of another, still pass.
static_assert(std::size(kDocumentOrder) == 110, "109 facts and the RibbonSequence row");
// The RibbonSequence row counts here too, so 110 rows less the two left out give 108.
static_assert(std::size(kReadingOrder) == 108, "all but PrinterStatus and RibbonRegionCode");

}  // namespace

// The spans view arrays with static storage, so they stay valid for the whole run and nothing is
// copied.
std::span<const Fact> DocumentOrder() { return kDocumentOrder; }
std::span<const Fact> ReadingOrder() { return kReadingOrder; }

// Pads to at least four digits: 7 becomes RibbonSequence_0007, while 12345 keeps all five digits.
std::wstring RibbonSequenceEntryName(std::size_t index) {
  std::wstring digits = std::to_wstring(index);
  // The size test must come first: the subtraction is unsigned and would wrap to a huge count for
  // five or more digits.
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), L'0');
  return L"RibbonSequence_" + digits;
}

}  // namespace printerinfo
