// The simulated machine: PCI configuration space (through the memory-mapped window and through
// ports 0xCF8/0xCFC), memory-mapped register blocks (MCHBAR, the chipset's private register
// window, the I/O APIC), other I/O ports, CPUID, MSRs and the interrupt flag, with an access log.
// The driver's hardware-access functions (driver/platform/hw_access.h) dispatch to the current
// machine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/platform/chipset_regs.h"
#include "driver/platform/sa_regs.h"
#include "host/machine/access_budget.h"

namespace sim {

class ReadOverride;

// Size of one function's configuration space (PCI Express extended configuration space).
constexpr uint32_t kConfigSpaceSize = 4096;
// The configuration window (at kPciExpressBaseAddress) decodes one bus per MB, as many as the
// host bridge's PCIEXBAR length field gives (256, 128 or 64; 256 without a host bridge). The
// sample boards' window is 64 MB, ending below the chipset's register windows.
constexpr uint64_t kConfigWindowSize = 64ULL << 20;
// The chipset's private register window (at kChipsetPrivateRegisterBase): 256 ports of 64 KB.
constexpr uint64_t kPrivateRegisterSize = 16ULL << 20;
// MCHBAR block size decoded from host-bridge registers 0x48/0x4C.
constexpr uint64_t kMchBarSize = 0x8000;

// The buses a configuration window decodes for a host bridge's PCIEXBAR value: 0 while the
// enable bit is clear, else 256, 128 or 64 as its length field says. Board files are checked
// against it before the machine exists.
uint32_t ConfigWindowBusesOf(uint32_t pciexbar);

// One PCI function's 4 KB configuration space with per-bit write behaviour.
class ConfigSpace {
 public:
  ConfigSpace();

  // Reads Width (1, 2 or 4) bytes at Offset, little-endian. Accesses that cross the end read as
  // all ones for the missing bytes.
  uint32_t Read(uint32_t offset, int width) const;
  // Writes through the masks: read-only bits keep their value, write-1-to-clear bits clear where
  // a 1 is written, set-only bits (lock bits) can be set but not cleared.
  void Write(uint32_t offset, int width, uint32_t value);

  // Set-up (board, tests): store a value without masks, and define the write behaviour.
  void Set8(uint32_t offset, uint8_t value);
  void Set16(uint32_t offset, uint16_t value);
  void Set32(uint32_t offset, uint32_t value);
  void SetBytes(uint32_t offset, const std::vector<uint8_t>& bytes);
  void SetWritable(uint32_t offset, int width, uint32_t mask);
  void SetWriteOneToClear(uint32_t offset, int width, uint32_t mask);
  void SetSetOnly(uint32_t offset, int width, uint32_t mask);
  // A power cycle: every bit software can change (read-write, lock and status bits) returns to
  // its reset value, 0 unless SetResetValue gave another; read-only bits keep what the hardware
  // reports (IDs, capabilities, straps).
  void ClearSoftwareBits();
  // The value the software-changeable bits of a register take at reset (a Device Control
  // register's defaults, a field firmware may write but hardware strapped).
  void SetResetValue(uint32_t offset, int width, uint32_t value);

  const std::array<uint8_t, kConfigSpaceSize>& bytes() const { return bytes_; }
  // Bits that hardware sets and software clears by writing 1 (status bits).
  const std::array<uint8_t, kConfigSpaceSize>& write_one_to_clear() const {
    return write_one_to_clear_;
  }

 private:
  std::array<uint8_t, kConfigSpaceSize> bytes_;
  std::array<uint8_t, kConfigSpaceSize> writable_;
  std::array<uint8_t, kConfigSpaceSize> write_one_to_clear_;
  std::array<uint8_t, kConfigSpaceSize> set_only_;
  std::array<uint8_t, kConfigSpaceSize> reset_;
};

struct PciLocation {
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  bool operator<(const PciLocation& o) const {
    return (bus << 16 | device << 8 | function) < (o.bus << 16 | o.device << 8 | o.function);
  }
  bool operator==(const PciLocation& o) const {
    return bus == o.bus && device == o.device && function == o.function;
  }
};

class PciFunction {
 public:
  explicit PciFunction(PciLocation location) : location_(location) {}

  PciLocation location() const { return location_; }
  ConfigSpace& config() { return config_; }
  const ConfigSpace& config() const { return config_; }
  std::vector<uint8_t>& option_rom() { return option_rom_; }

  // Optional behaviour hooks, for registers whose hardware does more than store bits (link
  // training, for example). The write hook runs after the masked write is applied. Both get the
  // machine clock (nanoseconds) at the access, so that what hardware does over time (a link that
  // trains for some microseconds) follows time, not the number of accesses.
  std::function<void(PciFunction&, uint32_t offset, int width, uint32_t value, uint64_t now_ns)>
      on_write;
  std::function<void(PciFunction&, uint32_t offset, int width, uint64_t now_ns)> on_read;

