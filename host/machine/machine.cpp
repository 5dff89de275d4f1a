/*
 * Simulates the hardware a driver talks to: PCI functions with their configuration space,
 * memory-mapped register blocks, I/O ports, MSRs, CPUID and the interrupt flag. Port and MMIO
 * accesses are decoded to the store behind the address, and both ways into configuration space
 * meet in ConfigRead and ConfigWrite, which first check that the bridges route the bus. Each
 * access goes through Log, which advances the clock and feeds the budget meter.
 * CapturePowerOnState takes the snapshot that ResetToPowerOn later goes back to, so it has to run
 * first.
 */
#include "host/machine/machine.h"

#include "host/machine/access_cost.h"
#include "host/machine/read_override.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// Not owned; null until SetCurrentMachine is called.
Machine* g_current_machine = nullptr;

// The configuration window decodes one bus per MB: 256 MB >> PCIEXBAR's length code.
constexpr uint32_t kMaxConfigWindowBuses = 256;

// The PM timer advances about 100 microseconds (at 3.579545 MHz) between two reads.
constexpr uint32_t kPmTimerTicksPerRead = 358;

// Width 2 gives 0xFFFF. Width 8 is handled apart because shifting a 64-bit value by 64 bits is
// undefined.
uint64_t AllOnes(int width) {
  return width >= 8 ? ~0ULL : ((1ULL << (8 * width)) - 1);
}

}  // namespace

// ---- ConfigSpace ----

ConfigSpace::ConfigSpace() {
  // With all masks zero, software writes change nothing until bits are declared writable,
  // write-one-to-clear or set-only.
  bytes_.fill(0);
  writable_.fill(0);
  write_one_to_clear_.fill(0);
  set_only_.fill(0);
  reset_.fill(0);
}

// Assembles the value little-endian, byte by byte, so unaligned reads work and bytes past the end
// read as 0xFF.
uint32_t ConfigSpace::Read(uint32_t offset, int width) const {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    uint32_t at = offset + i;
    uint8_t byte = at < kConfigSpaceSize ? bytes_[at] : 0xFF;
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}

// Applies a software write under the per-bit masks; the Set functions bypass them. A write that
// runs past the end keeps the bytes that still fitted.
void ConfigSpace::Write(uint32_t offset, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) {
    uint32_t at = offset + i;
    if (at >= kConfigSpaceSize) {
      return;
    }
    uint8_t in = static_cast<uint8_t>(value >> (8 * i));
    uint8_t old = bytes_[at];
    // Bits outside the writable mask keep their old value.
    uint8_t result = static_cast<uint8_t>((old & ~writable_[at]) | (in & writable_[at]));
    // A written 1 clears the bit and a written 0 leaves it: 0x81 with 0x80 written becomes 0x01
    // when the whole byte is write-one-to-clear.
    result = static_cast<uint8_t>(result & ~(in & write_one_to_clear_[at]));
    // Comes last and starts from the old value, so a set-only bit, once 1, stays 1 even if another
    // mask covers it too.
    result = static_cast<uint8_t>((result & ~set_only_[at]) | ((old | in) & set_only_[at]));
    bytes_[at] = result;
  }
}

// Stores the byte whatever the masks say, and drops it when the offset is out of range. The wider
// setters all end up here, so they share both rules.
void ConfigSpace::Set8(uint32_t offset, uint8_t value) {
  if (offset < kConfigSpaceSize) {
    bytes_[offset] = value;
  }
}

void ConfigSpace::Set16(uint32_t offset, uint16_t value) {
  Set8(offset, static_cast<uint8_t>(value));
  Set8(offset + 1, static_cast<uint8_t>(value >> 8));
}

void ConfigSpace::Set32(uint32_t offset, uint32_t value) {
  Set16(offset, static_cast<uint16_t>(value));
  Set16(offset + 2, static_cast<uint16_t>(value >> 16));
}

void ConfigSpace::SetBytes(uint32_t offset, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    Set8(offset + static_cast<uint32_t>(i), bytes[i]);
  }
}

