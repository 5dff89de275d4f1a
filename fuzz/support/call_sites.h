// A call site recorded by the simulated platform (an allocation's, sim::AllocationRecord), named
// for a report: "in SaveSections driver/acpi/ssdt.cpp:42" when the sanitizer runtime can
// symbolize it, else its address.
#pragma once

#include <cstdint>
#include <string>

namespace fuzz {

std::string DescribeCallSite(uint64_t call_site);

}  // namespace fuzz
