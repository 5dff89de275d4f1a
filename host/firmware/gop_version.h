// The graphics output driver's version protocol of the simulated platform: GetVersionString
// hands out the board's version string (terminated UTF-16, owned by the protocol) or the
// board's failure status. The service reaches the most recently built GopVersion.
#pragma once

#include <string>
#include <vector>

#include "driver/platform/protocols/gop_version.h"
#include "host/firmware/dxe.h"

namespace sim {

class GopVersion {
 public:
  GopVersion(DxeEnvironment& dxe, const std::u16string& version, EFI_STATUS status);
  ~GopVersion();
  GopVersion(const GopVersion&) = delete;
  GopVersion& operator=(const GopVersion&) = delete;

  GOP_VERSION_PROTOCOL* interface() const { return protocol_; }
  // The language codes the driver asked with, in order.
  const std::vector<std::string>& languages() const { return languages_; }

 private:
  static EFI_STATUS EFIAPI GetVersionString(GOP_VERSION_PROTOCOL* This, const CHAR8* Language,
                                            CHAR16** VersionString);

  GOP_VERSION_PROTOCOL* protocol_;
  CHAR16* string_;
  EFI_STATUS status_;
  std::vector<std::string> languages_;
};

}  // namespace sim