namespace {
// Replaces the mask bytes in the range rather than adding to them. The mask has 32 bits, so a
// width above 4 covers only four bytes.
void SetMask(std::array<uint8_t, kConfigSpaceSize>& masks, uint32_t offset, int width,
             uint32_t mask) {
  for (int i = 0; i < width && i < 4; ++i) {
    if (offset + i < kConfigSpaceSize) {
      masks[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
    }
  }
}
}  // namespace

void ConfigSpace::SetWritable(uint32_t offset, int width, uint32_t mask) {
  SetMask(writable_, offset, width, mask);
}

void ConfigSpace::SetWriteOneToClear(uint32_t offset, int width, uint32_t mask) {
  SetMask(write_one_to_clear_, offset, width, mask);
}

void ConfigSpace::SetSetOnly(uint32_t offset, int width, uint32_t mask) {
  SetMask(set_only_, offset, width, mask);
}

// Puts every bit that software can change back to its reset value and keeps the rest. With a
// writable mask of 0x0F and a reset value of 0x02, 0xA7 becomes 0xA2.
void ConfigSpace::ClearSoftwareBits() {
  for (uint32_t at = 0; at < kConfigSpaceSize; ++at) {
    uint8_t software = writable_[at] | set_only_[at] | write_one_to_clear_[at];
    bytes_[at] = static_cast<uint8_t>((bytes_[at] & ~software) | (reset_[at] & software));
  }
}

// Leaves the current bytes alone; the value takes effect at the next ClearSoftwareBits, and only
// in bits that some mask covers.
void ConfigSpace::SetResetValue(uint32_t offset, int width, uint32_t value) {
  for (int i = 0; i < width && i < 4; ++i) {
    if (offset + i < kConfigSpaceSize) {
      reset_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
}

// ---- RegisterBlock ----

uint64_t RegisterBlock::Read(uint64_t offset, int width) const {
  // Storage is sparse: a byte that was never written reads as 0, and reading does not create it.
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    auto it = bytes_.find(offset + i);
    uint64_t byte = it == bytes_.end() ? 0 : it->second;
    value |= byte << (8 * i);
  }
  return value;
}

void RegisterBlock::Write(uint64_t offset, int width, uint64_t value) {
  for (int i = 0; i < width; ++i) {
    bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// ---- Machine ----

const char* AccessKindName(AccessKind kind) {
  switch (kind) {
    case AccessKind::kIoRead:
      return "io-read";
    case AccessKind::kIoWrite:
      return "io-write";
    case AccessKind::kMmioRead:
      return "mmio-read";
    case AccessKind::kMmioWrite:
      return "mmio-write";
    case AccessKind::kCpuid:
      return "cpuid";
    case AccessKind::kMsrRead:
      return "rdmsr";
    case AccessKind::kInterruptsDisable:
      return "cli";
    case AccessKind::kInterruptsRestore:
      return "restore-if";
  }
  return "?";
}

Machine::Machine() = default;

// Adding a location twice returns the function already there, with its state. Each function is a
// separate heap object, so the reference stays good as others are added.
PciFunction& Machine::AddFunction(PciLocation location) {
  auto& slot = functions_[location];
  if (!slot) {
    slot = std::make_unique<PciFunction>(location);
  }
  return *slot;
}

PciFunction* Machine::FindFunction(PciLocation location) {
  auto it = functions_.find(location);
  return it == functions_.end() ? nullptr : it->second.get();
}

const PciFunction* Machine::FindFunction(PciLocation location) const {
  auto it = functions_.find(location);
  return it == functions_.end() ? nullptr : it->second.get();
}

// Reads one function's registers for both the port path and the window path; the callers do the
// logging. An unrouted bus and a missing function alike read as all ones. Read overrides are keyed
// by the register's window address, even when the read came through the ports.
uint32_t Machine::ConfigRead(PciLocation location, uint32_t offset, int width) {
  uint64_t window_address =
      PciConfigAddress(location.bus, location.device, location.function, offset);
  PciFunction* function = RouteRead(location) ? FindFunction(location) : nullptr;
  if (function == nullptr) {
    return static_cast<uint32_t>(Overridden(window_address, width, AllOnes(width)));
  }
  // The hook runs before the bytes are fetched, so that a register it updates is seen by this very
  // read.
  if (function->on_read) {
    function->on_read(*function, offset, width, now_ns_);
  }
  return static_cast<uint32_t>(
      Overridden(window_address, width, function->config().Read(offset, width)));
}

// Also keeps the statistics: a read that no bridge forwards is counted and its bus remembered.
// RouteWrite does the same in a counter of its own.
bool Machine::RouteRead(PciLocation location) {
  if (BusRouted(location.bus)) {
    return true;
  }
  ++unrouted_reads_;
  last_unrouted_bus_ = location.bus;
  return false;
}

bool Machine::RouteWrite(PciLocation location) {
  if (BusRouted(location.bus)) {
    return true;
  }
  ++unrouted_writes_;
  last_unrouted_bus_ = location.bus;
  return false;
}

// A type-1 bridge on `bus` forwards a request for `target` when its secondary..subordinate
// range holds it. A secondary bus number of 0 (a bridge the bus driver has not numbered yet,
// or one a power cycle cleared) forwards nothing.
const PciFunction* Machine::BridgeTowards(uint8_t bus, uint8_t target) const {
  // The map is ordered by location, so the functions of one bus are neighbours, starting at device
  // 0, function 0.
  for (auto it = functions_.lower_bound(PciLocation{bus, 0, 0});
       it != functions_.end() && it->first.bus == bus; ++it) {
    const ConfigSpace& config = it->second->config();
    if ((config.Read(kPciHeaderType, 1) & kPciHeaderTypeLayoutMask) != kPciHeaderTypeBridge) {
      continue;
    }
    uint32_t secondary = config.Read(kPciBridgeSecondaryBus, 1);
    uint32_t subordinate = config.Read(kPciBridgeSubordinateBus, 1);
    // Asking for a secondary above the current bus guarantees that each hop in BusRouted makes
    // progress, even with misprogrammed bridges.
    if (secondary > bus && secondary <= target && target <= subordinate) {
      return it->second.get();
    }
  }
  return nullptr;
}

// Walks from bus 0 down through the bridges as they are programmed now. To reach bus 3, a bridge
// on bus 0 with range 1..4 leads to bus 1, and one there with range 3..3 leads to bus 3. Bus 0
// itself needs no bridge.
bool Machine::BusRouted(uint8_t bus) const {
  uint8_t at = 0;
  // Each hop goes to a higher bus number, so the walk ends within 255 hops.
  while (at != bus) {
    const PciFunction* bridge = BridgeTowards(at, bus);
    if (bridge == nullptr) {
      return false;
    }
    at = static_cast<uint8_t>(bridge->config().Read(kPciBridgeSecondaryBus, 1));
  }
  return true;
}

uint64_t Machine::Overridden(uint64_t address, int width, uint64_t modelled) {
  return read_override_ == nullptr ? modelled : read_override_->Read(address, width, modelled);
}

void Machine::ConfigWrite(PciLocation location, uint32_t offset, int width, uint32_t value) {
  PciFunction* function = RouteWrite(location) ? FindFunction(location) : nullptr;
  if (function == nullptr) {
    return;
  }
  // The masks are applied first, so the hook sees the register as it ended up, together with the
  // raw value written.
  function->config().Write(offset, width, value);
  if (function->on_write) {
    function->on_write(*function, offset, width, value, now_ns_);
  }
}

// A result of 0 means no MCHBAR decoding, either because the enable bit is clear or because there
// is no host bridge.
uint64_t Machine::MchBarBase() const {
  const PciFunction* host_bridge = FindFunction({0, 0, 0});
  if (host_bridge == nullptr) {
    return 0;
  }
  uint32_t low = host_bridge->config().Read(kHostBridgeMchBar, 4);
  uint32_t high = host_bridge->config().Read(kHostBridgeMchBarHigh, 4);
  if ((low & kHostBridgeMchBarEnable) == 0) {
    return 0;
  }
  return (static_cast<uint64_t>(high) << 32 | low) &
         ~static_cast<uint64_t>(kHostBridgeMchBarEnable);
}

uint32_t ConfigWindowBusesOf(uint32_t pciexbar) {
  if ((pciexbar & kHostBridgePciExBarEnable) == 0) {
    return 0;
  }
  // Length code 0 gives 256 buses, 1 gives 128 and 2 gives 64.
  return kMaxConfigWindowBuses >>
         ((pciexbar >> kHostBridgePciExBarLengthShift) & kHostBridgePciExBarLengthMask);
}

uint32_t Machine::ConfigWindowBuses() const {
  const PciFunction* host_bridge = FindFunction({0, 0, 0});
  if (host_bridge == nullptr) {
    // Without a host bridge a full-size window at the default base is assumed; ConfigWindowBase
    // makes the matching choice.
    return kMaxConfigWindowBuses;
  }
  return ConfigWindowBusesOf(host_bridge->config().Read(kHostBridgePciExBar, 4));
}

uint64_t Machine::ConfigWindowBase() const {
  const PciFunction* host_bridge = FindFunction({0, 0, 0});
  if (host_bridge == nullptr) {
    return kPciExpressBaseAddress;
  }
  uint64_t low =
      host_bridge->config().Read(kHostBridgePciExBar, 4) & kHostBridgePciExBarAddressMask;
  uint64_t high = host_bridge->config().Read(kHostBridgePciExBarHigh, 4);
  return high << 32 | low;
}

bool Machine::InConfigWindow(uint64_t address) const {
  uint64_t base = ConfigWindowBase();
  // Each bus takes 1 MB, so 256 buses span 0x10000000 bytes. A disabled window has size 0 and
  // matches no address.
  uint64_t size = static_cast<uint64_t>(ConfigWindowBuses()) << 20;
  return address >= base && address < base + size;
}

// Sets the outputs only when it returns true. Relative address 0x1FB004 gives bus 1, device 31,
// function 3, offset 4.
bool Machine::DecodeConfigWindow(uint64_t address, PciLocation* location, uint32_t* offset) const {
  if (!InConfigWindow(address)) {
    return false;
  }
  uint64_t relative = address - ConfigWindowBase();
  location->bus = static_cast<uint8_t>(relative >> 20);
  location->device = static_cast<uint8_t>((relative >> 15) & 0x1F);
  location->function = static_cast<uint8_t>((relative >> 12) & 0x7);
  *offset = static_cast<uint32_t>(relative & 0xFFF);
  return true;
}

// The access is priced and appended before the meter runs, because the meter judges the last log
// entry and may abort.
void Machine::Log(AccessKind kind, uint64_t address, int width, uint64_t value) {
  Access access{kind, address, static_cast<uint8_t>(width), value, interrupts_enabled_};
  now_ns_ += kAccessCosts[static_cast<size_t>(ClassifyAccess(*this, access))].nanoseconds;
  log_.push_back(access);
  meter_.Count(log_);
}

size_t Machine::CountAccesses(AccessKind kind) const {
  size_t count = 0;
  for (const Access& access : log_) {
    count += access.kind == kind ? 1 : 0;
  }
  return count;
}

uint32_t Machine::IoRead(uint16_t port, int width) {
  uint32_t value;
  // Only a 4-byte access reaches the address register; narrower ones are treated as ordinary port
  // accesses.
  if (port == kPciConfigAddressPort && width == 4) {
    value = cf8_;
  } else if (port >= kPciConfigDataPort && port + width <= kPciConfigDataPort + 4) {
    // The data window's byte lanes: port 0xCFC + n reaches register byte n of the dword
    // that 0xCF8 selects.
    if ((cf8_ & kPciConfigEnable) == 0) {
      value = static_cast<uint32_t>(AllOnes(width));
    } else {
      // The cast drops the enable bit and leaves the bus. 0x80010810 selects bus 1, device 1,
      // function 0, register 0x10, so port 0xCFE then reads from offset 0x12.
      PciLocation location{static_cast<uint8_t>(cf8_ >> 16),
                           static_cast<uint8_t>((cf8_ >> 11) & 0x1F),
                           static_cast<uint8_t>((cf8_ >> 8) & 0x7)};
      value =
          ConfigRead(location, (cf8_ & kPciConfigDwordMask) + (port - kPciConfigDataPort), width);
    }
  } else if (port == kAcpiPmTimerPort) {
    // The timer moves only when it is read, independently of now_ns_, so a loop waiting on it
    // finishes after a fixed number of reads.
    pm_timer_ = (pm_timer_ + kPmTimerTicksPerRead) & kAcpiPmTimerMask;
    value = pm_timer_;
  } else {
    auto it = port_values_.find(port);
    // A port with no stored value reads as all ones; a stored value is cut to the width of the
    // read.
    value = it == port_values_.end() ? static_cast<uint32_t>(AllOnes(width))
                                     : static_cast<uint32_t>(it->second & AllOnes(width));
  }
  Log(AccessKind::kIoRead, port, width, value);
  return value;
}

void Machine::IoWrite(uint16_t port, int width, uint32_t value) {
  // Writes are logged before they take effect, reads once their value is known.
  Log(AccessKind::kIoWrite, port, width, value);
  if (port == kPciConfigAddressPort && width == 4) {
    cf8_ = value;
    return;
  }
  if (port >= kPciConfigDataPort && port + width <= kPciConfigDataPort + 4) {
    if ((cf8_ & kPciConfigEnable) != 0) {
      PciLocation location{static_cast<uint8_t>(cf8_ >> 16),
                           static_cast<uint8_t>((cf8_ >> 11) & 0x1F),
                           static_cast<uint8_t>((cf8_ >> 8) & 0x7)};
      ConfigWrite(location, (cf8_ & kPciConfigDwordMask) + (port - kPciConfigDataPort), width,
                  value);
    }
    return;
  }
  // The map keeps the latest value for reads, while port_writes_ keeps every write in order.
  port_values_[port] = value;
  port_writes_.push_back(PortWrite{port, static_cast<uint8_t>(width), value});
}

// The first range that claims the address supplies the value. MmioWrite tests its ranges in the
// same order, so that a write and a later read of one address meet in the same store.
uint64_t Machine::MmioRead(uint64_t address, int width) {
  uint64_t value;
  PciLocation location;
  uint32_t offset;
  uint64_t mchbar = MchBarBase();
  // The register blocks above the window take precedence over a window too long to end below
  // them.
  if (mchbar != 0 && address >= mchbar && address + width <= mchbar + kMchBarSize) {
    value = mchbar_.Read(address - mchbar, width);
  } else if (address >= kChipsetPrivateRegisterBase &&
             address + width <= kChipsetPrivateRegisterBase + kPrivateRegisterSize) {
    value = private_registers_.Read(address - kChipsetPrivateRegisterBase, width);
  } else if (address == kIoApicDataRegister && width == 4) {
    // The data register shows whichever register the last index write selected, or 0 if that one
    // was never written.
    auto it = ioapic_registers_.find(ioapic_index_);
    value = it == ioapic_registers_.end() ? 0 : it->second;
  } else if (DecodeConfigWindow(address, &location, &offset)) {
    // ConfigRead returns at most 32 bits, so a quadword becomes two reads, low half first, and a
    // read hook runs for each.
    if (width == 8) {
      value = ConfigRead(location, offset, 4) |
              static_cast<uint64_t>(ConfigRead(location, offset + 4, 4)) << 32;
    } else {
      value = ConfigRead(location, offset, width);
    }
  } else {
    ++unclaimed_accesses_;
    // Dividing by 0xFF leaves 0x01 in each byte, so the product repeats the fill byte: at width 4,
    // 0xAB gives 0xABABABAB.
    value = AllOnes(width) / 0xFF * unclaimed_read_byte_;
  }
  // A value from ConfigRead has already been through the override and must not go through it
  // twice.
  if (!DecodeConfigWindow(address, &location, &offset)) {
    value = Overridden(address, width, value);
  }
  Log(AccessKind::kMmioRead, address, width, value);
  return value;
}

void Machine::MmioWrite(uint64_t address, int width, uint64_t value) {
  // Logging first means that a write that moves the configuration window is priced by the window
  // as it stood before.
  Log(AccessKind::kMmioWrite, address, width, value);
  PciLocation location;
  uint32_t offset;
  uint64_t mchbar = MchBarBase();
  if (mchbar != 0 && address >= mchbar && address + width <= mchbar + kMchBarSize) {
    mchbar_.Write(address - mchbar, width, value);
  } else if (address >= kChipsetPrivateRegisterBase &&
             address + width <= kChipsetPrivateRegisterBase + kPrivateRegisterSize) {
    private_registers_.Write(address - kChipsetPrivateRegisterBase, width, value);
  } else if (address == kIoApicIndexRegister && width == 1) {
    ioapic_index_ = static_cast<uint8_t>(value);
  } else if (address == kIoApicDataRegister && width == 4) {
    ioapic_registers_[ioapic_index_] = static_cast<uint32_t>(value);
  } else if (DecodeConfigWindow(address, &location, &offset)) {
    if (width == 8) {
      ConfigWrite(location, offset, 4, static_cast<uint32_t>(value));
      ConfigWrite(location, offset + 4, 4, static_cast<uint32_t>(value >> 32));
    } else {
      ConfigWrite(location, offset, width, static_cast<uint32_t>(value));
    }
  } else {
    ++unclaimed_accesses_;
  }
}

// Only leaf 1 has contents; other leaves return zeros. Null outputs are skipped, and the log keeps
// EAX alone.
void Machine::Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  std::array<uint32_t, 4> regs{};
  if (leaf == 1) {
    regs = cpuid_leaf1_;
  }
  if (eax != nullptr)
    *eax = regs[0];
  if (ebx != nullptr)
    *ebx = regs[1];
  if (ecx != nullptr)
    *ecx = regs[2];
  if (edx != nullptr)
    *edx = regs[3];
  Log(AccessKind::kCpuid, leaf, 4, regs[0]);
}

uint64_t Machine::ReadMsr(uint32_t index) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) {
    // Reading an MSR the processor does not implement raises #GP on hardware.
    std::fprintf(stderr, "sim: RDMSR of unimplemented MSR 0x%X\n", index);
    std::abort();
  }
  Log(AccessKind::kMsrRead, index, 8, it->second);
  return it->second;
}

bool Machine::SaveAndDisableInterrupts() {
  bool was_enabled = interrupts_enabled_;
  interrupts_enabled_ = false;
  // The flag is already off here, so the entry records interrupts as disabled and carries the
  // earlier state as its value. Passing the returned state to RestoreInterrupts lets such pairs
  // nest.
  Log(AccessKind::kInterruptsDisable, 0, 0, was_enabled);
  return was_enabled;
}

void Machine::RestoreInterrupts(bool enabled) {
  interrupts_enabled_ = enabled;
  Log(AccessKind::kInterruptsRestore, 0, 0, enabled);
}

// Copies whole ConfigSpace objects, so masks and reset values are part of the snapshot. Call it
// once the board is set up, since later changes to the captured state are lost at the reset.
void Machine::CapturePowerOnState() {
  power_on_.config.clear();
  for (const auto& [location, function] : functions_) {
    power_on_.config.emplace(location, function->config());
  }
  power_on_.mchbar = mchbar_;
  power_on_.private_registers = private_registers_;
  power_on_.ioapic_registers = ioapic_registers_;
  power_on_.port_values = port_values_;
  power_on_.msrs = msrs_;
}

// Restores the snapshot in place, so pointers to functions stay valid. The log, the clock and the
// PM timer are left as they are.
void Machine::ResetToPowerOn() {
  for (auto& [location, function] : functions_) {
    auto it = power_on_.config.find(location);
    if (it != power_on_.config.end()) {
      function->config() = it->second;
    }
    // Runs for functions missing from the snapshot too: they keep their other bits, but the
    // software-changeable ones return to reset values.
    function->config().ClearSoftwareBits();
  }
  mchbar_ = power_on_.mchbar;
  private_registers_ = power_on_.private_registers;
  ioapic_registers_ = power_on_.ioapic_registers;
  ioapic_index_ = 0;
  port_values_ = power_on_.port_values;
  msrs_ = power_on_.msrs;
  cf8_ = 0;
  interrupts_enabled_ = true;
}

// Only records the claim and its reason; the function's write masks do not change.
void Machine::MarkHardwareOwned(PciLocation location, uint32_t offset, int width, uint32_t mask,
                                std::string reason) {
  hardware_owned_.push_back(HardwareOwnedBits{location, offset, width, mask, std::move(reason)});
}

Machine* CurrentMachine() {
  return g_current_machine;
}
// Stores the bare pointer, so the machine must outlive its use as the current one.
void SetCurrentMachine(Machine* machine) {
  g_current_machine = machine;
}

}  // namespace sim
