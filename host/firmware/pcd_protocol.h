// The platform configuration database protocol of the simulated platform. It holds the one
// value the driver reads, token 398 (the default ACPI OEM table ID), given by the board. The
// services take no protocol pointer, so the most recently built PcdProtocol answers them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "driver/platform/protocols/pcd.h"
#include "host/firmware/dxe.h"

namespace sim {

class PcdProtocol {
 public:
  // Builds the interface in platform-owned memory of dxe, with token 398 = oem_table_id.
  PcdProtocol(DxeEnvironment& dxe, uint64_t oem_table_id);
  ~PcdProtocol();
  PcdProtocol(const PcdProtocol&) = delete;
  PcdProtocol& operator=(const PcdProtocol&) = delete;

  PCD_PROTOCOL* interface() const { return protocol_; }
  void Set(uint64_t token, uint64_t value) { values_[token] = value; }
  // Tokens the driver asked for, in order.
  const std::vector<uint64_t>& reads() const { return reads_; }

 private:
  static VOID EFIAPI SetSku(UINTN SkuId);
  static UINT8 EFIAPI Get8(UINTN Token);
  static UINT16 EFIAPI Get16(UINTN Token);
  static UINT32 EFIAPI Get32(UINTN Token);
  static UINT64 EFIAPI Get64(UINTN Token);
  // An unknown token reads 0, as an unset dynamic value does.
  uint64_t Get(uint64_t token);

  PCD_PROTOCOL* protocol_;
  std::map<uint64_t, uint64_t> values_;
  std::vector<uint64_t> reads_;
};

}  // namespace sim
