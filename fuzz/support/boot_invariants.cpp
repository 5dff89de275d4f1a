#include "fuzz/support/boot_invariants.h"

#include <cstdio>
#include <cstring>

#include "driver/acpi/dmar.h"
#include "driver/core/driver_state.h"
#include "driver/platform/protocols/acpi_table.h"
#include "fuzz/support/call_sites.h"
#include "fuzz/support/hob_guards.h"
#include "fuzz/support/lock_invariant.h"
#include "fuzz/support/poison.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "host/inputs/input_layouts.h"
#include "tools/report/dmar_check.h"

namespace fuzz {
namespace {

using sim::layout::ConfigBlockTable;
using sim::layout::Hob;

constexpr uint32_t kAcpiHeaderSize = 36;
constexpr uint32_t kAcpiLengthOffset = 4;
constexpr uint64_t kSaNvsAreaSize = 500;

std::string Hex(uint64_t value) {
  // The longest result is "0x", 16 digits and the terminator, 19 characters, so 24 never truncate.
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::vector<uint8_t> Bytes(const void* start, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(start);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// The list from its hand-off HOB to the end of its end HOB (the platform wrote the end's
// address into the hand-off HOB).
std::vector<uint8_t> HobListImage(const sim::Platform& platform) {
  // A platform without a list gives an empty image, which compares equal before and after the
  // boot.
  if (platform.hob_list() == nullptr) {
    return {};
  }
  uint64_t start = reinterpret_cast<uint64_t>(platform.hob_list());
  uint64_t end = 0;
  std::memcpy(&end, static_cast<const uint8_t*>(platform.hob_list()) + Hob::kHandoffEndOfHobList,
              sizeof(end));
  // The stored address is that of the end HOB itself, so its size is added to take it into the
  // image.
  return Bytes(platform.hob_list(), end + Hob::kEndOfListSize - start);
}

// The one SaPolicy field the driver fills in: the graphics output protocol's version string in
// GraphicsConfig, blanked in the image wherever a block with that GUID lies.
void BlankGopVersion(std::vector<uint8_t>* table) {
  using sim::layout::GraphicsConfig;
  constexpr size_t kGopVersionBytes = 32;
  // Steps by single bytes because the blocks are not parsed, so a match needs no valid block sizes
  // or alignment. The bound is written as a sum so that a table shorter than the field gives no
  // pass instead of wrapping below zero.
  for (size_t block = 0; block + GraphicsConfig::kGopVersion + kGopVersionBytes <= table->size();
       ++block) {
    if (std::memcmp(table->data() + block + sim::layout::ConfigBlockHeader::kBlockGuid,
                    &GraphicsConfig::kGuid, sizeof(EFI_GUID)) == 0) {
      // Only the copy is blanked, never the live table. Both the earlier and the later image pass
      // through here, so the field drops out of their comparison.
      std::memset(table->data() + block + GraphicsConfig::kGopVersion, 0, kGopVersionBytes);
    }
  }
}

std::vector<uint8_t> PolicyImage(const sim::Platform& platform) {
  if (platform.sa_policy() == nullptr) {
    return {};
  }
  size_t size = 0;
  // A board that supplies the table as raw bytes fixes its size by their count; the table's own
  // TableSize is used only when there are none.
  if (platform.board().raw.sa_policy) {
    size = platform.board().raw.sa_policy->size();
  } else {
    uint16_t table_size = 0;
    std::memcpy(&table_size,
                static_cast<const uint8_t*>(platform.sa_policy()) + ConfigBlockTable::kTableSize,
                sizeof(table_size));
    size = table_size;
  }
  std::vector<uint8_t> image = Bytes(platform.sa_policy(), size);
  BlankGopVersion(&image);
  return image;
}

// "" when the images are equal, else where they first differ.
std::string FirstDifference(const std::vector<uint8_t>& now, const std::vector<uint8_t>& before) {
  if (now == before) {
    return "";
  }
  size_t offset = 0;
  // When one image is a prefix of the other, the loop stops at the shorter size: 100 and 120 bytes
  // with the same first 100 give " at offset 0x64".
  while (offset < now.size() && offset < before.size() && now[offset] == before[offset]) {
    ++offset;
  }
  return " at offset " + Hex(offset);
}

void CheckInputsUnchanged(const sim::Platform& platform, const InputImages& before,
                          std::vector<std::string>* out) {
  std::string hobs = FirstDifference(HobListImage(platform), before.hob_list);
  if (!hobs.empty()) {
    out->push_back("the HOB list changed during the boot" + hobs);
  }
  std::string policy = FirstDifference(PolicyImage(platform), before.sa_policy);
  if (!policy.empty()) {
    out->push_back("the SaPolicy table changed during the boot" + policy);
  }
}

void CheckAllocations(sim::Platform& platform, std::vector<std::string>* out) {
  sim::DxeEnvironment& dxe = platform.dxe();
  for (const sim::AllocationRecord& leak : dxe.Leaks()) {
    out->push_back("driver buffer never freed: " + Hex(leak.address) + ", " +
                   std::to_string(leak.size) + " bytes, allocated " +
                   DescribeCallStack(leak.call_stack));
  }
  for (const sim::AllocationRecord& record : dxe.PoolGuardViolations()) {
    out->push_back("write past the pool buffer at " + Hex(record.address) + " (" +
                   std::to_string(record.size) + " bytes)");
  }
  for (const sim::BadCall& call : dxe.bad_calls()) {
    out->push_back("refused boot-service call " + call.service + ": " + call.detail);
  }
}

// The SaNvsArea's allocation belongs to the driver, but only its first 500 bytes are the area:
// the rest must still hold what the allocation left there: this input's fill (DriverFillFor),
// or zeros where the driver cleared the whole allocation.
void CheckSaNvsAllocation(sim::Platform& platform, std::vector<std::string>* out) {
  const auto* area = reinterpret_cast<const uint8_t*>(GetSaCoreState()->SaNvsAreaProtocol.Area);
  if (area == nullptr) {
    return;
  }
  uint64_t address = reinterpret_cast<uint64_t>(area);
  for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
    if (record.freed || address < record.address ||
        address + kSaNvsAreaSize > record.address + record.size) {
      continue;
    }
    const uint8_t* end = reinterpret_cast<const uint8_t*>(record.address + record.size);
    const uint8_t* rest = area + kSaNvsAreaSize;
    if (rest == end) {
      return;
    }
    const uint8_t fill = *rest == 0 ? 0 : platform.dxe().driver_fill();
    for (const uint8_t* byte = rest; byte < end; ++byte) {
      if (*byte != fill) {
        out->push_back("write past the SaNvsArea: the rest of its allocation differs at offset " +
                       Hex(byte - area));
        return;
      }
    }
    return;
  }
  out->push_back("the SaNvsArea lies in no live allocation");
}

// The DMAR rules whose breaking in an installed table is the driver's fault.
constexpr const char* kDriverDmarRules[] = {"header",          "structure-length", "scope-absent",
                                            "interrupt-scope", "rmrr-range",       "unit-base",
                                            "unit-duplicate"};

bool DriverAnswersFor(const std::string& rule) {
  for (const char* name : kDriverDmarRules) {
    if (rule == name) {
      return true;
    }
  }
  return false;
}

void CheckTable(const sim::AcpiTableRecord& table, const sim::DmarCheckMachine& dmar_machine,
                std::vector<std::string>* out) {
  std::string name =
      sim::AcpiSignature(table.bytes) + " \"" + sim::AcpiOemTableIdText(table.bytes) + "\"";
  if (table.bytes.size() < kAcpiHeaderSize) {
    out->push_back("installed table shorter than its header");
    return;
  }
  uint32_t length = 0;
  std::memcpy(&length, &table.bytes[kAcpiLengthOffset], sizeof(length));
  if (length != table.bytes.size()) {
    out->push_back(name + ": header length " + std::to_string(length) + ", installed " +
                   std::to_string(table.bytes.size()) + " bytes");
  }
  if (!sim::AcpiChecksumValid(table.bytes)) {
    out->push_back(name + ": checksum does not sum to 0");
  }
  // The DMAR the driver built from its template keeps the rules of the semantic check against
  // this machine (tools/report/dmar_check.h, the one sadxe applies) that the driver answers for
  // whatever the template held (kDriverDmarRules). The others judge the template's own layout (a
  // unit without scopes, the order of the units, a scope the rules keep for a function the board
  // lacks), which the driver passes on. The SSDT files' tables are installed as the firmware
  // holds them (only their header is read).
  const DmarState* dmar_state = GetDmarState();
  if (dmar_state->DmarInstalled && table.key == dmar_state->DmarTableKey) {
    for (const sim::DmarRuleBroken& broken : sim::CheckDmar(table.bytes, dmar_machine)) {
      if (!DriverAnswersFor(broken.rule)) {
        continue;
      }
      out->push_back(name + " breaks a rule: " + broken.rule + " at " + sim::DmarRuleText(broken));
    }
  }
}

void CheckTables(sim::Platform& platform, bool judge_presence, std::vector<std::string>* out) {
  sim::AcpiTableService* service = platform.protocols().acpi_tables();
  if (service == nullptr) {
    return;
  }
  const sim::DmarCheckMachine dmar_machine =
      judge_presence ? sim::DmarCheckMachineOf(platform.machine()) : sim::DmarCheckMachine{};
  for (const sim::AcpiTableRecord* table : service->Installed()) {
    CheckTable(*table, dmar_machine, out);
  }
}

void CheckBounds(sim::Platform& platform, std::vector<std::string>* out) {
  const sim::BootScriptRecorder& script = platform.boot_script();
  if (script.records().size() > script.capacity()) {
    out->push_back("boot script holds " + std::to_string(script.records().size()) +
                   " records, capacity " + std::to_string(script.capacity()));
  }
  size_t accesses = platform.machine().log().size();
  // The limits are inclusive: a boot that reaches one exactly passes, and only going beyond it is
  // reported.
  if (accesses > kMaxHardwareAccessesPerBoot) {
    out->push_back("boot made " + std::to_string(accesses) + " hardware accesses");
  }
  if (platform.dxe().stalled_microseconds() > kMaxStallPerBoot) {
    out->push_back("boot stalled " + std::to_string(platform.dxe().stalled_microseconds()) +
                   " microseconds");
  }
}

}  // namespace

// The images are copies, so they keep the earlier contents while the boot works on the originals.
InputImages CaptureInputs(const sim::Platform& platform) {
  return InputImages{HobListImage(platform), PolicyImage(platform)};
}

std::vector<std::string> BootInvariantViolations(sim::Platform& platform, const InputImages& before,
                                                 bool judge_presence) {
  std::vector<std::string> violations;
  CheckInputsUnchanged(platform, before, &violations);
  CheckAllocations(platform, &violations);
  CheckSaNvsAllocation(platform, &violations);
  CheckTables(platform, judge_presence, &violations);
  CheckBounds(platform, &violations);
  CheckHostBridgeLock(platform, &violations);
  return violations;
}

uint8_t DriverFillFor(InputBytes input) {
  // FNV-1a over the input, folded to a byte.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < input.size; ++i) {
    hash = (hash ^ input.data[i]) * 16777619u;
  }
  const uint8_t fill = static_cast<uint8_t>(hash ^ (hash >> 8) ^ (hash >> 16) ^ (hash >> 24));
  return fill == 0 ? 0xAF : fill;
}

void CheckedBoot(const sim::Board& board, InputBytes input, const BootPlan& plan) {
  sim::Platform platform(board);
  const uint8_t fill = DriverFillFor(input);
  platform.dxe().set_driver_fill(fill);
  platform.machine().set_access_budget(BootAccessBudget());
  if (plan.prepare) {
    plan.prepare(platform);
  }
  InputImages before = CaptureInputs(platform);
  PoisonHobList(platform);
  if (plan.run) {
    plan.run(platform);
  } else {
    platform.Boot();
  }
  UnpoisonAll();
  std::vector<std::string> violations =
      BootInvariantViolations(platform, before, plan.judge_presence);
  if (plan.check) {
    plan.check(platform, &violations);
  }
  if (violations.empty()) {
    return;
  }
  for (const std::string& violation : violations) {
    std::fprintf(stderr, "invariant: %s (board %s, driver fill %s)\n", violation.c_str(),
                 board.name.c_str(), Hex(fill).c_str());
  }
  __builtin_trap();
}

}  // namespace fuzz
