#include "tools/report/dmar_check.h"

#include <set>
#include <utility>

#include "driver/acpi/dmar_layout.h"
#include "driver/acpi/dmar_scope.h"
#include "host/inputs/little_endian.h"
#include "host/machine/machine.h"
#include "host/text/hex.h"

namespace sim {

namespace {

constexpr uint64_t kPageLowBits = 0xFFF;
constexpr uint64_t kAllOnes = ~0ULL;

// Serves one run: findings and units pile up in the members, and the table and machine are held by
// reference, so both must outlive the object.
class Checker {
 public:
  Checker(const std::vector<uint8_t>& table, const DmarCheckMachine& machine)
      : t_(table), machine_(machine) {}

  std::vector<DmarRuleBroken> Run() {
    if (!CheckHeader()) {
      return broken_;
    }
    // The walk is bounded by the header's length, not by the vector's size. CheckHeader has shown
    // that it is at least the header size and at most the bytes given, so bytes behind the table
    // are ignored.
    uint32_t length = GetLe32(t_.data(), kAcpiHeaderLengthOffset);
    for (size_t offset = kDmarHeaderSize; offset < length;) {
      size_t next = CheckStructure(offset, length);
      // Zero can serve as the stop mark because the walk starts behind the header, so no real
      // offset is 0. The order check below still runs on the units read so far.
      if (next == 0) {
        break;
      }
      offset = next;
    }
    CheckIncludeAllIsLast();
    return broken_;
  }

 private:
  void Broken(const char* rule, size_t offset, std::string text) {
    broken_.push_back(DmarRuleBroken{rule, static_cast<uint32_t>(offset), std::move(text)});
  }

  bool CheckHeader() {
    if (t_.size() < kDmarHeaderSize || std::string(t_.begin(), t_.begin() + 4) != "DMAR") {
      Broken("header", 0, "not a DMAR table of at least 48 bytes");
      return false;
    }
    uint32_t length = GetLe32(t_.data(), kAcpiHeaderLengthOffset);
    if (length < kDmarHeaderSize || length > t_.size()) {
      Broken("header", 0,
             "header length " + std::to_string(length) + " outside the table's " +
                 std::to_string(t_.size()) + " bytes");
      return false;
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
      sum = static_cast<uint8_t>(sum + t_[i]);
    }
    // A wrong checksum is recorded but does not return false: the length is usable, so the
    // structures can still be judged.
    if (sum != 0) {
      Broken("header", 0, "checksum does not sum the table to 0");
    }
    return true;
  }

  // Returns the offset after the structure, 0 when the walk cannot go on.
  size_t CheckStructure(size_t offset, uint32_t length) {
    // The subtraction cannot wrap, since the loop in Run calls this only while offset is below
    // length.
    if (length - offset < kDmarStructHeaderSize) {
      Broken("structure-length", offset, "structure header cut off by the table's end");
      return 0;
    }
    uint16_t type = GetLe16(t_.data(), offset + kDmarStructTypeOffset);
    uint16_t size = GetLe16(t_.data(), offset + kDmarStructLengthOffset);
    if (type != kDmarTypeDrhd && type != kDmarTypeRmrr) {
      if (size < kDmarStructHeaderSize || size > length - offset) {
        Broken("structure-length", offset,
               "structure of type " + std::to_string(type) + " has length " + std::to_string(size));
        return 0;
      }
      // The size is at least that of the structure header, so the walk always moves forward and
      // cannot loop on a length of 0.
      return offset + size;
    }
    size_t header = type == kDmarTypeDrhd ? kDrhdHeaderSize : kRmrrHeaderSize;
    const char* name = type == kDmarTypeDrhd ? "DRHD" : "RMRR";
    // The fixed part must fit before its fields are read: a DRHD of length 12 would end inside its
    // 16 bytes, and its register base would come partly from the next structure.
    if (size < header || size > length - offset) {
      Broken("structure-length", offset,
             std::string(name) + " length " + std::to_string(size) + " is shorter than its " +
                 std::to_string(header) + "-byte header or runs past the table");
      return 0;
    }
    size_t scopes = CheckScopes(offset, header, size);
    if (type == kDmarTypeDrhd) {
      CheckUnit(offset, scopes);
    } else {
      CheckRegion(offset, scopes);
    }
    // Reached even when the scopes were unreadable, because the structure's own length was found
    // good above.
    return offset + size;
  }

