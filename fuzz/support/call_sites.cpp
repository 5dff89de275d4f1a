#include "fuzz/support/call_sites.h"

#include "host/text/hex.h"

// The sanitizer runtimes' symbolizer; weak, so a build without a sanitizer still links and
// names the address only.
extern "C" __attribute__((weak)) void __sanitizer_symbolize_pc(void* pc, const char* format,
                                                               char* out, size_t out_size);

namespace fuzz {

namespace {

// "0x... in Function file:line", or the address alone.
std::string Describe(uint64_t return_address) {
  std::string text = sim::Hex(return_address);
  if (__sanitizer_symbolize_pc != nullptr) {
    char name[512] = {};
    // The return address follows the call; one byte back is the call instruction.
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(return_address - 1), "%F %S", name,
                             sizeof(name));
    if (name[0] != '\0') {
      text += " " + std::string(name);
    }
  }
  return text;
}

}  // namespace

std::string DescribeCallStack(const sim::CallStack& call_stack) {
  if (call_stack[0] == 0) {
    return "by an unknown caller";
  }
  std::string text = "at " + Describe(call_stack[0]);
  for (size_t i = 1; i < call_stack.size() && call_stack[i] != 0; ++i) {
    text += ", called from " + Describe(call_stack[i]);
  }
  return text;
}

}  // namespace fuzz