 private:
  PciLocation location_;
  ConfigSpace config_;
  std::vector<uint8_t> option_rom_;
};

// A byte-addressable register block (MCHBAR, the private register window): reads of bytes never
// written return 0.
class RegisterBlock {
 public:
  uint64_t Read(uint64_t offset, int width) const;
  void Write(uint64_t offset, int width, uint64_t value);
  void Clear() { bytes_.clear(); }
  const std::map<uint64_t, uint8_t>& bytes() const { return bytes_; }

 private:
  std::map<uint64_t, uint8_t> bytes_;
};

enum class AccessKind : uint8_t {
  kIoRead,
  kIoWrite,
  kMmioRead,
  kMmioWrite,
  kCpuid,
  kMsrRead,
  kInterruptsDisable,
  kInterruptsRestore,
};
const char* AccessKindName(AccessKind kind);

struct Access {
  AccessKind kind;
  uint64_t address;  // port, physical address, CPUID leaf or MSR index
  uint8_t width;     // bytes
  uint64_t value;
  bool interrupts_enabled;  // the interrupt flag at the time of the access
};

struct PortWrite {
  uint16_t port;
  uint8_t width;
  uint32_t value;
};

class Machine {
 public:
  Machine();

  // PCI functions. A function that does not exist reads as all ones and ignores writes.
  // A request for bus B > 0 reaches bus B only through the chain of type-1 bridges whose
  // secondary..subordinate bus numbers hold B as the bridges hold them at that moment (0 after
  // a power cycle): an unrouted read returns all ones and an unrouted write is dropped, both
  // counted.
  PciFunction& AddFunction(PciLocation location);
  PciFunction* FindFunction(PciLocation location);
  const PciFunction* FindFunction(PciLocation location) const;
  const std::map<PciLocation, std::unique_ptr<PciFunction>>& functions() const {
    return functions_;
  }
  uint32_t ConfigRead(PciLocation location, uint32_t offset, int width);
  // Whether a configuration request for `bus` reaches that bus now.
  bool BusRouted(uint8_t bus) const;
  // Buses the configuration window decodes, and its base: from the host bridge's PCIEXBAR
  // (no window while its enable bit is clear); without a host bridge, 256 buses at
  // kPciExpressBaseAddress.
  uint32_t ConfigWindowBuses() const;
  uint64_t ConfigWindowBase() const;
  bool InConfigWindow(uint64_t address) const;
  void ConfigWrite(PciLocation location, uint32_t offset, int width, uint32_t value);

  // Memory-mapped register blocks. MCHBAR is decoded at the base in host-bridge registers
  // 0x48/0x4C while its enable bit (bit 0 of 0x48) is set.
  RegisterBlock& mchbar() { return mchbar_; }
  const RegisterBlock& mchbar() const { return mchbar_; }
  RegisterBlock& private_registers() { return private_registers_; }
  const RegisterBlock& private_registers() const { return private_registers_; }
  uint64_t MchBarBase() const;

  // I/O APIC registers by index (index 0 holds the APIC ID in bits 27:24).
  std::map<uint8_t, uint32_t>& ioapic_registers() { return ioapic_registers_; }
  const std::map<uint8_t, uint32_t>& ioapic_registers() const { return ioapic_registers_; }

  // CPU.
  std::array<uint32_t, 4>& cpuid_leaf1() { return cpuid_leaf1_; }
  std::map<uint32_t, uint64_t>& msrs() { return msrs_; }
  const std::map<uint32_t, uint64_t>& msrs() const { return msrs_; }
  bool interrupts_enabled() const { return interrupts_enabled_; }
  void set_interrupts_enabled(bool enabled) { interrupts_enabled_ = enabled; }

  // Other I/O ports: writes are recorded in order; a port without a written value reads as all
  // ones. The PM timer port counts up at every read.
  const std::vector<PortWrite>& port_writes() const { return port_writes_; }
  // The last value written to each such port, and the configuration address latch (0xCF8).
  const std::map<uint16_t, uint32_t>& port_values() const { return port_values_; }
  uint32_t config_address() const { return cf8_; }

  // Entry points of the hardware-access functions.
  uint32_t IoRead(uint16_t port, int width);
  void IoWrite(uint16_t port, int width, uint32_t value);
  uint64_t MmioRead(uint64_t address, int width);
  void MmioWrite(uint64_t address, int width, uint64_t value);
  void Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
  uint64_t ReadMsr(uint32_t index);
  bool SaveAndDisableInterrupts();
  void RestoreInterrupts(bool enabled);

  // Register reads decided elsewhere (host/machine/read_override.h); nullptr = the model's.
  void set_read_override(ReadOverride* read_override) { read_override_ = read_override; }

