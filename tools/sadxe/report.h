// The `sadxe boot` report: sections for a person (title and lines) that carry the same content as
// JSON, and the artifacts `--out DIR` writes. Each subsystem's section lives in its own file
// (report_<subsystem>.cpp); boot_command.cpp lists them in report order. Values are written the
// way report_format.h says (hex strings, "@0x030" offsets, Printable() for outside text).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/boot/platform.h"
#include "tools/report/dmar_decode.h"
#include "tools/sadxe/artifact_dir.h"
#include "tools/sadxe/report_format.h"

namespace sadxe {

struct ReportSection {
  ReportSection() = default;
  ReportSection(std::string title_text, std::string json_key, std::vector<std::string> text_lines,
                nlohmann::json json_value)
      : title(std::move(title_text)),
        key(std::move(json_key)),
        lines(std::move(text_lines)),
        json(std::move(json_value)) {}

  std::string title;               // "ACPI tables"
  std::string key;                 // JSON key: "acpi_tables"
  std::vector<std::string> lines;  // text form, one line each, without indentation
  nlohmann::json json;             // the same content as JSON
  // Problems worth a reader's attention (an invalid checksum, a leak, refused records), each a
  // short text; the closing summary counts them and JSON lists them under "summary".
  std::vector<std::string> warnings;
  // Failures (the driver's own errors): counted and listed apart from the warnings.
  std::vector<std::string> errors;
};

using SectionBuilder = ReportSection (*)(sim::Platform& platform);
// Writes files below out_dir; returns false with *error set on failure.
using ArtifactWriter = bool (*)(sim::Platform& platform, const std::filesystem::path& out_dir,
                                std::string* error);

// The sections and artifact writers, by file.

// report_core.cpp: the protocols installed, the SaNvsArea by field, the allocations (and leaks)
// and the hardware access counts; nvs.bin.
ReportSection ProtocolsSection(sim::Platform& platform);
ReportSection SaNvsSection(sim::Platform& platform);
ReportSection AllocationsSection(sim::Platform& platform);
ReportSection HardwareAccessSection(sim::Platform& platform);
bool WriteNvsArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                      std::string* error);

// report_graphics.cpp: the IgdOpRegion by field, the discrete OpRegion, the switchable-graphics
// SaNvsArea fields, the installed DMAR's IGD unit and stolen memory, video ROM runs;
// opregion.bin (8192 bytes) and discrete-opregion.bin.
ReportSection GraphicsSection(sim::Platform& platform);
bool WriteGraphicsArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                            std::string* error);

// report_acpi.cpp: every ACPI table the boot installed, with its checksum and why it is gone
// when it is; acpi/<signature>-<oem table id>.dat.
ReportSection AcpiTablesSection(sim::Platform& platform);
bool WriteAcpiArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error);

// report_dmar.cpp: the installed DMAR decoded; every DMAR copy of the boot as dmar/copy-N.dat.
ReportSection DmarSection(sim::Platform& platform);
bool WriteDmarArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error);
// report_dmar_dropped.cpp: the template scopes and structures the installed DMAR lacks, with
// the reason where the driver's data shows it (part of the DMAR section).
void AddDmarDropped(sim::Platform& platform, const sim::DmarInfo& installed, ReportSection* section,
                    nlohmann::ordered_json* json);

// report_pci_enum_complete.cpp: the PCI-enumeration-complete outcome (deferred or done here),
// the deferral port's writes and the host-bridge lock.
ReportSection PciEnumCompleteSection(sim::Platform& platform);

// report_pcie.cpp: PCI Express links per PEG root port with the reasons; pci.lspci.
ReportSection PcieLinksSection(sim::Platform& platform);
bool WritePciArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                      std::string* error);

// report_sg_root_port.cpp: the switchable-graphics root port and the chipset series.
ReportSection SgRootPortSection(sim::Platform& platform);

// report_boot_script.cpp: the S3 boot script's records; bootscript.json.
ReportSection BootScriptSection(sim::Platform& platform);
bool WriteBootScriptArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                             std::string* error);

// report_legacy_region.cpp: the PAM state of the legacy region's segments, the cache attributes
// set and the board's Legacy Region 2 calls.
ReportSection LegacyRegionSection(sim::Platform& platform);

// report_log.cpp: the driver's debug log: errors and warnings, or every line with verbose; each
// error and warning of the log is one of the summary's.
ReportSection DebugLogSection(sim::Platform& platform, bool verbose);

}  // namespace sadxe