  // Walks the scopes by their own lengths; returns how many were read, or kUnreadable when one
  // does not fit (then the structure's scope count says nothing).
  static constexpr size_t kUnreadable = ~static_cast<size_t>(0);
  size_t CheckScopes(size_t offset, size_t header, uint16_t size) {
    size_t count = 0;
    for (size_t at = offset + header; at < offset + size; ++count) {
      size_t room = offset + size - at;
      // With a single byte left, the length byte would lie outside the structure, so it counts as
      // 0 and the check below refuses it.
      uint8_t scope_length = room >= 2 ? t_[at + kDmarScopeLengthOffset] : 0;
      // A scope is a 6-byte header and one or more 2-byte path entries. Length 8 passes, 9 leaves
      // half an entry, and 10 is well formed but is refused when only 8 bytes are left.
      if (room < kDmarScopeSize || scope_length < kDmarScopeSize || scope_length > room ||
          (scope_length - kDmarScopeHeaderSize) % kDmarScopePathEntrySize != 0) {
        Broken("structure-length", offset,
               "length " + std::to_string(size) + " is not the header plus whole device scopes " +
                   "(scope at " + std::to_string(at - offset) + " of length " +
                   std::to_string(scope_length) + " in " + std::to_string(room) + " bytes left)");
        return kUnreadable;
      }
      CheckScope(offset, at);
      at += scope_length;
    }
    return count;
  }

  std::string Where(size_t at) const {
    return std::to_string(t_[at + kDmarScopeStartBusOffset]) + "/" +
           std::to_string(t_[at + kDmarScopeDeviceOffset]) + "/" +
           std::to_string(t_[at + kDmarScopeFunctionOffset]);
  }

  // Findings carry the structure's offset, while at is used for reading the scope and for its name
  // in the text. Two bad scopes in one structure therefore give two findings at the same offset.
  void CheckScope(size_t offset, size_t at) {
    uint8_t type = t_[at + kDmarScopeTypeOffset];
    if ((type == kDmarScopeIoApic || type == kDmarScopeHpet) &&
        (t_[kDmarFlagsOffset] & kDmarFlagInterruptRemap) == 0) {
      Broken("interrupt-scope", offset,
             std::string(type == kDmarScopeIoApic ? "I/O APIC" : "HPET") + " scope " + Where(at) +
                 " without the interrupt-remapping flag");
    }
    bool pci = type == kDmarScopePciEndpoint || type == kDmarScopePciBridge;
    uint8_t bus = t_[at + kDmarScopeStartBusOffset];
    uint8_t device = t_[at + kDmarScopeDeviceOffset];
    uint8_t function = t_[at + kDmarScopeFunctionOffset];
    // Presence is judged only for PCI endpoints and bridges on bus 0, and not at all when the
    // callback is empty.
    if (!pci || bus != 0 || !machine_.function_present ||
        machine_.function_present(bus, device, function)) {
      return;
    }
    // An absent function gets one of two rule names, so that a scope the rules keep on purpose can
    // be told from one that they would have removed. Without this callback the finding is
    // "scope-absent".
    if (machine_.kept_when_absent && machine_.kept_when_absent(device, function)) {
      Broken("scope-kept-absent", offset,
             "device scope " + Where(at) +
                 " is kept by the scope rules, but the machine has no such function");
    } else {
      Broken("scope-absent", offset, "device scope " + Where(at) + " names an absent function");
    }
  }

