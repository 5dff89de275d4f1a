// A board: one machine and its firmware inputs, as a board file (TOML) describes them. Fields are
// named by meaning; numbers may be written in hex. The loader (board_loader.h) fills this from a
// file, the built-in default board, or a test's builder code.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/platform/uefi_base.h"
#include "host/board/graphics_board.h"
#include "host/board/memory_board.h"
#include "host/board/raw_inputs.h"
#include "host/firmware/firmware_volume_files.h"
#include "host/machine/machine.h"
#include "host/machine/pcie_topology.h"
#include "host/machine/snapshot.h"

namespace sim {

struct PciFunctionSpec {
  PciLocation location;
  std::string name;
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  uint32_t class_code = 0;  // base class, subclass, programming interface (24 bits)
  uint8_t header_type = 0;
  std::vector<RegisterInit> registers;
};

struct CpuSpec {
  uint32_t signature = 0;  // CPUID leaf 1 EAX
  std::map<uint32_t, uint64_t> msrs;
};

// Host bridge (0/0/0) registers.
struct HostBridgeSpec {
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  uint64_t mchbar = 0;            // 0x48/0x4C, bit 0 = enable
  uint16_t graphics_control = 0;  // 0x50: GMS in 15:8, GGMS in 7:6
  uint32_t device_enable = 0;     // 0x54: bit 4 = IGD enabled
  uint32_t pciexbar = 0;          // 0x60
  std::array<uint8_t, 7> pam{};   // 0x80..0x86
  uint8_t lock_register = 0;      // 0x88, bit 4 = lock
  uint32_t tolud = 0;             // 0xBC, top of low usable DRAM
  // The TSEG the platform's firmware keeps just below the graphics stolen memory, in MB; the
  // TSEG base register (0xB8) is set from it (0 = none).
  uint32_t tseg_mb = 0;
  uint32_t capabilities_a = 0;  // 0xE4: bit 23 = DMA remapping not available
};

// Registers of the memory-controller block (MCHBAR) that the driver reads.
struct MchBarSpec {
  uint8_t pkg_cstate_config_byte = 0;   // + 0xC0F, bits 2:0 = the package C-state config
  uint32_t gfx_dma_remap_base = 0;      // + 0x5400, DMA-remapping unit of the IGD (bit 0 = enable)
  uint32_t default_dma_remap_base = 0;  // + 0x5410, DMA-remapping unit for the other devices
  std::map<uint64_t, uint32_t> registers32;  // further 32-bit registers by offset
};

// Chipset (0/31/0 and the private register window).
struct ChipsetSpec {
  uint16_t lpc_device_id = 0;
  std::map<uint8_t, uint32_t> root_port_function_maps;  // sideband port ID -> function map
};

struct SaDataHobSpec {
  bool present = true;
  uint8_t defer_pcie_init = 0;                                 // 0x28
  uint32_t sg_mode = 0;                                        // 0x29
  uint8_t sg_root_port_number = 0;                             // 0x2D
  std::array<std::array<uint8_t, 18>, 3> sg_port_info{};       // 0x2E, 0x40, 0x52
  uint16_t sg_gpio_support = 0;                                // 0x64
  uint16_t sg_subsystem_id = 0;                                // 0x66
  uint8_t igd_acpi_flags = 0;                                  // 0x69, handed to ACPI code
  uint8_t dma_remap_disable = 0;                               // 0x6A
  uint8_t x2apic_opt_out = 0;                                  // 0x77
  uint8_t dma_control_opt_in = 0;                              // 0x78
  uint8_t interrupt_remap_support = 0;                         // 0x7A
  std::array<uint8_t, 3> peg_acpi_flags{};                     // 0x7D..0x7F, one per PEG root port
  std::array<uint8_t, 3> max_payload_limit{0xFF, 0xFF, 0xFF};  // 0x80..0x82
};

struct LegacyBootHobSpec {
  bool present = false;
  bool legacy_boot_enable = false;  // byte 0x34 bit 0
};

struct IoApicHpetHobSpec {
  bool present = true;
  PciLocation ioapic{0xF0, 0x1F, 0};
  PciLocation hpet{0x00, 0x1F, 0};
};

// GraphicsConfig block fields (offsets from the block start, header included).
struct GraphicsConfigSpec {
  bool present = true;
  uint32_t vbt_size = 0;                           // 0x1C: size limit of the VBT in memory
  std::optional<VbtSpec> vbt;                      // a VBT in memory named by VbtAddress (0x20)
  uint8_t platform_config = 0;                     // 0x28
  uint8_t backlight_control_mode = 0;              // 0x29
  uint8_t panel_type = 0;                          // 0x2B
  uint32_t platform_events = 0;                    // 0x2C
  std::u16string gop_version_field;                // 0x30: GopVersion as the platform left it
  uint8_t als_enable = 0;                          // 0x50
  uint8_t display_pipe_count = 0;                  // 0x51
  uint8_t panel_scaling = 0;                       // 0x53
  uint8_t power_conservation_level = 0;            // 0x54
  std::array<uint16_t, 20> backlight_level_map{};  // 0x58
};

// SwitchableGraphicsConfig block fields.
struct SwitchableGraphicsConfigSpec {
  bool present = true;
  bool vbios_search = false;   // byte 0x1C bit 0
  bool vbios_execute = false;  // byte 0x1C bit 1
};

struct PegPowerMgmtSpec {
  uint16_t snoop_latency = 0;      // +0, LTR format
  uint16_t non_snoop_latency = 0;  // +2, LTR format
  uint8_t obff_enable = 0;         // +4
  uint8_t ltr_enable = 0;          // +5
};

// An AspmOverrideEntry and an LtrOverrideEntry of the platform's override tables.
struct AspmOverrideSpec {
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  uint8_t revision_id = 0xFF;  // 0xFF = any revision
  uint8_t aspm_mask = 0;
};
struct LtrOverrideSpec {
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  uint8_t revision_id = 0xFF;
  uint16_t snoop_latency = 0;      // applied with bit 15 set
  uint16_t non_snoop_latency = 0;  // applied with bit 15 set
};

struct PcieConfigSpec {
  bool present = true;
  std::array<uint8_t, 3> aspm_mode{};                // 0x1C..0x1E
  std::array<uint8_t, 3> aspm_l0s{};                 // 0x20..0x22
  std::array<PegPowerMgmtSpec, 3> peg_power_mgmt{};  // 0x38 + 8 i
  // The tables behind the pointers at 0x28 and 0x30; absent = a null pointer. The platform
  // ends each with the terminating entry (VendorId 0xFFFF).
  std::optional<std::vector<AspmOverrideSpec>> aspm_override;
  std::optional<std::vector<LtrOverrideSpec>> ltr_override;
};

struct MemoryRangeSpec {
  uint64_t base = 0;
  uint64_t limit = 0;
};

struct SaMiscConfigSpec {
  bool present = true;
  MemoryRangeSpec rmrr_usb;    // range behind the pointer at 0x1C
  MemoryRangeSpec rmrr_other;  // range behind the pointer at 0x28
  uint32_t field_30 = 0;       // 0x30
};

struct PolicySpec {
  bool present = true;  // SaPolicy protocol installed
  GraphicsConfigSpec graphics;
  PcieConfigSpec pcie;
  SaMiscConfigSpec misc;
  SwitchableGraphicsConfigSpec switchable_graphics;
};

enum class PciEnumerationTiming { kAfterEntryPoint, kBeforeEntryPoint, kNever };

struct PlatformProtocolsSpec {
  bool acpi_table = true;
  std::optional<uint16_t> pcie_deferral_port;  // PcieDeferralProtocol with this port
  PciEnumerationTiming pci_enumeration = PciEnumerationTiming::kAfterEntryPoint;
  bool root_bridge_io = true;
  bool cpu_arch = true;
  std::optional<uint64_t> pcd_oem_table_id;  // PCD protocol with token 398
  bool boot_script = true;
  size_t boot_script_capacity = 4096;
  uint32_t system_table_revision = (2u << 16) | 70;
  bool timer_calibration_hob = true;
};

// A Legacy Region 2 service call the board asks for after the boot, to show its effect.
struct LegacyRegionCallSpec {
  std::string service;  // "Decode", "Lock", "BootLock", "UnLock"
  uint32_t start = 0;
  uint32_t length = 0;
  bool on = true;  // Decode only
};

// A function imported from a configuration-space dump (the format `lspci -xxxx` prints).
// A register of an imported function whose write behaviour differs from what its type and
// capability chain give it (a device's own register that software programs).
struct PciDumpMask {
  PciLocation location;
  uint32_t offset = 0;
  int width = 4;  // bytes
  uint32_t writable = 0;
};

struct PciDumpFunction {
  PciLocation location;
  std::vector<uint8_t> bytes;  // 256 or 4096; the rest of the space reads 0
  int line = 0;                // where the dump names it
};

// A register the board names, as "SPACE:REGISTER": SPACE is a function ("0/2/0") or one of
// "mchbar", "private", "ioapic", "io", "msr"; REGISTER an offset, index, port or MSR number, or a
// register name (host/machine/register_names.h).
struct RegisterSelector {
  std::string text;  // as the board wrote it
  RegisterSpace space = RegisterSpace::kConfig;
  PciLocation function;
  std::optional<uint64_t> offset;  // when given as a number
  std::string name;                // when given by name
  int line = 0;                    // where the board wrote it
  int column = 0;
};

// S3 resume facts of the board.
struct S3Spec {
  // Registers that the platform restores on resume by other means than this driver's boot-script
  // records: the memory initialisation's own registers, the PCI bus driver's resource assignment
  // (BARs, command registers), the legacy BIOS support's PAM settings. `sadxe s3` reports them
  // apart, not as faults.
  std::vector<RegisterSelector> restored_by_platform;
};

struct Board {
  std::string name;
  std::string description;
  std::string source;  // file path, or "built-in"

