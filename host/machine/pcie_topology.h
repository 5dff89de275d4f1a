// PCI Express functions of the simulated machine: root ports, switch upstream and downstream
// ports, endpoints, PCI Express-to-PCI bridges and the conventional functions below them.
//
// A function is either described by meaning (PcieFunctionModel: its type, bus numbers, link and
// latency figures), from which its configuration space is laid out as hardware would present it,
// or imported as raw bytes. Either way ApplyPcieModel then gives the registers their hardware
// behaviour from what the bytes hold: the capability registers that software may change are
// writable, capability, status and reserved bits are read-only, and a write of Retrain Link on a
// port starts a link training that Link Status shows for a few reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/machine/machine.h"
#include "host/machine/register_models.h"

namespace sim {

enum class PcieKind : uint8_t {
  kRootPort,
  kSwitchUpstream,
  kSwitchDownstream,
  kEndpoint,
  kPcieToPciBridge,
  kConventional,  // a PCI function without a PCI Express capability
};

// Board-file names: "root_port", "switch_upstream", "switch_downstream", "endpoint",
// "pcie_to_pci_bridge", "pci".
const char* PcieKindName(PcieKind kind);
bool ParsePcieKind(const std::string& text, PcieKind* kind);

// How long a link trains after a retrain, by default, in microseconds; kLinkNeverTrains for a
// link that never finishes.
constexpr uint64_t kDefaultLinkTrainingUs = 3;
constexpr uint64_t kLinkNeverTrains = ~0ULL;

struct PcieFunctionModel {
  PciLocation location;
  PcieKind kind = PcieKind::kEndpoint;
  std::string name;
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  uint8_t revision_id = 0;
  uint32_t class_code = 0;
  // Bridges: the buses below.
  uint8_t secondary_bus = 0;
  uint8_t subordinate_bus = 0;
  // Device Capabilities.
  uint8_t max_payload_code = 0;  // 0 = 128 bytes ... 5 = 4096 bytes
  bool extended_tag = false;
  // Endpoints only (reserved, reading 0, in every other function).
  uint8_t l0s_acceptable_code = 7;  // 7 = no limit
  uint8_t l1_acceptable_code = 7;
  // Link Capabilities and Link Status.
  uint8_t aspm_support = 3;  // 0 none, 1 L0s, 2 L1, 3 both
  bool aspm_optionality = true;
  uint8_t l0s_exit_code = 0;
  uint8_t l1_exit_code = 0;
  bool slot_clock = true;
  // Device Capabilities 2 and the LTR extended capability.
  bool ltr = false;
  bool ltr_extended_capability = false;
  bool obff = false;
  uint64_t link_training_us = kDefaultLinkTrainingUs;
  // Further registers the board gives raw, applied last (an OpRegion address register, ...).
  std::vector<RegisterInit> registers;
};

// Lays out the function's configuration space and applies the model. multi_function sets bit 7
// of the header type, as a device with several functions reports it.
PciFunction& BuildPcieFunction(Machine& machine, const PcieFunctionModel& model,
                               bool multi_function);

// Gives a function its PCI and PCI Express register behaviour from its bytes: walks its
// capability lists, makes the control fields writable (capability registers stay read-only),
// the status bits write-1-to-clear, reserved fields 0, and installs the link-training
// behaviour. Root ports at 0/1/x also get their ASPM support field (0xAC) and registers 0x200
// and 0x258.
void ApplyPcieModel(PciFunction& function, uint64_t training_us = kDefaultLinkTrainingUs);

// An imported function: read-only except where its header type and capability chain give the
// registers the same write behaviour a described function of its type has.
void ApplyImportedFunctionModel(PciFunction& function);

// The host's own walks of a function's capability lists, over its bytes (no hardware access),
// bounded like the driver's so that a looping list ends: the offset of the standard capability
// `id`, or of the extended capability `id`, or 0 when the list holds none.
uint32_t FindCapabilityIn(const std::array<uint8_t, kConfigSpaceSize>& bytes, uint8_t id);
uint32_t FindExtendedCapabilityIn(const std::array<uint8_t, kConfigSpaceSize>& bytes, uint16_t id);
// The PCI Express capability's offset, or 0.
uint32_t FindPcieCapabilityIn(const ConfigSpace& config);

}  // namespace sim
