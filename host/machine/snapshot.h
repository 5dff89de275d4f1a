// A copy of every register the machine keeps: each function's configuration space, the
// memory-controller block, the chipset's private window, the I/O APIC, the I/O ports written
// (with the configuration address latch) and the MSRs. S3 checks compare the machine at the end
// of the boot with the machine after a reset and the boot-script replay.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "host/machine/machine.h"

namespace sim {

enum class RegisterSpace : uint8_t { kConfig, kMchBar, kPrivate, kIoApic, kIoPort, kMsr };

// One register: its space, the function (configuration space only), its offset (configuration
// offset, block offset, I/O APIC index, port or MSR index) and its width in bytes.
struct RegisterId {
  RegisterSpace space = RegisterSpace::kConfig;
  PciLocation function;
  uint64_t offset = 0;
  int width = 4;

  bool operator<(const RegisterId& o) const;
  bool operator==(const RegisterId& o) const;
};

struct MachineSnapshot {
  std::map<PciLocation, std::array<uint8_t, kConfigSpaceSize>> config;
  std::map<uint64_t, uint8_t> mchbar;             // bytes by offset; absent bytes read 0
  std::map<uint64_t, uint8_t> private_registers;  // bytes by offset; absent bytes read 0
  std::map<uint8_t, uint32_t> ioapic;             // by register index
  std::map<uint16_t, uint32_t> io_ports;          // last value written; 0xCF8 the latch
  std::map<uint32_t, uint64_t> msrs;

  // The register's value in this snapshot; a function or port the snapshot lacks reads as all
  // ones, as the bus returns for it.
  uint64_t Read(const RegisterId& id) const;
};

MachineSnapshot TakeSnapshot(const Machine& machine);

// All ones in a register of `width` bytes.
uint64_t RegisterWidthMask(int width);
// "0/2/0".
std::string PciLocationText(PciLocation location);

// Bits of a register that hardware itself changes, so that no software restores them: the
// write-1-to-clear status bits of configuration space, the bits the machine marks (link
// training, ...), and the configuration address latch, which every configuration access through
// the I/O ports rewrites. Returns the mask and, when not 0, sets *reason.
uint64_t HardwareOwnedMask(const Machine& machine, const RegisterId& id, std::string* reason);

}  // namespace sim
