// Bytes the driver may not read during one boot, although they lie inside an input's memory
// (the reserved half of a HOB header, the end HOB behind its type): AddressSanitizer reports a
// read of them like a read past a buffer. CheckedBoot lifts the poison before it checks the
// inputs. Without AddressSanitizer nothing is poisoned.
#pragma once

#include <cstddef>

namespace fuzz {

void PoisonForBoot(const void* start, size_t size);
// Makes every byte PoisonForBoot poisoned readable again.
void UnpoisonAll();

}  // namespace fuzz
