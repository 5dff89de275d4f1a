#include "host/board/board_bus_check.h"

#include <map>
#include <vector>

#include "driver/platform/pci_regs.h"
#include "driver/platform/sa_regs.h"

namespace sim {

namespace {

constexpr uint32_t kSecondaryBusOffset = 0x19;
constexpr uint32_t kSubordinateBusOffset = 0x1A;
constexpr uint8_t kHeaderTypeLayout = 0x7F;
constexpr uint8_t kHeaderTypeBridge = 0x01;
constexpr uint32_t kAllBuses = 256;

// One function as the check sees it, wherever the board gave it.
struct BusNode {
  PciLocation location;
  std::string name;  // "'pcie[2]' (1/0/0)", "the dump's 2/0/0"
  bool bridge = false;
  uint8_t secondary = 0;
  uint8_t subordinate = 0;
  // Where an error about it points: a table of the board file, or a line of the dump.
  toml::source_region where;
  int dump_line = 0;
};

class BusCheck {
 public:
  BusCheck(FieldReader& root, const Board& board) : root_(root), board_(board) {}

  void Run() {
    CollectNodes();
    // A board that leaves the window disabled reaches its functions through 0xCF8/0xCFC, whose
    // bus field spans all 256 buses.
    const uint32_t window = ConfigWindowBusesOf(Pciexbar());
    const uint32_t buses = window == 0 ? kAllBuses : window;
    for (const BusNode& node : nodes_) {
      CheckWindow(node, buses);
      if (node.bridge) {
        CheckBridgeNumbers(node);
      }
    }
    CheckClaims();
    CheckReachable(buses);
  }

 private:
  void Fail(const BusNode& node, const std::string& message) {
    if (node.dump_line != 0) {
      root_.errors()->AddInFile(board_.pci_dump_file, node.dump_line, 1, message);
    } else {
      root_.errors()->Add(node.where, message);
    }
  }

  // The byte a list of register values leaves at `offset`, over `initial`.
  static uint8_t ByteOf(const std::vector<RegisterInit>& registers, uint32_t offset,
                        uint8_t initial) {
    uint8_t value = initial;
    for (const RegisterInit& init : registers) {
      if (offset >= init.offset && offset < init.offset + static_cast<uint32_t>(init.width)) {
        value = static_cast<uint8_t>(init.value >> (8 * (offset - init.offset)));
      }
    }
    return value;
  }

  static uint8_t DumpByte(const PciDumpFunction& function, uint32_t offset) {
    return offset < function.bytes.size() ? function.bytes[offset] : 0;
  }

  void CollectNodes() {
    std::vector<FieldReader> pcie = root_.TableArray("pcie");
    for (size_t i = 0; i < board_.pcie.size() && i < pcie.size(); ++i) {
      const PcieFunctionModel& model = board_.pcie[i];
      BusNode node;
      node.location = model.location;
      node.name = "'" + pcie[i].path() + "' (" + PciLocationText(model.location) + ")";
      node.bridge = model.kind != PcieKind::kEndpoint && model.kind != PcieKind::kConventional;
      node.secondary = ByteOf(model.registers, kSecondaryBusOffset, model.secondary_bus);
      node.subordinate = ByteOf(model.registers, kSubordinateBusOffset, model.subordinate_bus);
      node.where = pcie[i].where("location");
      nodes_.push_back(node);
    }
    std::vector<FieldReader> pci = root_.TableArray("pci");
    for (size_t i = 0; i < board_.pci.size() && i < pci.size(); ++i) {
      const PciFunctionSpec& spec = board_.pci[i];
      BusNode node;
      node.location = spec.location;
      node.name = "'" + pci[i].path() + "' (" + PciLocationText(spec.location) + ")";
      node.bridge = (spec.header_type & kHeaderTypeLayout) == kHeaderTypeBridge;
      node.secondary = ByteOf(spec.registers, kSecondaryBusOffset, 0);
      node.subordinate = ByteOf(spec.registers, kSubordinateBusOffset, 0);
      node.where = pci[i].where("location");
      nodes_.push_back(node);
    }
    for (const PciDumpFunction& function : board_.pci_dump) {
      BusNode node;
      node.location = function.location;
      node.name = "the dump's " + PciLocationText(function.location);
      node.bridge = (DumpByte(function, kPciHeaderType) & kHeaderTypeLayout) == kHeaderTypeBridge;
      node.secondary = DumpByte(function, kSecondaryBusOffset);
      node.subordinate = DumpByte(function, kSubordinateBusOffset);
      node.dump_line = function.line;
      nodes_.push_back(node);
    }
  }

