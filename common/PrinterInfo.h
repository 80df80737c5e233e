#pragma once
// The printer-information record: every fact a card printer reports about itself, moved as
// the "PrinterInfo" XML document. The printer's driver hands that document over through the
// Bidi channel (IBidiGetPrinterInfo.h); FromXml reads it and ToXml writes the same format.
//
// Members are named exactly like their elements. The record has no lock: one thread uses a
// record at a time. Create it on the heap and delete it through the virtual destructor.
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "platform/xml_dom.h"

class PrinterInfo {
 public:
  PrinterInfo();
  virtual ~PrinterInfo();
  PrinterInfo(const PrinterInfo&) = delete;
  PrinterInfo& operator=(const PrinterInfo&) = delete;

  // The serialised document; nullopt when the document could not be built. With keepXmlCopy
  // set it is also saved to the diagnostics file (a failed save still returns the text).
  virtual std::optional<std::wstring> ToXml();
  // Copies every fact the document holds into the record; facts it lacks keep their values,
  // except PrintEngineType (0 when missing) and RibbonSequence (rebuilt). Reports nothing:
  // failures are traced. A document with a document type declaration is refused unread.
  virtual void FromXml(std::wstring text);
  virtual void SetKeepXmlCopy(bool flag);

  std::int32_t PrinterStatus = 0, PortType = 0;
  std::wstring PrinterAddress = L"0.0.0.0";
  std::int32_t MessageNumber = 0, OptionRewritable = 0, PrintRibbonType = 0, RibbonRemaining = 0,
               RibbonPartNumber = 0, UVCurableRibbon = 0;
  std::wstring RibbonLotCode, RibbonSerialNumber;
  std::int32_t RibbonRegionCode = 0, RetransferFilmSupplyCode = 0, RetransferFilmPercentRemaining = 0,
               RetransferFilmPartNumber = 0;
  std::wstring RetransferFilmLotCode, RetransferFilmSerialNumber;
  std::int32_t RetransferHeaterPercentReady = 0;
  std::wstring PrinterModel, PrinterSerialNumber;
  std::int32_t Duplex = 0;
  std::wstring Magstripe = L"None", Smartcard = L"None";
  std::wstring FirmwareNumber, EmbosserFirmwareNumber, MultiHopperVersion;
  std::int32_t OptionPrinterBarcodeReader = 0, Color300x300 = 0, Color300x600 = 0, Monochrome300x300 = 0,
               Monochrome300x600 = 0, Monochrome300x1200 = 0, Topcoat300x300 = 0, Color600x300 = 0,
               Color600x600 = 0, Monochrome600x300 = 0, Monochrome600x600 = 0, Topcoat600x600 = 0,
               Fluorescent600x600 = 0, ConnectionProtocol = 0, RVMX1 = 0, RVMX2 = 0, RVMX1Secure = 0,
               RVMX2Secure = 0, ExceptionSlot = 0, Inputhopper = 0, Outputhopper = 0, Rejecthopper = 0,
               SixInputhopper = 0, ThreeInputThreeOutputHopper = 0, InputHopperType = 0, HopperAutoDetect = 0,
               Locks = 0, Indent = 0, MagstripeAamvaEncoding = 0, MagstripeSaflokEncoding = 0,
               MagstripeTimeloxEncoding = 0, MagstripeVingEncoding = 0, SmartCardContactSwitch = 0,
               SmartCardDualiDeAbcm = 0, SmartCardTunnel = 0, ObscureBlackPanel = 0, EmbossModule = 0,
               EmbossModuleIndent = 0, EmbossModuleTop = 0, EmbossModuleLocks = 0, IndentRibbonType = 0,
               IndentRibbonRemaining = 0, IndentRibbonPartNumber = 0, TopperRibbonType = 0,
               TopperRibbonRemaining = 0, PrinterMode = 0, PowerState = 0, JobQueueState = 0, LockState = 0,
               PrintHead = 0, OptionSecondaryMagstripeJIS = 0, TactileImpresserFoilType = 0,
               TactileImpresser = 0, TactileImpresserFoilRemaining = 0, TactileImpresserPartNumber = 0;
  std::wstring TactileImpresserLotCode, TactileImpresserSerialNumber;
  std::int32_t LaminatorHeaterPercentReady = 0, L1Laminate = 0, L1LaminateType = 0, L1LaminateRemaining = 0,
               L1LaminatePartNumber = 0;
  std::wstring L1LaminateLotCode, L1LaminateSerialNumber;
  std::int32_t L2Laminate = 0, L2LaminateType = 0, L2LaminateRemaining = 0, L2LaminatePartNumber = 0;
  std::wstring L2LaminateLotCode, L2LaminateSerialNumber, LaminatorFirmwareVersion;
  std::int32_t LaminatorImpresser = 0, LaminatorScanner = 0, CustomMonoChromePanelSupport = 0, LaserModule = 0,
               LaserVisionRegistration = 0;
  std::wstring LaserVersion;
  std::int32_t Cloaking = 0, Kiosk = 0, RearPick = 0, UVCureModule = 0;
  std::vector<std::wstring> RibbonSequence;
  bool keepXmlCopy = false;
  // Held only while ToXml or FromXml runs.
  std::unique_ptr<platform::XmlDocument> document;
  std::unique_ptr<platform::XmlNode> rootElement, currentElement;
  std::wstring rootName = L"PrinterInfo";
  std::int32_t PrintEngineType = 0, EnhancedDTCPrinter = 0;

  // Finds rootName/name (the first such child of the root) and converts its text (S_OK),
  // S_FALSE when absent, the DOM HRESULT when a DOM call failed. A number without digits or
  // beyond 32 bits throws.
  std::int32_t ReadLongElement(const std::wstring& name, std::int32_t& value);
  std::int32_t ReadStringElement(const std::wstring& name, std::wstring& text);

 private:
  std::int32_t AddLongElement(const std::wstring& name, std::int32_t value);
  std::int32_t AddStringElement(const std::wstring& name, std::wstring value);
  std::int32_t BuildDocument(std::optional<std::wstring>& text);
  void ReadDocument();
  void IndexRootChildren();
  std::int32_t FindElement(const std::wstring& name, platform::XmlNode*& element) const;
  void ReleaseDom();

  // The root's element children by name (the first of each name), built once per FromXml.
  std::unordered_map<std::wstring, std::unique_ptr<platform::XmlNode>> rootChildren_;
};
