#include "host/firmware/guard_pages.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/firmware/dxe.h"

namespace sim {
namespace {

constexpr uint64_t kCopyAlignment = 8;

std::vector<uint8_t*>& GuardPages() {
  static std::vector<uint8_t*> pages;
  return pages;
}

void Protect(uint8_t* page, int protection) {
  if (mprotect(page, EFI_PAGE_SIZE, protection) != 0) {
    std::perror("sim: mprotect of a guard page");
    std::abort();
  }
}

}  // namespace

void* CopyBeforeGuardPage(DxeEnvironment& dxe, const std::vector<uint8_t>& bytes) {
  uint64_t data_pages = (bytes.size() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  auto* start = static_cast<uint8_t*>(
      dxe.AllocatePages(EfiBootServicesData, data_pages + 1, Owner::kPlatform));
  if (start == nullptr) {
    return nullptr;
  }
  // The copy starts 8-byte aligned, as every firmware allocation does; a size that is not a
  // multiple of 8 leaves those few bytes between its end and the guard.
  uint8_t* guard = start + data_pages * EFI_PAGE_SIZE;
  uint8_t* copy = guard - ((bytes.size() + kCopyAlignment - 1) & ~(kCopyAlignment - 1));
  if (!bytes.empty()) {
    std::memcpy(copy, bytes.data(), bytes.size());
  }
  Protect(guard, PROT_NONE);
  GuardPages().push_back(guard);
  return copy;
}

void ReleaseGuardPages() {
  for (uint8_t* page : GuardPages()) {
    Protect(page, PROT_READ | PROT_WRITE);
  }
  GuardPages().clear();
}

}  // namespace sim