  // The host bridge's PCIEXBAR: the dump's host bridge when it gives one, else [host_bridge].
  uint32_t Pciexbar() const {
    for (const PciDumpFunction& function : board_.pci_dump) {
      if (function.location == PciLocation{0, 0, 0}) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i) {
          value |= static_cast<uint32_t>(DumpByte(function, kHostBridgePciExBar + i)) << (8 * i);
        }
        return value;
      }
    }
    return board_.host_bridge.pciexbar;
  }

  // A function the window cannot reach would vanish from every walk. A bridge may still claim
  // buses beyond the window (a misassignment the driver passes over with a warning), as long
  // as no function is declared there.
  void CheckWindow(const BusNode& node, uint32_t buses) {
    if (node.location.bus >= buses) {
      Fail(node, node.name + " is on bus " + std::to_string(node.location.bus) +
                     ", but the configuration window decodes buses 0-" + std::to_string(buses - 1) +
                     " (PCIEXBAR length field)");
    }
  }

  void CheckBridgeNumbers(const BusNode& node) {
    const std::string numbers = " (secondary bus " + std::to_string(node.secondary) +
                                ", subordinate bus " + std::to_string(node.subordinate) + ")";
    if (node.secondary == 0 || node.secondary <= node.location.bus) {
      Fail(node, node.name + ": its secondary bus must be the bus below it, above its own bus " +
                     std::to_string(node.location.bus) + " and not 0" + numbers);
    } else if (node.secondary > node.subordinate) {
      Fail(node, node.name + ": its secondary bus is above its subordinate bus" + numbers);
    }
  }

  // Two bridges on one bus must not claim overlapping buses, and no two bridges anywhere give
  // the same secondary bus.
  void CheckClaims() {
    std::map<uint8_t, const BusNode*> giver;
    for (const BusNode& node : nodes_) {
      if (!node.bridge) {
        continue;
      }
      auto [it, fresh] = giver.emplace(node.secondary, &node);
      if (!fresh) {
        Fail(node, node.name + " claims bus " + std::to_string(node.secondary) + ", which " +
                       it->second->name + " already gives");
        continue;
      }
      for (const BusNode& other : nodes_) {
        if (&other == &node) {
          break;
        }
        if (other.bridge && other.location.bus == node.location.bus &&
            node.secondary <= other.subordinate && other.secondary <= node.subordinate) {
          Fail(node, node.name + " claims buses " + std::to_string(node.secondary) + "-" +
                         std::to_string(node.subordinate) + ", which overlap the buses " +
                         std::to_string(other.secondary) + "-" + std::to_string(other.subordinate) +
                         " of " + other.name);
          break;
        }
      }
    }
  }

  // Bus 0 is the root; a bridge on a reached bus, whose buses lie inside its parent's, gives its
  // secondary bus. Every function must sit on a reached bus (a bridge claiming buses its parent
  // does not forward gives nothing, so a function below it is reported here).
  void CheckReachable(uint32_t buses) {
    std::map<uint8_t, std::pair<uint32_t, uint32_t>> reached;  // bus -> the range below it
    reached[0] = {0, buses - 1};
    bool grew = true;
    while (grew) {
      grew = false;
      for (const BusNode& node : nodes_) {
        auto parent = reached.find(node.location.bus);
        if (!node.bridge || parent == reached.end() || reached.count(node.secondary) != 0 ||
            node.secondary <= parent->second.first || node.subordinate > parent->second.second ||
            node.secondary > node.subordinate) {
          continue;
        }
        reached[node.secondary] = {node.secondary, node.subordinate};
        grew = true;
      }
    }
    for (const BusNode& node : nodes_) {
      if (reached.count(node.location.bus) == 0 && node.location.bus < buses) {
        Fail(node, node.name + " is on bus " + std::to_string(node.location.bus) +
                       ", which no bridge gives: no [[pcie]] bridge or port, [[pci]] bridge or "
                       "dumped bridge reached from bus 0 has it as secondary bus");
      }
    }
  }

  FieldReader& root_;
  const Board& board_;
  std::vector<BusNode> nodes_;
};

}  // namespace

void CheckBusNumbers(FieldReader& root, const Board& board) {
  BusCheck(root, board).Run();
}

}  // namespace sim
