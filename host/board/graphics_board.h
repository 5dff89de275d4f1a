// Board-file inputs of the graphics work (the images are built in host/inputs/rom_images.h):
//
//   [policy.graphics]                   # GraphicsConfig fields beyond the NVS ones
//   platform_config = 0x41              # u8 at 0x28
//   platform_events = 0x00C0FFEE        # u32 at 0x2C
//   backlight_level_map = [ ... ]       # 20 x u16 at 0x58
//   gop_version = "9.0"                 # GopVersion (0x30) as the platform left it
//   vbt_size = 0x1800                   # u32 at 0x1C: size limit of the VBT in memory
//   vbt = { size = 0x1000, version = "1204" }   # a VBT in memory named by VbtAddress (0x20)
//
//   [policy.switchable_graphics]        # SwitchableGraphicsConfig
//   present = true
//   vbios_search = true                 # byte 0x1C bit 0
//   vbios_execute = true                # byte 0x1C bit 1
//
//   [hob.legacy_boot]                   # LegacyBootHob
//   legacy_boot_enable = true           # byte 0x34 bit 0
//
//   [legacy_video_rom]                  # a video ROM shadowed at 0xC0000 (option ROM fields)
//   [[pci]] ... option_rom = { ... }    # a function's option ROM image
//
//   [protocols]
//   legacy_bios = true                  # EFI_LEGACY_BIOS_PROTOCOL (records far calls)
//   gop_version = "1.0"                 # GopVersionProtocol with this string
//   gop_version_status = "EFI_DEVICE_ERROR"    # ... or GetVersionString fails so
//
// Option ROM fields: vendor_id, device_id, class_code (the PCI data structure; default the
// function's), image_blocks (PCI data image length, 512-byte units; default: what the content
// needs), init_blocks (u16 at 0x02; default image_blocks), rom_size (bytes the image holds;
// default image_blocks x 512), signature (default 0xAA55), pci_data_offset (u16 at 0x18;
// default 0x1C), vbt_offset (u16 at 0x1A; default 0x400 with a VBT, else 0), entry_offset (u16
// at 0x40; default 3), vbt = { size, version, signature = true }.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/platform/uefi_base.h"
#include "host/machine/machine.h"

namespace sim {

class FieldReader;
struct Board;

struct VbtSpec {
  uint16_t size = 0x100;  // the size field (u16 at 0x18), and the bytes generated
  std::string version;    // 4 characters at 0x4F (blank-padded)
  bool signature = true;  // "$VBT" at 0
};

struct OptionRomSpec {
  uint16_t signature = 0xAA55;
  std::optional<uint16_t> vendor_id;
  std::optional<uint16_t> device_id;
  std::optional<uint32_t> class_code;
  std::optional<uint16_t> image_blocks;
  std::optional<uint16_t> init_blocks;
  std::optional<uint32_t> rom_size;
  uint16_t pci_data_offset = 0x1C;
  std::optional<uint16_t> vbt_offset;
  uint16_t entry_offset = 0x0003;
  std::optional<VbtSpec> vbt;
};

// The graphics parts of a board beyond its configuration blocks and HOBs: the ROM images and
// the protocols of the graphics work.
struct GraphicsBoard {
  // ROM images.
  std::optional<OptionRomSpec> legacy_video_rom;
  std::map<PciLocation, OptionRomSpec> option_roms;
  // Protocols.
  bool legacy_bios = false;
  std::optional<std::u16string> gop_version;
  EFI_STATUS gop_version_status = EFI_SUCCESS;
};

// Board-file readers, each called from the reader of the table named.
void ReadGraphicsConfigFields(FieldReader& graphics, Board* board);           // [policy.graphics]
void ReadSwitchableGraphicsSection(FieldReader& policy, Board* board);        // [policy]
void ReadLegacyBootHobSection(FieldReader& hob, Board* board);                // [hob]
void ReadLegacyVideoRomSection(FieldReader& root, Board* board);              // top level
void ReadPciOptionRom(FieldReader& pci, PciLocation location, Board* board);  // [[pci]]
void ReadGraphicsProtocols(FieldReader& protocols, Board* board);             // [protocols]

}  // namespace sim
