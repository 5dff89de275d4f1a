/*
 * Checks whether replaying the boot script brings the machine back to its state at the end of the
 * boot. RunS3Check takes snapshots after the boot, after a reset to power-on and after the replay,
 * and sorts each differing register into restored, unrestored, restored by the platform or owned
 * by the hardware. DifferenceCollector finds those registers, and the selector helpers handle the
 * ones the board says its platform restores. ScriptRecords and DropRecords prepare the record
 * list, so a caller can test the replay with some records left out.
 */
#include "host/boot/s3_check.h"

#include <algorithm>
#include <map>
#include <set>

#include "host/board/board_loader.h"
#include "host/machine/snapshot.h"

namespace sim {

namespace {

constexpr PciLocation kHostBridgeLocation{0, 0, 0};

std::string DeviceName(const Board& board, const RegisterId& id) {
  switch (id.space) {
    case RegisterSpace::kConfig:
      for (const PciFunctionSpec& spec : board.pci) {
        // The board's own name for a function wins, even at the host bridge's location; the fixed
        // name is the fallback.
        if (spec.location == id.function && !spec.name.empty()) {
          return PciLocationText(id.function) + " " + spec.name;
        }
      }
      if (id.function == kHostBridgeLocation) {
        return PciLocationText(id.function) + " host bridge";
      }
      return PciLocationText(id.function);
    case RegisterSpace::kMchBar:
      return "MCHBAR";
    case RegisterSpace::kPrivate:
      return "private window";
    case RegisterSpace::kIoApic:
      return "I/O APIC";
    case RegisterSpace::kIoPort:
      return "I/O ports";
    case RegisterSpace::kMsr:
      return "MSRs";
  }
  return "?";
}

// Every register that differs between any two of the three snapshots, named from the boot's
// configuration space (whose capability lists place the PCI Express registers).
class DifferenceCollector {
 public:
  // The order is power-on, boot, resume, and index 1 is the reference throughout. Only the pointer
  // to the array is kept, so the array must outlive the collector.
  explicit DifferenceCollector(const MachineSnapshot* snapshots[3]) : snapshots_(snapshots) {}

  std::map<RegisterId, NamedRegister> Collect() {
    CollectConfig();
    CollectBytes(RegisterSpace::kMchBar, &MachineSnapshot::mchbar);
    CollectBytes(RegisterSpace::kPrivate, &MachineSnapshot::private_registers);
    CollectKeys(RegisterSpace::kIoApic, &MachineSnapshot::ioapic);
    CollectKeys(RegisterSpace::kIoPort, &MachineSnapshot::io_ports);
    CollectKeys(RegisterSpace::kMsr, &MachineSnapshot::msrs);
    return registers_;
  }

 private:
  // A register is reached once for each of its differing bytes, and emplace keeps the first entry.
  // Four changed bytes of one 32-bit register therefore give a single result.
  void Add(const NamedRegister& named) { registers_.emplace(named.id, named); }

  void CollectConfig() {
    const MachineSnapshot& boot = *snapshots_[1];
    for (const auto& [location, bytes] : boot.config) {
      for (uint32_t offset = 0; offset < kConfigSpaceSize; ++offset) {
        if (ByteDiffers(location, offset)) {
          Add(ConfigRegisterAt(location, bytes, offset));
        }
      }
    }
  }

  bool ByteDiffers(PciLocation location, uint32_t offset) const {
    RegisterId byte{RegisterSpace::kConfig, location, offset, 1};
    uint64_t boot = snapshots_[1]->Read(byte);
    // Comparing both other snapshots with the boot is enough: if each equals it, they also equal
    // each other.
    return snapshots_[0]->Read(byte) != boot || snapshots_[2]->Read(byte) != boot;
  }

  void CollectBytes(RegisterSpace space, std::map<uint64_t, uint8_t> MachineSnapshot::*member) {
    // The maps may hold different offsets, so the union of all three is compared. A byte stored in
    // only one snapshot is then still examined.
    std::set<uint64_t> offsets;
    for (int i = 0; i < 3; ++i) {
      for (const auto& entry : snapshots_[i]->*member) {
        offsets.insert(entry.first);
      }
    }
    for (uint64_t offset : offsets) {
      RegisterId byte{space, {}, offset, 1};
      uint64_t boot = snapshots_[1]->Read(byte);
      if (snapshots_[0]->Read(byte) != boot || snapshots_[2]->Read(byte) != boot) {
        Add(RegisterAt(space, offset));
      }
    }
  }

  template <typename Map>
  void CollectKeys(RegisterSpace space, Map MachineSnapshot::*member) {
    std::set<uint64_t> keys;
    for (int i = 0; i < 3; ++i) {
      for (const auto& entry : snapshots_[i]->*member) {
        keys.insert(entry.first);
      }
    }
    for (uint64_t key : keys) {
      // These spaces are keyed by whole registers, so the full width is compared at once instead
      // of byte by byte.
      NamedRegister named = RegisterAt(space, key);
      uint64_t boot = snapshots_[1]->Read(named.id);
      if (snapshots_[0]->Read(named.id) != boot || snapshots_[2]->Read(named.id) != boot) {
        Add(named);
      }
    }
  }

