// Names of the machine's registers for reports and board files: the standard configuration
// header (type 0 and type 1), the host bridge's and the integrated graphics device's own
// registers, the PCI Express and LTR capabilities wherever a function's capability lists place
// them, the memory-controller block, the I/O APIC, the configuration address port and the MSRs.
// Names are lower-case identifiers by meaning ("command", "bar0", "bus_numbers", "pam3",
// "link_control"). A byte that no named register holds belongs to its aligned dword, unnamed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/machine/snapshot.h"

namespace sim {

struct NamedRegister {
  RegisterId id;
  std::string name;  // empty when the register map names no register there
};

// The register of `config` (the configuration space of the function at `location`) that holds
// byte `offset`.
NamedRegister ConfigRegisterAt(PciLocation location,
                               const std::array<uint8_t, kConfigSpaceSize>& config,
                               uint32_t offset);
// The register of a space other than configuration space that holds byte (or index) `offset`.
NamedRegister RegisterAt(RegisterSpace space, uint64_t offset);

// The register called `name` in the configuration space of the function at `location`, or in
// another space; false when there is none.
bool FindConfigRegister(PciLocation location, const std::array<uint8_t, kConfigSpaceSize>& config,
                        const std::string& name, RegisterId* out);
bool FindRegister(RegisterSpace space, const std::string& name, RegisterId* out);
// Whether `name` names a register of some function (configuration space) or of `space`: board
// files are checked before the machine exists.
bool IsRegisterName(RegisterSpace space, const std::string& name);

// "link_control (0xB0)", "register 0x40", "port 0x0080", "MSR 0xE2 pkg_cst_config_control".
std::string DescribeRegister(const NamedRegister& named);
// The space's name as board files and reports write it: "config", "mchbar", "private",
// "ioapic", "io", "msr".
const char* RegisterSpaceName(RegisterSpace space);

}  // namespace sim
