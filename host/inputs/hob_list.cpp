#include "host/inputs/hob_list.h"

#include <cstring>

#include "host/inputs/input_layouts.h"
#include "host/inputs/little_endian.h"

namespace sim {

namespace {

using layout::Hob;

// The timer-calibration HOB carries nothing the driver reads: its presence is the message.
constexpr size_t kTimerCalibrationHobSize = 32;

void PutHobHeader(uint8_t* hob, uint16_t type, uint16_t length) {
  PutLe16(hob, Hob::kType, type);
  PutLe16(hob, Hob::kLength, length);
}

uint32_t PackedLocation(const PciLocation& location, uint32_t bus_shift, uint32_t device_shift,
                        uint32_t function_shift) {
  using layout::IoApicHpetHob;
  return (static_cast<uint32_t>(location.bus) & IoApicHpetHob::kBusMask) << bus_shift |
         (static_cast<uint32_t>(location.device) & IoApicHpetHob::kDeviceMask) << device_shift |
         (static_cast<uint32_t>(location.function) & IoApicHpetHob::kFunctionMask)
             << function_shift;
}

}  // namespace

HobListBuilder::HobListBuilder() : bytes_(Hob::kHandoffSize, 0) {
  PutHobHeader(bytes_.data(), Hob::kTypeHandoff, Hob::kHandoffSize);
}

size_t HobListBuilder::AddGuidHob(const EFI_GUID& guid, const std::vector<uint8_t>& body) {
  size_t length = (body.size() + 7) & ~size_t{7};
  std::vector<uint8_t> hob(length, 0);
  std::memcpy(hob.data(), body.data(), body.size());
  PutHobHeader(hob.data(), Hob::kTypeGuidExtension, static_cast<uint16_t>(length));
  std::memcpy(hob.data() + Hob::kGuid, &guid, sizeof(guid));
  size_t offset = bytes_.size();
  AddRaw(hob);
  return offset;
}

void HobListBuilder::AddRaw(const std::vector<uint8_t>& hobs) {
  bytes_.insert(bytes_.end(), hobs.begin(), hobs.end());
}

std::vector<uint8_t> HobListBuilder::Finish() {
  end_offset_ = bytes_.size();
  std::vector<uint8_t> end(Hob::kEndOfListSize, 0);
  PutHobHeader(end.data(), Hob::kTypeEndOfList, Hob::kEndOfListSize);
  AddRaw(end);
  return bytes_;
}

void SetEndOfHobList(const HobListImage& image, void* list) {
  PutLe64(list, Hob::kHandoffEndOfHobList, reinterpret_cast<uint64_t>(list) + image.end_offset);
}

std::vector<uint8_t> SaDataHobBody(const SaDataHobSpec& spec) {
  using layout::SaDataHob;
  std::vector<uint8_t> hob(SaDataHob::kSize, 0);
  uint8_t* bytes = hob.data();
  PutLe8(bytes, SaDataHob::kDeferPcieInit, spec.defer_pcie_init);
  PutLe32(bytes, SaDataHob::kSgMode, spec.sg_mode);
  PutLe8(bytes, SaDataHob::kSgRootPortNumber, spec.sg_root_port_number);
  for (size_t i = 0; i < spec.sg_port_info.size(); ++i) {
    std::memcpy(bytes + SaDataHob::kSgPortInfo + i * SaDataHob::kSgPortInfoSize,
                spec.sg_port_info[i].data(), SaDataHob::kSgPortInfoSize);
  }
  PutLe16(bytes, SaDataHob::kSgGpioSupport, spec.sg_gpio_support);
  PutLe16(bytes, SaDataHob::kSgSubsystemId, spec.sg_subsystem_id);
  PutLe8(bytes, SaDataHob::kIgdAcpiFlags, spec.igd_acpi_flags);
  PutLe8(bytes, SaDataHob::kDmaRemapDisable, spec.dma_remap_disable);
  PutLe8(bytes, SaDataHob::kX2ApicOptOut, spec.x2apic_opt_out);
  PutLe8(bytes, SaDataHob::kDmaControlOptIn, spec.dma_control_opt_in);
  PutLe8(bytes, SaDataHob::kInterruptRemapSupport, spec.interrupt_remap_support);
  for (size_t i = 0; i < 3; ++i) {
    PutLe8(bytes, SaDataHob::kPegAcpiFlags + i, spec.peg_acpi_flags[i]);
    PutLe8(bytes, SaDataHob::kMaxPayloadLimit + i, spec.max_payload_limit[i]);
  }
  return hob;
}

std::vector<uint8_t> IoApicHpetHobBody(const IoApicHpetHobSpec& spec) {
  using layout::IoApicHpetHob;
  std::vector<uint8_t> hob(IoApicHpetHob::kSize, 0);
  uint32_t locations =
      PackedLocation(spec.ioapic, IoApicHpetHob::kIoApicBusShift, IoApicHpetHob::kIoApicDeviceShift,
                     IoApicHpetHob::kIoApicFunctionShift) |
      PackedLocation(spec.hpet, IoApicHpetHob::kHpetBusShift, IoApicHpetHob::kHpetDeviceShift,
                     IoApicHpetHob::kHpetFunctionShift);
  PutLe32(hob.data(), IoApicHpetHob::kLocations, locations);
  return hob;
}

std::vector<uint8_t> LegacyBootHobBody(const LegacyBootHobSpec& spec) {
  using layout::LegacyBootHob;
  std::vector<uint8_t> hob(LegacyBootHob::kSize, 0);
  hob[LegacyBootHob::kLegacyBootEnable] =
      spec.legacy_boot_enable ? LegacyBootHob::kLegacyBootEnableBit : 0;
  return hob;
}

HobListImage BuildHobList(const Board& board) {
  HobListBuilder list;
  HobListImage image;
  if (board.sa_data_hob.present) {
    image.sa_data_offset =
        list.AddGuidHob(layout::SaDataHob::kGuid, SaDataHobBody(board.sa_data_hob));
  }
  if (board.ioapic_hpet_hob.present) {
    list.AddGuidHob(layout::IoApicHpetHob::kGuid, IoApicHpetHobBody(board.ioapic_hpet_hob));
  }
  if (board.legacy_boot_hob.present) {
    list.AddGuidHob(layout::LegacyBootHob::kGuid, LegacyBootHobBody(board.legacy_boot_hob));
  }
  if (board.protocols.timer_calibration_hob) {
    list.AddGuidHob(layout::TimerCalibrationHob::kGuid,
                    std::vector<uint8_t>(kTimerCalibrationHobSize, 0));
  }
  if (board.raw.hobs) {
    list.AddRaw(*board.raw.hobs);
  }
  image.bytes = list.Finish();
  image.end_offset = list.end_offset();
  return image;
}

}  // namespace sim
