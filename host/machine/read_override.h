// Register reads that another source decides instead of the model: a fuzzer's machine, whose
// configuration space, memory-controller block, private register window and I/O APIC answer
// whatever the fuzzer says. The machine hands every such read to the override after the model
// has produced its own value (writes still go to the model).
#pragma once

#include <cstdint>

namespace sim {

class ReadOverride {
 public:
  virtual ~ReadOverride() = default;
  // Address is the register's physical address; a configuration-space register counts as its
  // address in the window at kPciExpressBaseAddress, however it was reached (window or
  // 0xCF8/0xCFC).
  virtual uint64_t Read(uint64_t address, int width, uint64_t modelled) = 0;
};

}  // namespace sim
