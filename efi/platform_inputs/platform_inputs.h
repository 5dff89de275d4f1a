// The inputs a board gives the driver, as the firmware modules that publish them on real
// firmware see them: generated from the board by export_platform_inputs. Plain fixed-width
// types only, because the PEI module that reads the HOBs may be built for a 32-bit PEI phase.
#pragma once

#include <stddef.h>
#include <stdint.h>

// After the table is copied, the 8 bytes at Offset receive the address of a copy of Data.
struct PlatformInputFixup {
  size_t Offset;
  const uint8_t* Data;
  size_t Size;
};

struct PlatformInputPolicy {
  const uint8_t* Table;  // the whole configuration-block table (its TableSize bytes); NULL: none
  size_t TableSize;
  const PlatformInputFixup* Fixups;
  size_t FixupCount;
};

// A GUID HOB: its name (the 16 bytes of the GUID as stored) and the data after its header.
struct PlatformInputHob {
  uint8_t Name[16];
  const uint8_t* Data;
  size_t Size;
};

extern const PlatformInputPolicy kPlatformPolicy;
extern const PlatformInputHob kPlatformHobs[];
extern const size_t kPlatformHobCount;
