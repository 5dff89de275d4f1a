/*
 * Marks byte ranges unreadable for AddressSanitizer and remembers each in one process-wide list,
 * which UnpoisonAll walks to lift them. Without the sanitizer the list stays empty.
 */
#include "fuzz/support/poison.h"

#include <utility>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SADXE_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SADXE_FUZZ_ASAN 1
#endif

#if defined(SADXE_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace fuzz {
namespace {

std::vector<std::pair<const void*, size_t>>& Poisoned() {
  static std::vector<std::pair<const void*, size_t>> ranges;
  return ranges;
}

}  // namespace

void PoisonForBoot(const void* start, size_t size) {
#if defined(SADXE_FUZZ_ASAN)
  __asan_poison_memory_region(start, size);
  Poisoned().emplace_back(start, size);
#else
  (void)start;
  (void)size;
#endif
}

void UnpoisonAll() {
#if defined(SADXE_FUZZ_ASAN)
  for (const auto& [start, size] : Poisoned()) {
    __asan_unpoison_memory_region(start, size);
  }
#endif
  // Forgotten once lifted, so a later call does not unpoison addresses that by then belong to
  // other memory.
  Poisoned().clear();
}

}  // namespace fuzz
