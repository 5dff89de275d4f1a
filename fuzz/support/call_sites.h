// A call stack recorded by the simulated platform (an allocation's, sim::AllocationRecord), named
// for a report: "at 0x... in ReadRawSection driver/acpi/firmware_file.cpp:84:23, called from
// ReadLastTemplate driver/acpi/dmar.cpp:409:22, ..." when the sanitizer runtime can symbolize
// it, else the addresses.
#pragma once

#include <string>

#include "host/firmware/dxe.h"

namespace fuzz {

std::string DescribeCallStack(const sim::CallStack& call_stack);

}  // namespace fuzz
