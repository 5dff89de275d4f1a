// The PI HOB list of a board: the phase hand-off HOB, the board's GUID HOBs (SaDataHob,
// IoApicHpetHob, LegacyBootHob, the timer-calibration HOB), any HOBs it gives as bytes, and the
// end HOB. One body builder per GUID HOB; the offsets are host/inputs/input_layouts.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "driver/platform/uefi_base.h"
#include "host/board/board.h"

namespace sim {

// Appends HOBs to a byte image of the list.
class HobListBuilder {
 public:
  // The list starts with the phase hand-off HOB, as every PI HOB list does.
  HobListBuilder();
  // Returns the offset of the HOB in the list. The body is padded to 8 bytes; its first 24
  // bytes are the GUID HOB's header, filled here.
  size_t AddGuidHob(const EFI_GUID& guid, const std::vector<uint8_t>& body);
  // HOBs given as bytes, appended as they are.
  void AddRaw(const std::vector<uint8_t>& hobs);
  // The list with its end HOB.
  std::vector<uint8_t> Finish();
  // Where Finish put the end HOB.
  size_t end_offset() const { return end_offset_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t end_offset_ = 0;
};

struct HobListImage {
  std::vector<uint8_t> bytes;
  size_t end_offset = 0;                 // where the end HOB starts
  std::optional<size_t> sa_data_offset;  // where the SaDataHob starts, when the board has one
};

HobListImage BuildHobList(const Board& board);

// Once the image is in memory at list: the hand-off HOB points at the end HOB, as the PEI core
// keeps it.
void SetEndOfHobList(const HobListImage& image, void* list);

// The GUID HOBs' bodies, header left zero.
std::vector<uint8_t> SaDataHobBody(const SaDataHobSpec& spec);
std::vector<uint8_t> IoApicHpetHobBody(const IoApicHpetHobSpec& spec);
std::vector<uint8_t> LegacyBootHobBody(const LegacyBootHobSpec& spec);

}  // namespace sim
