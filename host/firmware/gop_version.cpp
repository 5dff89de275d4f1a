/*
 * Builds a zeroed protocol table and a string copy in platform-owned pool, then publishes the
 * object through g_current, since the static callback gets no object pointer.
 */
#include "host/firmware/gop_version.h"

#include <cstring>

namespace sim {

namespace {
GopVersion* g_current = nullptr;
}  // namespace

GopVersion::GopVersion(DxeEnvironment& dxe, const std::u16string& version, EFI_STATUS status)
    : status_(status) {
  protocol_ = static_cast<GOP_VERSION_PROTOCOL*>(
      dxe.AllocatePool(EfiBootServicesData, sizeof(GOP_VERSION_PROTOCOL), Owner::kPlatform));
  std::memset(protocol_, 0, sizeof(*protocol_));
  protocol_->GetVersionString = GetVersionString;
  // Counts the terminator that c_str() supplies: a 5-character version takes (5 + 1) * 2 = 12
  // bytes.
  size_t bytes = (version.size() + 1) * sizeof(CHAR16);
  string_ = static_cast<CHAR16*>(dxe.AllocatePool(EfiBootServicesData, bytes, Owner::kPlatform));
  std::memcpy(string_, version.c_str(), bytes);
  g_current = this;
}

GopVersion::~GopVersion() {
  // A newer instance may have taken over g_current; its registration must survive this destructor.
  if (g_current == this) {
    g_current = nullptr;
  }
}

EFI_STATUS EFIAPI GopVersion::GetVersionString(GOP_VERSION_PROTOCOL* This, const CHAR8* Language,
                                               CHAR16** VersionString) {
  if (g_current == nullptr || This != g_current->protocol_ || Language == nullptr ||
      VersionString == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Recorded before the status check, so requests that end in the board's failure status are
  // listed too.
  g_current->languages_.emplace_back(Language);
  if (EFI_ERROR(g_current->status_)) {
    return g_current->status_;
  }
  *VersionString = g_current->string_;
  return EFI_SUCCESS;
}

}  // namespace sim
