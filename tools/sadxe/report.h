// The `sadxe boot` report: sections for a person (title and lines) that carry the same content as
// JSON, and the artifacts `--out DIR` writes. Each subsystem's section lives in its own file
// (report_<subsystem>.cpp); boot_command.cpp lists them in report order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/boot/platform.h"

namespace sadxe {

struct ReportSection {
  std::string title;               // "ACPI tables"
  std::string key;                 // JSON key: "acpi_tables"
  std::vector<std::string> lines;  // text form, one line each, without indentation
  nlohmann::json json;             // the same content as JSON
};

using SectionBuilder = ReportSection (*)(sim::Platform& platform);
// Writes files below out_dir; returns false with *error set on failure.
using ArtifactWriter = bool (*)(sim::Platform& platform, const std::filesystem::path& out_dir,
                                std::string* error);

// Writes bytes to out_dir/relative (creating folders); false with *error on failure. The file is
// written under a temporary name and renamed, so a failed run leaves no half-written file.
bool WriteArtifact(const std::filesystem::path& out_dir, const std::string& relative,
                   const void* data, size_t size, std::string* error);

// "0x%0*X" formatting helpers for report lines.
std::string Hex(uint64_t value, int digits = 0);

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
ReportSection LegacyRegionSection(sim::Platform& platform);
bool WriteDmarArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error);
// The IgdOpRegion by field, the discrete OpRegion, the switchable-graphics SaNvsArea fields,
// the installed DMAR's IGD unit and stolen memory, video ROM runs; opregion.bin (8192 bytes)
// and discrete-opregion.bin (report_graphics.cpp).
ReportSection GraphicsSection(sim::Platform& platform);
bool WriteGraphicsArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                            std::string* error);

}  // namespace sadxe