  CpuSpec cpu;
  HostBridgeSpec host_bridge;
  MchBarSpec mchbar;
  ChipsetSpec chipset;
  uint8_t ioapic_id = 0;
  // [machine] unclaimed_reads: what a memory read nothing decodes returns, per byte ("all_ones",
  // 0xFF, or "zero", 0x00: the QEMU q35 machine's unassigned addresses).
  uint8_t unclaimed_read_byte = 0xFF;
  std::vector<PciFunctionSpec> pci;
  // PCI Express functions by meaning ([[pcie]]) and imported ones (pci_dump = "FILE").
  std::vector<PcieFunctionModel> pcie;
  std::string pci_dump_path;
  std::string pci_dump_file;  // the dump as opened: pci_dump_path below the board's folder
  std::vector<PciDumpFunction> pci_dump;
  std::vector<PciDumpMask> pci_dump_masks;  // [[pci_dump_mask]]

  SaDataHobSpec sa_data_hob;
  IoApicHpetHobSpec ioapic_hpet_hob;
  LegacyBootHobSpec legacy_boot_hob;
  PolicySpec policy;
  std::vector<FirmwareVolumeSpec> firmware_volumes;
  PlatformProtocolsSpec protocols;
  MemoryConfig memory;
  GraphicsBoard graphics;  // option ROMs and the graphics protocols
  std::vector<LegacyRegionCallSpec> legacy_region_calls;
  S3Spec s3;
  RawInputs raw;  // inputs given as bytes (fuzzing, malformed-input tests); never from a file
};

}  // namespace sim
