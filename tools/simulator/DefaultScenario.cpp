#include "tools/simulator/DefaultScenario.h"

namespace simulator {

const std::string& DefaultScenarioText() {
  static const std::string text = R"json({
  "formatVersion": 1,
  "name": "two printers plugged in",
  "machine": {
    "folders": ["C:\\ArdenPrinterDriverUSBLog", "C:\\Program Files\\Arden", "C:\\Users\\Public\\Desktop",
                "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Arden Card Printer"],
    "files": [
      {"path": "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22mon.dll", "productVersion": "5.1.0.3"},
      {"path": "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22UI.dll", "productVersion": "5.1.0.3"},
      {"path": "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22PrinterToolBox.exe", "productVersion": "5.1.0.3"}
    ],
    "consoleUser": {"session": 1},
    "settingsFile": {"global": {"PrintSampleCard": 1, "DisplayDashboard": 1}},
    "drivers": [{"name": "Arden Card Printer", "inf": "C:\\Windows\\INF\\oem7.inf"}],
    "driverStore": ["C:\\Windows\\INF\\oem7.inf"],
    "latencies": {"printUiQueueInstall": 4000, "printUiDriverInstall": 6000, "pnputilAdd": 3000,
                  "wmiPortCreate": 300, "wmiQueueCreate": 1500, "wmiDriverAdd": 5000, "sampleCardPrint": 2000,
                  "wmiConnect": 40, "wmiQuery": 20, "wmiMethod": 20, "wmiObject": 5, "spoolerCall": 2}
  },
  "adapters": [
    {
      "number": 0, "serial": "A1B2C3D4",
      "deviceAddress": "169.254.10.2", "hostAddress": "169.254.10.1",
      "bidi": {"text": "<?xml version='1.0'?><PrinterInfo><PortType>1</PortType><PrinterAddress>169.254.10.2</PrinterAddress><FirmwareNumber>D3.17.4</FirmwareNumber></PrinterInfo>"}
    },
    {
      "number": 1, "serial": "E5F6A7B8",
      "deviceAddress": "169.254.11.2", "hostAddress": "169.254.11.1",
      "resetsBeforeAddress": 1,
      "bidi": {"text": "<?xml version='1.0'?><PrinterInfo><PortType>1</PortType><PrinterAddress>169.254.11.2</PrinterAddress><FirmwareNumber>D3.17.4</FirmwareNumber></PrinterInfo>"}
    }
  ],
  "trace": {"flags": 15},
  "timeline": [
    {"at": 0, "action": "start"},
    {"at": 1000, "action": "plug", "adapter": 0},
    {"at": 20000, "action": "plug", "adapter": 1},
    {"at": 60000, "action": "wait"},
    {"at": 61000, "action": "stop"}
  ]
})json";
  return text;
}

}  // namespace simulator
