/*
 * Copies the machine's registers into maps and reads single registers back out of the copy, so
 * that two states of the machine can be compared register by register. TakeSnapshot fills the maps
 * from the machine; Read then works on the copy alone, so later changes in the machine don't show
 * in it. HardwareOwnedMask instead asks the machine itself which bits of a register hardware
 * changes. The file-local readers assemble values from bytes, and one shared key gives RegisterId
 * both its order and its equality.
 */
#include "host/machine/snapshot.h"

#include <tuple>

#include "driver/platform/pci_config.h"

namespace sim {

namespace {

// Lowest offset goes into the lowest byte: 0x34 at `offset` and 0x12 after it give 0x1234 for
// width 2. The result holds 8 bytes, so `width` must not exceed 8.
uint64_t ReadBytes(const std::map<uint64_t, uint8_t>& bytes, uint64_t offset, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    auto it = bytes.find(offset + i);
    value |= static_cast<uint64_t>(it == bytes.end() ? 0 : it->second) << (8 * i);
  }
  return value;
}

uint64_t ReadConfig(const std::array<uint8_t, kConfigSpaceSize>& bytes, uint64_t offset,
                    int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    uint64_t at = offset + i;
    // Bytes past the end of the space read as 0xFF, so a register that straddles the end gets ones
    // in its upper bytes and the array is not overrun.
    uint64_t byte = at < kConfigSpaceSize ? bytes[at] : 0xFF;
    value |= byte << (8 * i);
  }
  return value;
}

auto Key(const RegisterId& id) {
  // Width is part of the key: a 2-byte and a 4-byte register at the same offset are different map
  // keys and compare unequal.
  return std::make_tuple(id.space, id.function.bus, id.function.device, id.function.function,
                         id.offset, id.width);
}

}  // namespace

uint64_t RegisterWidthMask(int width) {
  // Shifting a 64-bit value by 64 is undefined, so width 8 takes its own branch. Width 2 gives (1
  // << 16) - 1 = 0xFFFF.
  return width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
}

std::string PciLocationText(PciLocation location) {
  return std::to_string(location.bus) + "/" + std::to_string(location.device) + "/" +
         std::to_string(location.function);
}

bool RegisterId::operator<(const RegisterId& o) const {
  return Key(*this) < Key(o);
}

bool RegisterId::operator==(const RegisterId& o) const {
  return Key(*this) == Key(o);
}

uint64_t MachineSnapshot::Read(const RegisterId& id) const {
  uint64_t all_ones = RegisterWidthMask(id.width);
  switch (id.space) {
    case RegisterSpace::kConfig: {
      auto it = config.find(id.function);
      return it == config.end() ? all_ones : ReadConfig(it->second, id.offset, id.width);
    }
    case RegisterSpace::kMchBar:
      return ReadBytes(mchbar, id.offset, id.width);
    case RegisterSpace::kPrivate:
      return ReadBytes(private_registers, id.offset, id.width);
    case RegisterSpace::kIoApic: {
      auto it = ioapic.find(static_cast<uint8_t>(id.offset));
      return it == ioapic.end() ? 0 : it->second;
    }
    case RegisterSpace::kIoPort: {
      auto it = io_ports.find(static_cast<uint16_t>(id.offset));
      // The stored value is cut to the register's width: 0x12345678 read with width 1 gives 0x78.
      return it == io_ports.end() ? all_ones : it->second & all_ones;
    }
    case RegisterSpace::kMsr: {
      auto it = msrs.find(static_cast<uint32_t>(id.offset));
      return it == msrs.end() ? 0 : it->second;
    }
  }
  return all_ones;
}

MachineSnapshot TakeSnapshot(const Machine& machine) {
  MachineSnapshot snapshot;
  for (const auto& [location, function] : machine.functions()) {
    snapshot.config[location] = function->config().bytes();
  }
  // The register blocks are copied without going through the machine's decoding, so a block
  // whose base register was cleared is still compared.
  snapshot.mchbar = machine.mchbar().bytes();
  snapshot.private_registers = machine.private_registers().bytes();
  snapshot.ioapic = machine.ioapic_registers();
  snapshot.io_ports = machine.port_values();
  // Must follow the copy of the port values, which replaces the whole map and would discard the
  // latch.
  snapshot.io_ports[kPciConfigAddressPort] = machine.config_address();
  snapshot.msrs = machine.msrs();
  return snapshot;
}

// When the result is 0, *reason keeps what the caller had in it.
uint64_t HardwareOwnedMask(const Machine& machine, const RegisterId& id, std::string* reason) {
  if (id.space == RegisterSpace::kIoPort && id.offset == kPciConfigAddressPort) {
    *reason = "address latch, rewritten by every access through 0xCFC";
    return RegisterWidthMask(id.width);
  }
  if (id.space != RegisterSpace::kConfig) {
    return 0;
  }
  uint64_t mask = 0;
  if (const PciFunction* function = machine.FindFunction(id.function)) {
    const auto& status_bits = function->config().write_one_to_clear();
    for (int i = 0; i < id.width && id.offset + i < kConfigSpaceSize; ++i) {
      mask |= static_cast<uint64_t>(status_bits[id.offset + i]) << (8 * i);
    }
    if (mask != 0) {
      *reason = "status bits that hardware sets";
    }
  }
  // These bits are added to the status bits; where both apply, the reason of the last overlapping
  // entry replaces the earlier one.
  for (const Machine::HardwareOwnedBits& bits : machine.hardware_owned()) {
    if (!(bits.location == id.function)) {
      continue;
    }
    // Shift the marked bits into the register's frame where the two overlap.
    for (int i = 0; i < bits.width; ++i) {
      uint64_t at = bits.offset + i;
      if (at < id.offset || at >= id.offset + id.width) {
        continue;
      }
      // Example: mask 0x0800 at offset 0xB2, register 0xB0 of width 4. Byte 1 of the mask is 0x08
      // and lies at 0xB3, so it is shifted by 24 and becomes 0x08000000.
      uint64_t byte = (bits.mask >> (8 * i)) & 0xFF;
      if (byte != 0) {
        mask |= byte << (8 * (at - id.offset));
        *reason = bits.reason;
      }
    }
  }
  return mask;
}

}  // namespace sim
