// The semantic check of an installed DMAR: the rules a table must keep to be true of the machine
// it describes, beyond being readable. One implementation for every reader: sadxe warns per
// broken rule, the fuzz targets hold it as an invariant, the tests judge tables by it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Machine;

// What the check knows of the machine. Both may be empty: then no scope is judged by presence.
struct DmarCheckMachine {
  // TRUE when bus/device/function answers on the machine.
  std::function<bool(uint8_t bus, uint8_t device, uint8_t function)> function_present;
  // TRUE when the scope rules keep a scope for device/function even when it is absent.
  std::function<bool(uint8_t device, uint8_t function)> kept_when_absent;
};

struct DmarRuleBroken {
  std::string rule;  // a short name: "structure-length", "rmrr-range", "unit-base", ...
  uint32_t offset;   // the structure's offset in the table (0: the header)
  std::string text;  // what is wrong, for a person
};

// Every broken rule of the table, in table order; empty when the table keeps them all:
// - header: "DMAR", a length that covers the header and lies inside the bytes, a zero checksum;
// - structure-length: each structure's length is its header plus its device scopes, each scope
//   read by its own length (at least 8, a whole number of path entries) and inside it;
// - rmrr-range: no reserved region whose base lies above its limit; rmrr-scope: none without a
//   device scope;
// - unit-base: every remapping unit's register base 4 KB aligned, neither 0 nor all ones;
//   unit-duplicate: no two units with one base; unit-scope: no unit that serves no device (no
//   scope, not the all-devices unit); unit-include-all: the all-devices unit of a segment is its
//   last unit;
// - scope-absent: no endpoint or bridge scope on bus 0 for an absent function the rules would
//   remove; scope-kept-absent: one the rules keep, but the machine lacks (the template names a
//   function the board does not have);
// - interrupt-scope: no I/O APIC or HPET scope without the interrupt-remapping flag.
std::vector<DmarRuleBroken> CheckDmar(const std::vector<uint8_t>& table,
                                      const DmarCheckMachine& machine = {});

// The check's view of a simulated machine: which functions answer, and which scopes the driver's
// scope rules keep whether or not their function answers. Shared by sadxe's report and the fuzz
// targets' invariant, so both judge a table against the same machine.
DmarCheckMachine DmarCheckMachineOf(const Machine& machine);

// "offset N: text" for a person.
std::string DmarRuleText(const DmarRuleBroken& broken);

}  // namespace sim
