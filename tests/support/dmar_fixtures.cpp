/*
 * Prepares a board whose firmware carries the DMAR template, runs the driver's DMAR update on it
 * and decodes what was installed. A test usually starts from DmarBoard, changes fields, functions
 * or template sections, and passes the board to RunDmar. The returned platform is then given to
 * the helpers that list, count or decode DMAR tables. Board changes must come before RunDmar,
 * since the platform is built from the board there. Problems are reported as non-fatal gtest
 * failures, so a helper still returns a value and the test goes on.
 */
#include "tests/support/dmar_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/acpi/dmar.h"
#include "host/board/board_firmware.h"
#include "host/board/board_loader.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"

namespace sim::test {

namespace {

PciFunctionSpec Endpoint(PciLocation location, const char* name, uint16_t device_id,
                         uint32_t class_code) {
  PciFunctionSpec spec;
  spec.location = location;
  spec.name = name;
  spec.vendor_id = 0x5AD0;
  spec.device_id = device_id;
  spec.class_code = class_code;
  return spec;
}

// A function already at this location wins, and the new spec is dropped whole, so the IDs given in
// DmarBoard apply only where the default board has nothing.
void EnsureFunction(Board* board, const PciFunctionSpec& spec) {
  for (const PciFunctionSpec& existing : board->pci) {
    if (existing.location == spec.location) {
      return;
    }
  }
  board->pci.push_back(spec);
}

}  // namespace

std::vector<uint8_t> DmarTemplateBytes() {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadFixture("Dmar", &bytes, &error)) {
    // The failure is only recorded, so the caller carries on with whatever bytes were read.
    ADD_FAILURE() << "cannot read the DMAR fixture: " << error;
  }
  return bytes;
}

Board DmarBoard() {
  Board board = DefaultBoard();
  board.protocols.pci_enumeration = PciEnumerationTiming::kNever;
  board.protocols.acpi_table = true;
  board.protocols.pcd_oem_table_id = 0x2052414D44584556ULL;  // "VEXDMAR "
  board.host_bridge.mchbar = 0xFED10001;
  // 0x02C0 is 0x02 in bits 15:8 plus 3 in bits 7:6.
  board.host_bridge.graphics_control = 0x02C0;  // GMS 0x02, GGMS 3
  board.host_bridge.tolud = 0x80000001;
  board.host_bridge.capabilities_a = 0;
  board.mchbar.gfx_dma_remap_base = 0xFED90001;
  board.mchbar.default_dma_remap_base = 0xFED91001;
  board.ioapic_id = 0x0B;
  EnsureFunction(&board, Endpoint({0, 2, 0}, "integrated graphics", 0x0A92, 0x030000));
  EnsureFunction(&board, Endpoint({0, 20, 0}, "USB host controller", 0x7AE0, 0x0C0330));
  EnsureFunction(&board, Endpoint({0, 20, 1}, "USB device controller", 0x7AE1, 0x0C03FE));
  EnsureFunction(&board, Endpoint({0, 22, 7}, "host interface", 0x7AE8, 0x078000));
  board.sa_data_hob.present = true;
  board.sa_data_hob.dma_remap_disable = 0;
  board.sa_data_hob.interrupt_remap_support = 1;
  board.sa_data_hob.x2apic_opt_out = 0;
  board.sa_data_hob.dma_control_opt_in = 0;
  board.ioapic_hpet_hob.present = true;
  board.ioapic_hpet_hob.ioapic = {0xF0, 0x1F, 0};
  board.ioapic_hpet_hob.hpet = {0x00, 0x1F, 0};
  board.policy.present = true;
  board.policy.misc.present = true;
  board.policy.misc.rmrr_usb = {0x3B000000, 0x3B0FFFFF};
  board.policy.misc.rmrr_other = {0x3C000000, 0x3C3FFFFF};
  FirmwareFileSpec file;
  file.guid = kDmarTemplateFileGuid;
  file.name = "Dmar";
  board.firmware_volumes = {FirmwareVolumeSpec{{file}}};
  // Has to follow the volume assignment: SetDmarSections looks the file up by GUID on the board
  // and reports a failure if it is not there yet.
  SetDmarSections(&board, {DmarTemplateBytes()});
  return board;
}

