// Report section of the switchable-graphics root port the driver chose and the chipset series
// it found.
#include <string>

#include "driver/core/sg_root_port.h"
#include "tools/sadxe/report.h"

namespace sadxe {

// Writes each fact twice, as a text line for a person and as a JSON value: the chosen root port,
// or none, and the chipset series. The values are read from GetSgRootPortState, so they are the
// ones in place when this is called; the platform argument is unused. A fact with no value is
// spelled out in the text and is null in the JSON, so kChipsetSeriesUnknown is not printed as a
// number.
ReportSection SgRootPortSection(sim::Platform& platform) {
  (void)platform;
  ReportSection section{
      "Switchable-graphics root port", "sg_root_port", {}, nlohmann::json::object()};
  UINT8 series = GetSgRootPortState()->ChipsetSeries;
  if (SgRootPortPresent()) {
    section.lines.push_back("root port: " +
                            PciFunctionText(0, GetSgRootPortState()->SgRootPortDevice,
                                            GetSgRootPortState()->SgRootPortFunction));
    section.json["pci_function"] = PciFunctionText(0, GetSgRootPortState()->SgRootPortDevice,
                                                   GetSgRootPortState()->SgRootPortFunction);
  } else {
    section.lines.push_back("root port: none");
    section.json["pci_function"] = nullptr;
  }
  section.lines.push_back(series == kChipsetSeriesUnknown
                              ? std::string("chipset series: not determined or no table row")
                              : "chipset series: " + std::to_string(series));
  section.json["chipset_series"] =
      series == kChipsetSeriesUnknown ? nlohmann::json(nullptr) : nlohmann::json(series);
  return section;
}

}  // namespace sadxe
