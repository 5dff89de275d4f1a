/*
 * Serves PCD reads from a token map through a table of static functions. Each getter finds the
 * live object through g_current_pcd, looks the token up with Get and narrows the 64-bit value to
 * its own width, so 0x1234 reads as 0x34 through Get8. With no live object the getters return 0.
 */
#include "host/firmware/pcd_protocol.h"

#include <cstring>

namespace sim {

namespace {
PcdProtocol* g_current_pcd = nullptr;
}

PcdProtocol::PcdProtocol(DxeEnvironment& dxe, uint64_t oem_table_id) {
  protocol_ = static_cast<PCD_PROTOCOL*>(
      dxe.AllocatePool(EfiBootServicesData, sizeof(PCD_PROTOCOL), Owner::kPlatform));
  std::memset(protocol_, 0, sizeof(PCD_PROTOCOL));
  protocol_->SetSku = SetSku;
  protocol_->Get8 = Get8;
  protocol_->Get16 = Get16;
  protocol_->Get32 = Get32;
  protocol_->Get64 = Get64;
  values_[kPcdAcpiDefaultOemTableIdToken] = oem_table_id;
  g_current_pcd = this;
}

PcdProtocol::~PcdProtocol() {
  // An older object that is destroyed late must not cut off a newer one.
  if (g_current_pcd == this) {
    g_current_pcd = nullptr;
  }
}

uint64_t PcdProtocol::Get(uint64_t token) {
  // Logged before the lookup, so unknown tokens are recorded too.
  reads_.push_back(token);
  auto it = values_.find(token);
  return it == values_.end() ? 0 : it->second;
}

VOID EFIAPI PcdProtocol::SetSku(UINTN) {}
UINT8 EFIAPI PcdProtocol::Get8(UINTN Token) {
  return g_current_pcd == nullptr ? 0 : static_cast<UINT8>(g_current_pcd->Get(Token));
}
UINT16 EFIAPI PcdProtocol::Get16(UINTN Token) {
  return g_current_pcd == nullptr ? 0 : static_cast<UINT16>(g_current_pcd->Get(Token));
}
UINT32 EFIAPI PcdProtocol::Get32(UINTN Token) {
  return g_current_pcd == nullptr ? 0 : static_cast<UINT32>(g_current_pcd->Get(Token));
}
UINT64 EFIAPI PcdProtocol::Get64(UINTN Token) {
  return g_current_pcd == nullptr ? 0 : g_current_pcd->Get(Token);
}

}  // namespace sim
