#include "fuzz/support/call_sites.h"

#include "host/text/hex.h"

// The sanitizer runtimes' symbolizer; weak, so a build without a sanitizer still links and
// names the address only.
extern "C" __attribute__((weak)) void __sanitizer_symbolize_pc(void* pc, const char* format,
                                                               char* out, size_t out_size);

namespace fuzz {

std::string DescribeCallSite(uint64_t call_site) {
  if (call_site == 0) {
    return "by an unknown caller";
  }
  std::string text = "at " + sim::Hex(call_site);
  if (__sanitizer_symbolize_pc != nullptr) {
    char name[512] = {};
    // The return address follows the call; one byte back is the call instruction.
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(call_site - 1), "%F %S", name, sizeof(name));
    if (name[0] != '\0') {
      text += " " + std::string(name);
    }
  }
  return text;
}

}  // namespace fuzz