  const MachineSnapshot** snapshots_;
  std::map<RegisterId, NamedRegister> registers_;
};

bool Overlaps(const RegisterId& a, const RegisterId& b) {
  if (a.space != b.space || (a.space == RegisterSpace::kConfig && !(a.function == b.function))) {
    return false;
  }
  // The ranges are half-open. A 4-byte register at 0x10 overlaps a byte at 0x13, since 0x10 < 0x14
  // and 0x13 < 0x14, but not one at 0x14.
  return a.offset < b.offset + b.width && b.offset < a.offset + a.width;
}

std::string SelectorError(const Board& board, const RegisterSelector& selector,
                          const std::string& message) {
  BoardError error{board.source, selector.line, selector.column,
                   "'s3.restored_by_platform' entry \"" + selector.text + "\": " + message};
  return error.ToString();
}

// The registers the board's selectors name, on this machine.
bool ResolveSelectors(const Board& board, const MachineSnapshot& boot,
                      std::vector<std::pair<RegisterId, std::string>>* out, std::string* error) {
  for (const RegisterSelector& selector : board.s3.restored_by_platform) {
    RegisterId id;
    if (selector.space == RegisterSpace::kConfig) {
      // The function is looked up in the snapshot because its configuration bytes are needed to
      // tell which register an offset or a name refers to.
      auto it = boot.config.find(selector.function);
      if (it == boot.config.end()) {
        *error = SelectorError(board, selector, "the board has no function there");
        return false;
      }
      // An offset selects the register that contains it, so the resulting ID can start lower and
      // be wider than the single byte named.
      if (selector.offset) {
        id =
            ConfigRegisterAt(selector.function, it->second, static_cast<uint32_t>(*selector.offset))
                .id;
      } else if (!FindConfigRegister(selector.function, it->second, selector.name, &id)) {
        *error = SelectorError(board, selector, "that function has no such register");
        return false;
      }
    } else if (selector.offset) {
      id = RegisterAt(selector.space, *selector.offset).id;
    } else {
      FindRegister(selector.space, selector.name, &id);
    }
    out->emplace_back(id, selector.text);
  }
  return true;
}

// What the platform's own resume path does before the boot script runs: the registers the board
// names get their values from the end of the boot back (the memory initialisation programs the
// memory-controller base and the memory map again, the PCI bus driver's assignments are put
// back, ...).
void RestoreByPlatform(Machine& machine, const MachineSnapshot& boot,
                       const std::vector<std::pair<RegisterId, std::string>>& registers) {
  for (const auto& entry : registers) {
    const RegisterId& id = entry.first;
    uint64_t value = boot.Read(id);
    switch (id.space) {
      case RegisterSpace::kConfig:
        if (PciFunction* function = machine.FindFunction(id.function)) {
          // The value is written low byte first. A 2-byte value of 0x1234 puts 0x34 at the offset
          // and 0x12 at the next one.
          for (int i = 0; i < id.width; ++i) {
            function->config().Set8(static_cast<uint32_t>(id.offset + i),
                                    static_cast<uint8_t>(value >> (8 * i)));
          }
        }
        break;
      case RegisterSpace::kMchBar:
        machine.mchbar().Write(id.offset, id.width, value);
        break;
      case RegisterSpace::kPrivate:
        machine.private_registers().Write(id.offset, id.width, value);
        break;
      case RegisterSpace::kIoApic:
        machine.ioapic_registers()[static_cast<uint8_t>(id.offset)] = static_cast<uint32_t>(value);
        break;
      case RegisterSpace::kIoPort:
        machine.IoWrite(static_cast<uint16_t>(id.offset), id.width, static_cast<uint32_t>(value));
        break;
      case RegisterSpace::kMsr:
        machine.msrs()[static_cast<uint32_t>(id.offset)] = value;
        break;
    }
  }
}

// The deferral port is the board's own; name it where the register map cannot.
void NameBoardPorts(const Board& board, NamedRegister* named) {
  // A name already given by the register map is kept; only an unnamed port is labelled.
  if (named->id.space == RegisterSpace::kIoPort && named->name.empty() &&
      board.protocols.pcie_deferral_port &&
      named->id.offset == *board.protocols.pcie_deferral_port) {
    named->name = "pcie_deferral_port";
  }
}

}  // namespace

// Walks down from bit 63 and joins each run of set bits into one range. The mask 0xF1 has runs 7
// to 4 and 0, giving "bits 7:4, 0", and 0x10 gives "bit 4".
std::string DescribeBits(uint64_t mask) {
  std::string text;
  for (int bit = 63; bit >= 0;) {
    if ((mask >> bit & 1) == 0) {
      --bit;
      continue;
    }
    int high = bit;
    while (bit >= 0 && (mask >> bit & 1) != 0) {
      --bit;
    }
    int low = bit + 1;
    text += text.empty() ? "" : ", ";
    text += high == low ? std::to_string(high) : std::to_string(high) + ":" + std::to_string(low);
  }
  // Clearing the lowest set bit leaves something only when more than one bit is set, which selects
  // the plural.
  bool several = mask != 0 && (mask & (mask - 1)) != 0;
  return (several ? "bits " : "bit ") + text;
}

std::vector<S3Record> ScriptRecords(Platform& platform) {
  std::vector<S3Record> records;
  const std::vector<BootScriptRecord>& script = platform.boot_script().records();
  for (size_t i = 0; i < script.size(); ++i) {
    // The original position travels with the record, so its number stays the same after others are
    // dropped.
    records.push_back(S3Record{i, script[i]});
  }
  return records;
}

bool DropRecords(const std::vector<size_t>& indexes, std::vector<S3Record>* records,
                 std::string* error) {
  // Numbers are matched against the stored index, not the current position: after dropping 2,
  // asking for 3 still removes the original record 3. Naming an index twice fails the second time,
  // and records erased before a failure stay erased.
  for (size_t index : indexes) {
    auto it = std::find_if(records->begin(), records->end(),
                           [index](const S3Record& record) { return record.index == index; });
    if (it == records->end()) {
      *error = "record " + std::to_string(index) + " does not exist: the boot script holds " +
               std::to_string(records->size()) + " records";
      return false;
    }
    records->erase(it);
  }
  return true;
}

bool RunS3Check(Platform& platform, const std::vector<S3Record>& records, S3CheckResult* result,
                std::string* error) {
  Machine& machine = platform.machine();
  // The boot state must be captured first, because the reset below overwrites it in the machine.
  MachineSnapshot boot = TakeSnapshot(machine);
  std::vector<std::pair<RegisterId, std::string>> platform_restored;
  // Selectors are resolved before the reset, so a bad board entry is reported while the machine is
  // still in its booted state.
  if (!ResolveSelectors(platform.board(), boot, &platform_restored, error)) {
    return false;
  }
  machine.ResetToPowerOn();
  // Taken before the platform's restore, so registers the platform puts back still show as changed
  // from power-on.
  MachineSnapshot power_on = TakeSnapshot(machine);
  RestoreByPlatform(machine, boot, platform_restored);
  *result = S3CheckResult{};
  result->records = records;
  std::vector<BootScriptRecord> replayed;
  for (const S3Record& record : records) {
    replayed.push_back(record.record);
  }
  result->replay = ReplayBootScript(replayed, machine);
  // A malformed script still returns true, with the register lists left empty. Callers have to
  // look at the replay result before reading the lists as a verdict.
  if (result->replay.malformed) {
    return true;
  }
  MachineSnapshot resume = TakeSnapshot(machine);

  const MachineSnapshot* snapshots[3] = {&power_on, &boot, &resume};
  // Collect returns its map by value, so the loop keeps it alive after the temporary collector is
  // gone; a returned reference would dangle.
  for (auto& [id, named] : DifferenceCollector(snapshots).Collect()) {
    S3Register reg;
    reg.named = named;
    NameBoardPorts(platform.board(), &reg.named);
    reg.device = DeviceName(platform.board(), id);
    reg.power_on = power_on.Read(id);
    reg.boot = boot.Read(id);
    reg.resume = resume.Read(id);
    std::string hardware_reason;
    uint64_t hardware = HardwareOwnedMask(machine, id, &hardware_reason);
    // Bits the hardware owns are left out of the comparison. With 8 bits, hardware mask 0x0F, boot
    // 0xA3, resume 0xA1 and power-on 0x03, compared is 0xF0, wrong is 0x02 & 0xF0 = 0 and changed
    // is 0xA0, so the register counts as restored with bits 0xA0.
    uint64_t compared = RegisterWidthMask(id.width) & ~hardware;
    uint64_t wrong = (reg.boot ^ reg.resume) & compared;
    uint64_t changed = (reg.boot ^ reg.power_on) & compared;
    auto named_by_board = std::find_if(platform_restored.begin(), platform_restored.end(),
                                       [&, &register_id = id](const auto& entry) {
                                         // A structured binding cannot be captured before C++20
                                         // (clang refuses).
                                         return Overlaps(entry.first, register_id);
                                       });
    // A board entry takes precedence over both other verdicts, even when the replay left the
    // register wrong. It needs a difference in the compared bits; otherwise the register falls
    // through to the hardware-owned case.
    if (named_by_board != platform_restored.end() && (wrong | changed) != 0) {
      reg.bits = wrong != 0 ? wrong : changed;
      reg.reason = "board entry \"" + named_by_board->second + "\"";
      result->restored_by_platform.push_back(reg);
    } else if (wrong != 0) {
      reg.bits = wrong;
      result->unrestored.push_back(reg);
    } else if (changed != 0) {
      reg.bits = changed;
      result->restored.push_back(reg);
    } else {
      // Reached only when every difference lies in hardware-owned bits, so the mask gathers those
      // from both comparisons.
      reg.bits = ((reg.boot ^ reg.resume) | (reg.boot ^ reg.power_on)) & hardware;
      reg.reason = hardware_reason;
      result->hardware_owned.push_back(reg);
    }
  }
  return true;
}

}  // namespace sim
