// DRAM below 4 GB as the host bridge's registers give it. From TOLUD down: the graphics data
// stolen memory (GMS of the graphics control register), the GTT stolen memory (GGMS), and the
// TSEG the TSEG base register starts (none when it reads 0). Software may use only the DRAM
// below the lowest of them; the DRAM from 4 GB to TOUUD is outside what a 32-bit address reaches.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

class Machine;

struct DramLayout {
  uint64_t tolud = 0;
  uint64_t data_stolen_base = 0;  // the graphics data stolen memory: up to TOLUD
  uint64_t gtt_stolen_base = 0;   // the GTT stolen memory: up to data_stolen_base
  uint64_t tseg_base = 0;         // the TSEG: up to gtt_stolen_base (equal when there is none)
  // The end of the DRAM below 4 GB that allocations may use.
  uint64_t usable_end() const { return tseg_base; }
};

// The layout the machine's host bridge gives; nothing without a host bridge.
std::optional<DramLayout> ReadDramLayout(const Machine& machine);

// The TSEG base register's address bits for a TSEG of `tseg_bytes` below the graphics stolen
// memory that `graphics_control` takes under `tolud`; 0 when the TSEG is empty or does not fit.
uint32_t TsegBaseFor(uint32_t tolud, uint16_t graphics_control, uint64_t tseg_bytes);

}  // namespace sim