// The entry point runs once, before the first update. UpdateDmarTable takes no platform argument,
// so the order here matters. With runs at 0 only the entry point executes; larger values show what
// repeated updates do to the installed tables.
std::unique_ptr<Platform> RunDmar(const Board& board, int runs) {
  auto platform = std::make_unique<Platform>(board);
  platform->RunEntryPoint();
  for (int i = 0; i < runs; ++i) {
    UpdateDmarTable();
  }
  return platform;
}

// Replaces the sections of the first file with the template's GUID and leaves later matches alone.
// An empty list leaves the file in place with no sections at all.
void SetDmarSections(Board* board, const std::vector<std::vector<uint8_t>>& sections) {
  for (FirmwareVolumeSpec& volume : board->firmware_volumes) {
    for (FirmwareFileSpec& file : volume.files) {
      if (std::memcmp(&file.guid, &kDmarTemplateFileGuid, sizeof(EFI_GUID)) != 0) {
        continue;
      }
      file.raw_sections.clear();
      for (const std::vector<uint8_t>& data : sections) {
        FirmwareSectionSpec section;
        section.data = data;
        section.source = "test";
        file.raw_sections.push_back(section);
      }
      return;
    }
  }
  // Reached only when no volume holds the file, because a match returns from inside the loops.
  ADD_FAILURE() << "the board has no DMAR file";
}

// remove_if moves the kept functions forward and erase cuts off the tail. A location the board
// does not have changes nothing.
void RemoveFunction(Board* board, PciLocation location) {
  board->pci.erase(std::remove_if(board->pci.begin(), board->pci.end(),
                                  [&](const PciFunctionSpec& f) { return f.location == location; }),
                   board->pci.end());
}

// Returns copies of the table bytes, so they stay usable after the platform is gone. A platform
// without the ACPI table service gives an empty list, just like one with no DMAR.
std::vector<std::vector<uint8_t>> InstalledDmars(Platform& platform) {
  std::vector<std::vector<uint8_t>> tables;
  AcpiTableService* service = platform.protocols().acpi_tables();
  if (service == nullptr) {
    return tables;
  }
  for (const AcpiTableRecord* record : service->Installed()) {
    if (AcpiSignature(record->bytes) == "DMAR") {
      tables.push_back(record->bytes);
    }
  }
  return tables;
}

// Counts over the service's full tables() list, whereas InstalledDmars goes through Installed(),
// so the two can be compared after repeated updates.
size_t DmarInstallCount(Platform& platform) {
  AcpiTableService* service = platform.protocols().acpi_tables();
  if (service == nullptr) {
    return 0;
  }
  return static_cast<size_t>(
      std::count_if(service->tables().begin(), service->tables().end(),
                    [](const AcpiTableRecord& r) { return AcpiSignature(r.bytes) == "DMAR"; }));
}

// Zero tables and two tables both count as a failure and give a default DmarInfo. A table that
// does not decode or has a bad checksum also fails the test, but its decoded info is still
// returned.
DmarInfo OnlyInstalledDmar(Platform& platform) {
  std::vector<std::vector<uint8_t>> tables = InstalledDmars(platform);
  if (tables.size() != 1) {
    ADD_FAILURE() << "expected one installed DMAR, found " << tables.size();
    return DmarInfo{};
  }
  DmarInfo info = DecodeDmar(tables[0]);
  EXPECT_TRUE(info.valid) << info.error;
  EXPECT_TRUE(info.checksum_valid);
  return info;
}

// Keeps the order and any duplicates of the scopes. Only device and function are returned, so a
// test that cares about the bus has to look at the scope itself.
std::vector<std::pair<int, int>> ScopeLocations(const DmarStructureInfo& structure) {
  std::vector<std::pair<int, int>> locations;
  for (const DmarScopeInfo& scope : structure.scopes) {
    locations.emplace_back(scope.device, scope.function);
  }
  return locations;
}

}  // namespace sim::test