  // Access log and counters.
  const std::vector<Access>& log() const { return log_; }
  void ClearLog() {
    log_.clear();
    meter_.Reset();
  }
  // The accesses one run may make (host/machine/access_budget.h); the access that goes over
  // stops the process with the last accesses named.
  void set_access_budget(const AccessBudget& budget) { meter_.set_budget(budget); }
  size_t CountAccesses(AccessKind kind) const;
  // MMIO accesses that no register block decoded (a driver fault on real hardware).
  size_t unclaimed_accesses() const { return unclaimed_accesses_; }
  // What a memory read that no register block, window or memory claims returns, per byte: all
  // ones (0xFF, the default) or 0 (a machine whose unassigned addresses read 0, as QEMU's q35).
  void set_unclaimed_read_byte(uint8_t value) { unclaimed_read_byte_ = value; }
  // Configuration requests that no bridge routed to their bus; the bus of the last one.
  size_t unrouted_reads() const { return unrouted_reads_; }
  size_t unrouted_writes() const { return unrouted_writes_; }
  uint8_t last_unrouted_bus() const { return last_unrouted_bus_; }

  // The machine clock in nanoseconds: every hardware access advances it by its modelled cost
  // (host/machine/access_cost.h), and waits (Stall, a poll's duration) by their length.
  uint64_t now_ns() const { return now_ns_; }
  void Advance(uint64_t nanoseconds) { now_ns_ += nanoseconds; }
  // The part of the clock that waits, not accesses, made.
  uint64_t waited_ns() const { return waited_ns_; }
  void Wait(uint64_t nanoseconds) {
    now_ns_ += nanoseconds;
    waited_ns_ += nanoseconds;
  }

  // S3: remember the current register contents as the board's state, and go back to power-on.
  // The reset returns configuration space to the board's state with every bit software can
  // change cleared (ConfigSpace::ClearSoftwareBits), so that what the PCI bus driver, the memory
  // initialisation or this driver programmed is lost as on a real power cycle. The memory-
  // controller block, the private window, the I/O APIC and the MSRs return to the board's values
  // (the platform's memory and chipset initialisation programs them again on the resume path);
  // written I/O ports and the address latches are forgotten. Memory and the access log are kept.
  void CapturePowerOnState();
  void ResetToPowerOn();

  // Configuration bits that hardware itself changes (link training, for example), besides the
  // write-1-to-clear status bits every function declares: an S3 check does not expect software
  // to restore them.
  struct HardwareOwnedBits {
    PciLocation location;
    uint32_t offset;
    int width;  // bytes
    uint32_t mask;
    std::string reason;
  };
  void MarkHardwareOwned(PciLocation location, uint32_t offset, int width, uint32_t mask,
                         std::string reason);
  const std::vector<HardwareOwnedBits>& hardware_owned() const { return hardware_owned_; }

  // The function and offset a memory address reaches through the configuration window, as far
  // as the window decodes (reports name boot-script addresses with it); false outside it.
  bool DecodeConfigWindow(uint64_t address, PciLocation* location, uint32_t* offset) const;

 private:
  const PciFunction* BridgeTowards(uint8_t bus, uint8_t target) const;
  // False (and counted) when the request for `location` reaches no bus.
  bool RouteRead(PciLocation location);
  bool RouteWrite(PciLocation location);
  void Log(AccessKind kind, uint64_t address, int width, uint64_t value);
  uint64_t Overridden(uint64_t address, int width, uint64_t modelled);

  std::map<PciLocation, std::unique_ptr<PciFunction>> functions_;
  RegisterBlock mchbar_;
  RegisterBlock private_registers_;
  std::map<uint8_t, uint32_t> ioapic_registers_;
  uint8_t ioapic_index_ = 0;
  std::array<uint32_t, 4> cpuid_leaf1_{};
  std::map<uint32_t, uint64_t> msrs_;
  bool interrupts_enabled_ = true;
  uint32_t cf8_ = 0;
  uint32_t pm_timer_ = 0;
  std::map<uint16_t, uint32_t> port_values_;
  std::vector<PortWrite> port_writes_;
  std::vector<Access> log_;
  size_t unclaimed_accesses_ = 0;
  uint8_t unclaimed_read_byte_ = 0xFF;
  size_t unrouted_reads_ = 0;
  size_t unrouted_writes_ = 0;
  uint8_t last_unrouted_bus_ = 0;
  uint64_t now_ns_ = 0;
  uint64_t waited_ns_ = 0;
  ReadOverride* read_override_ = nullptr;
  AccessMeter meter_;
  std::vector<HardwareOwnedBits> hardware_owned_;

  struct PowerOnState {
    std::map<PciLocation, ConfigSpace> config;
    RegisterBlock mchbar;
    RegisterBlock private_registers;
    std::map<uint8_t, uint32_t> ioapic_registers;
    std::map<uint16_t, uint32_t> port_values;
    std::map<uint32_t, uint64_t> msrs;
  };
  PowerOnState power_on_;
};

// The machine that the driver's hardware-access functions reach. Set by the boot lifecycle (and
// by tests); nullptr before any machine exists, when a hardware access aborts with a message.
Machine* CurrentMachine();
void SetCurrentMachine(Machine* machine);

}  // namespace sim
