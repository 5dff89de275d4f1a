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
};

using SectionBuilder = ReportSection (*)(sim::Platform& platform);
// Writes files below out_dir; returns false with *error set on failure.
using ArtifactWriter = bool (*)(sim::Platform& platform, const std::filesystem::path& out_dir,
                                std::string* error);

// Sections and artifact writers of the subsystems.
ReportSection ProtocolsSection(sim::Platform& platform);
ReportSection SaNvsSection(sim::Platform& platform);
ReportSection AllocationsSection(sim::Platform& platform);
ReportSection HardwareAccessSection(sim::Platform& platform);
bool WriteNvsArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                      std::string* error);
// ACPI tables, the S3 boot script, PCI enumeration complete, the SG root port (report_acpi.cpp).
ReportSection AcpiTablesSection(sim::Platform& platform);
ReportSection PciEnumCompleteSection(sim::Platform& platform);
ReportSection SgRootPortSection(sim::Platform& platform);
ReportSection BootScriptSection(sim::Platform& platform);
bool WriteAcpiArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error);
bool WriteBootScriptArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                             std::string* error);
// The installed DMAR decoded, the legacy region's PAM state and Legacy Region 2 calls; every DMAR
// copy of the boot as dmar/copy-N.dat (report_dmar.cpp).
ReportSection DmarSection(sim::Platform& platform);
// The template scopes and structures the installed DMAR lacks, with the reason where the
// driver's data shows it (report_dmar_dropped.cpp).
void AddDmarDropped(sim::Platform& platform, const sim::DmarInfo& installed, ReportSection* section,
                    nlohmann::ordered_json* json);
ReportSection LegacyRegionSection(sim::Platform& platform);
bool WriteDmarArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error);
// The IgdOpRegion by field, the discrete OpRegion, the switchable-graphics SaNvsArea fields,
// the installed DMAR's IGD unit and stolen memory, video ROM runs; opregion.bin (8192 bytes)
// and discrete-opregion.bin (report_graphics.cpp).
ReportSection GraphicsSection(sim::Platform& platform);
bool WriteGraphicsArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                            std::string* error);
// The driver's debug log: errors and warnings, or every line with verbose (report_log.cpp).
ReportSection DebugLogSection(sim::Platform& platform, bool verbose);

// PCI Express links per PEG root port with the reasons; pci.lspci (report_pcie.cpp).
ReportSection PcieLinksSection(sim::Platform& platform);
bool WritePciArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                      std::string* error);

}  // namespace sadxe