  void CheckUnit(size_t offset, size_t scopes) {
    uint64_t base = GetLe64(t_.data(), offset + kDrhdRegisterBaseOffset);
    uint16_t segment = GetLe16(t_.data(), offset + kDrhdSegmentOffset);
    uint8_t flags = t_[offset + kDrhdFlagsOffset];
    if (base == 0 || base == kAllOnes || (base & kPageLowBits) != 0) {
      Broken("unit-base", offset,
             "register base " + Hex(base, 8) + " is 0, all ones or not 4 KB aligned");
    }
    // The insert fails when the base was seen before, so the later unit is the one reported.
    // Segments are not compared here.
    if (!unit_bases_.insert(base).second) {
      Broken("unit-duplicate", offset, "a second remapping unit at register base " + Hex(base, 8));
    }
    bool include_all = (flags & kDrhdFlagIncludePciAll) != 0;
    if (scopes == 0 && !include_all) {  // kUnreadable is not 0
      Broken("unit-scope", offset,
             "remapping unit serves no device: no scope, not the all-devices unit");
    }
    // Recorded even when a rule above was broken, so that the order check sees this unit as well.
    units_.push_back({offset, {segment, include_all}});
  }

  void CheckRegion(size_t offset, size_t scopes) {
    uint64_t base = GetLe64(t_.data(), offset + kRmrrBaseOffset);
    uint64_t limit = GetLe64(t_.data(), offset + kRmrrLimitOffset);
    // The limit is the region's last byte, so a base equal to it is still a valid range. An
    // unreadable scope list does not trigger the check below either, as kUnreadable is not 0.
    if (base > limit) {
      Broken("rmrr-range", offset,
             "reserved region " + Hex(base, 8) + ".." + Hex(limit, 8) + " ends before it starts");
    }
    if (scopes == 0) {
      Broken("rmrr-scope", offset, "reserved region has no device scope");
    }
  }

  // The all-devices unit covers whatever no other unit of its segment names, so the operating
  // system expects it after them.
  void CheckIncludeAllIsLast() {
    // Compares each all-devices unit with the units behind it. With one at 48 and another unit of
    // the same segment at 72, the finding names 48; the break keeps it to one finding however many
    // units follow. Units of other segments do not matter.
    for (size_t i = 0; i < units_.size(); ++i) {
      if (!units_[i].second.second) {
        continue;
      }
      for (size_t j = i + 1; j < units_.size(); ++j) {
        if (units_[j].second.first == units_[i].second.first) {
          Broken("unit-include-all", units_[i].first,
                 "the all-devices unit is not the last unit of segment " +
                     std::to_string(units_[i].second.first));
          break;
        }
      }
    }
  }

  const std::vector<uint8_t>& t_;
  const DmarCheckMachine& machine_;
  std::vector<DmarRuleBroken> broken_;
  std::set<uint64_t> unit_bases_;
  // Kept in table order, which CheckIncludeAllIsLast relies on.
  std::vector<std::pair<size_t, std::pair<uint16_t, bool>>> units_;  // offset, segment, all
};

}  // namespace

std::vector<DmarRuleBroken> CheckDmar(const std::vector<uint8_t>& table,
                                      const DmarCheckMachine& machine) {
  return Checker(table, machine).Run();
}

DmarCheckMachine DmarCheckMachineOf(const Machine& machine) {
  DmarCheckMachine view;
  // Captures the machine by reference: the view must not outlive it, and each call sees the
  // functions present at that moment.
  view.function_present = [&machine](uint8_t bus, uint8_t device, uint8_t function) {
    return machine.FindFunction(PciLocation{bus, device, function}) != nullptr;
  };
  view.kept_when_absent = [](uint8_t device, uint8_t function) {
    // The rule lookup takes device and function packed into 16 bits, the device in the high byte:
    // 22/7 becomes 0x1607.
    return DmarScopeRuleFor(static_cast<uint16_t>(device << 8 | function)) == kDmarScopeRuleKeep;
  };
  return view;
}

std::string DmarRuleText(const DmarRuleBroken& broken) {
  // Gives, for example, "offset 104: reserved region has no device scope (rmrr-scope)".
  return "offset " + std::to_string(broken.offset) + ": " + broken.text + " (" + broken.rule + ")";
}

}  // namespace sim
