/*
 * Turns the PCI Express parts of a board file into function records, then builds those records
 * into the simulated machine. ReadPcieTopology fills the Board with described functions, functions
 * imported from a dump, and register masks for the imported ones. CheckPcieLocations then compares
 * their places with those of the board's other functions, and BuildPcieTopology writes the result
 * into the Machine. A bad field is reported to the shared error object, which keeps the first
 * report, and reading mostly carries on. A caller therefore has to look at the errors before it
 * builds the Board.
 */
#include "host/board/pcie_board.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "host/board/board_sections.h"
#include "host/board/bounded_file.h"
#include "host/machine/pci_dump.h"
#include "host/machine/pcie_topology.h"
#include "host/machine/register_models.h"
#include "host/machine/snapshot.h"

namespace sim {

namespace {

// A dump of every function of 256 buses in `lspci -xxxx` text stays below this.
constexpr size_t kMaxPciDumpBytes = 256u << 20;

// Latency figures by meaning: an exit latency in ns becomes the code of the range that holds it;
// an acceptable latency in ns the smallest code whose maximum is at least that long (7 = no
// limit). L0s codes step from 64 ns, L1 codes from 1 us, doubling each step.
uint8_t ExitLatencyCode(uint64_t ns, uint64_t first) {
  // The upper end of a range is exclusive: with first = 64, 63 ns gives code 0, 64 ns fails 64 <
  // 64 and gives code 1, and 4096 ns fails even 64 << 6 and falls through to 7.
  for (uint8_t code = 0; code < 7; ++code) {
    if (ns < (first << code)) {
      return code;
    }
  }
  return 7;
}
uint8_t AcceptableLatencyCode(uint64_t ns, uint64_t first) {
  // The bound is inclusive here, unlike in ExitLatencyCode: 64 ns gives code 0, 65 ns gives code 1
  // (128 ns), and anything above 64 << 6 = 4096 ns becomes 7.
  for (uint8_t code = 0; code < 7; ++code) {
    if (ns <= (first << code)) {
      return code;
    }
  }
  return 7;
}
constexpr uint64_t kL0sFirstNs = 64;
constexpr uint64_t kL1FirstNs = 1000;

// Leaves *code alone when the key is absent or its value is bad, so the model's default stays.
// `first` sets the L0s or L1 scale; `acceptable` picks the rounding rule and whether "unlimited"
// may be written.
bool ReadLatency(FieldReader& reader, const std::string& key, uint64_t first, bool acceptable,
                 uint8_t* code) {
  if (!reader.has(key)) {
    return true;
  }
  std::string text;
  // get() cannot return null here because has() was checked above. A string given for an exit
  // latency skips this branch and is reported by Int() as not being an integer.
  if (acceptable && reader.table()->get(key)->is_string()) {
    reader.String(key, &text);
    if (text != "unlimited") {
      reader.errors()->Add(reader.where(key), "'" + reader.path() + "." + key +
                                                  "' must be a time in ns or \"unlimited\"");
      return false;
    }
    *code = 7;
    return true;
  }
  int64_t ns = 0;
  if (!reader.Int(key, 0, 1000000, &ns)) {
    return false;
  }
  *code = acceptable ? AcceptableLatencyCode(static_cast<uint64_t>(ns), first)
                     : ExitLatencyCode(static_cast<uint64_t>(ns), first);
  return true;
}

// How long the link below a port trains after a retrain: microseconds, or "never".
bool ReadLinkTraining(FieldReader& reader, uint64_t* training_us) {
  const std::string key = "link_training_us";
  if (!reader.has(key)) {
    return true;
  }
  // The value has two forms, so its type is looked at before either read: String() or Int() on the
  // wrong form would record an error.
  if (reader.table()->get(key)->is_string()) {
    std::string text;
    reader.String(key, &text);
    if (text != "never") {
      reader.errors()->Add(reader.where(key),
                           "'" + reader.path() + "." + key + "' must be a time in us or \"never\"");
      return false;
    }
    *training_us = kLinkNeverTrains;
    return true;
  }
  int64_t us = 0;
  if (!reader.Int(key, 0, 10000000, &us)) {
    return false;
  }
  *training_us = static_cast<uint64_t>(us);
  return true;
}

// Max_Payload_Size in bytes (128 ... 4096) to its code.
bool ReadPayload(FieldReader& reader, uint8_t* code) {
  if (!reader.has("max_payload")) {
    return true;
  }
  int64_t bytes = 0;
  // The result is not needed: after a type or range error `bytes` is still 0, matches no size, and
  // the message below is dropped because an earlier one is already recorded.
  reader.Int("max_payload", 128, 4096, &bytes);
  for (uint8_t c = 0; c <= 5; ++c) {
    // 512 bytes matches at c = 2. A number inside the range that is no power of two, such as 300,
    // matches nothing and reaches the error.
    if (bytes == (128 << c)) {
      *code = c;
      return true;
    }
  }
  reader.errors()->Add(reader.where("max_payload"), "'" + reader.path() +
                                                        ".max_payload' must be 128, 256, 512, "
                                                        "1024, 2048 or 4096 bytes");
  return false;
}

bool ReadAspm(FieldReader& reader, uint8_t* support) {
  if (!reader.has("aspm")) {
    return true;
  }
  std::string text;
  reader.String("aspm", &text);
  // The value is a bit mask, L0s in bit 0 and L1 in bit 1, so both together give 3. Names must
  // match exactly: "L1 L0s" is refused.
  static const std::map<std::string, uint8_t> kNames = {
      {"none", 0}, {"L0s", 1}, {"L1", 2}, {"L0s L1", 3}};
  auto it = kNames.find(text);
  if (it == kNames.end()) {
    reader.errors()->Add(reader.where("aspm"), "'" + reader.path() +
                                                   ".aspm' must be \"none\", \"L0s\", \"L1\" or "
                                                   "\"L0s L1\"");
    return false;
  }
  *support = it->second;
  return true;
}

// Fields that are absent keep the defaults of PcieFunctionModel. A model is returned even after an
// error, which keeps board->pcie in step with the list of [[pcie]] readers.
PcieFunctionModel ReadPcieFunction(FieldReader& reader) {
  PcieFunctionModel model;
  if (!reader.has("location")) {
    reader.errors()->Add(reader.where(),
                         "'" + reader.path() + "' needs a location (\"bus/dev/fn\")");
  }
  reader.Location("location", &model.location);
  std::string type = "endpoint";
  reader.String("type", &type);
  if (!ParsePcieKind(type, &model.kind)) {
    reader.errors()->Add(
        reader.where("type"),
        "'" + reader.path() +
            ".type' must be \"root_port\", \"switch_upstream\", "
            "\"switch_downstream\", \"endpoint\", \"pcie_to_pci_bridge\" or \"pci\"");
  }
  reader.String("name", &model.name);
  reader.U16("vendor_id", &model.vendor_id);
  reader.U16("device_id", &model.device_id);
  reader.U8("revision_id", &model.revision_id);
  reader.U32("class_code", &model.class_code);
  reader.U8("secondary_bus", &model.secondary_bus);
  reader.U8("subordinate_bus", &model.subordinate_bus);
  ReadPayload(reader, &model.max_payload_code);
  reader.Bool("extended_tag", &model.extended_tag);
  ReadAspm(reader, &model.aspm_support);
  reader.Bool("aspm_optionality", &model.aspm_optionality);
  ReadLatency(reader, "l0s_exit_ns", kL0sFirstNs, false, &model.l0s_exit_code);
  ReadLatency(reader, "l1_exit_ns", kL1FirstNs, false, &model.l1_exit_code);
  ReadLatency(reader, "l0s_acceptable_ns", kL0sFirstNs, true, &model.l0s_acceptable_code);
  ReadLatency(reader, "l1_acceptable_ns", kL1FirstNs, true, &model.l1_acceptable_code);
  reader.Bool("slot_clock", &model.slot_clock);
  reader.Bool("ltr", &model.ltr);
  // ltr decides the default of ltr_extended_capability, and an explicit key overrides it, so this
  // assignment has to stay between the two reads.
  model.ltr_extended_capability = model.ltr;
  reader.Bool("ltr_extended_capability", &model.ltr_extended_capability);
  reader.Bool("obff", &model.obff);
  ReadLinkTraining(reader, &model.link_training_us);
  for (FieldReader reg : reader.TableArray("register")) {
    ReadRegisterInit(reg, &model.registers);
  }
  // Has to follow the last read: a key counts as known once a read has asked for it, and testing
  // it with has() does not count.
  reader.RejectUnknownKeys();
  // Root ports and switch ports count as bridges here, as does the PCIe-to-PCI bridge.
  bool bridge = model.kind != PcieKind::kEndpoint && model.kind != PcieKind::kConventional;
  if (!bridge && (reader.has("secondary_bus") || reader.has("subordinate_bus"))) {
    // If just subordinate_bus was given, where() finds no secondary_bus and falls back to the
    // position of the table.
    reader.errors()->Add(reader.where("secondary_bus"),
                         "'" + reader.path() + "': only a bridge or port has bus numbers");
  }
  // Device Capabilities' acceptable latencies are reserved outside endpoints.
  for (const char* key : {"l0s_acceptable_ns", "l1_acceptable_ns"}) {
    if (model.kind != PcieKind::kEndpoint && reader.has(key)) {
      reader.errors()->Add(reader.where(key), "'" + reader.path() + "." + key +
                                                  "': only an endpoint has acceptable latencies");
    }
  }
  return model;
}

// Entries reach board->pci_dump after the whole text has parsed, so a broken dump adds none.
// pci_dump_path keeps the text as the board gives it, pci_dump_file the path that is opened.
void ReadPciDumpFile(FieldReader& root, Board* board) {
  if (!root.has("pci_dump")) {
    return;
  }
  root.String("pci_dump", &board->pci_dump_path);
  std::filesystem::path path = board->pci_dump_path;
  if (path.is_relative()) {
    // A relative path counts from the board file's directory: with the source "boards/a.toml",
    // "x.txt" becomes "boards/x.txt".
    path = std::filesystem::path(board->source).parent_path() / path;
  }
  board->pci_dump_file = path.string();
  std::vector<uint8_t> text;
  std::string error;
  if (!ReadBoundedFile(path.string(), kMaxPciDumpBytes, "the PCI dump '" + path.string() + "'",
                       &text, &error)) {
    root.errors()->Add(root.where("pci_dump"), "'pci_dump': " + error);
    return;
  }
  std::vector<ParsedDumpFunction> parsed;
  int line = 0, column = 0;
  std::string message;
  if (!ParsePciDump(std::string(text.begin(), text.end()), &parsed, &line, &column, &message)) {
    // The line and column belong to the dump, so the error has to name that file instead of the
    // board file.
    root.errors()->AddInFile(path.string(), line, column, message);
    return;
  }
  for (ParsedDumpFunction& function : parsed) {
    // The line number goes along so that CheckPcieLocations can point at the dump entry that
    // repeats a location.
    board->pci_dump.push_back({function.location, std::move(function.bytes), function.line});
  }
}

}  // namespace

// Does not call RejectUnknownKeys, so a caller that wants unknown fields refused does that after
// its own reads of the record.
void ReadPegPowerMgmtLatencies(FieldReader& record, PegPowerMgmtSpec* spec) {
  record.U16("snoop_latency", &spec->snoop_latency);
  record.U16("non_snoop_latency", &spec->non_snoop_latency);
}

namespace {

// The IDs both override layouts start with.
template <typename Entry>
void ReadOverrideIds(FieldReader& entry, Entry* item) {
  entry.U16("vendor_id", &item->vendor_id);
  entry.U16("device_id", &item->device_id);
  entry.U8("revision_id", &item->revision_id);
}

}  // namespace

void ReadPcieOverrideTables(FieldReader& pcie, PcieConfigSpec* spec) {
  if (pcie.has("aspm_override")) {
    // Created as soon as the key exists, so an empty array gives a table that is present but
    // empty, distinct from a missing key. ltr_override below follows the same rule.
    spec->aspm_override.emplace();
    for (FieldReader entry : pcie.TableArray("aspm_override")) {
      AspmOverrideSpec item;
      ReadOverrideIds(entry, &item);
      entry.U8("aspm_mask", &item.aspm_mask);
      entry.RejectUnknownKeys();
      spec->aspm_override->push_back(item);
    }
  }
  if (pcie.has("ltr_override")) {
    spec->ltr_override.emplace();
    for (FieldReader entry : pcie.TableArray("ltr_override")) {
      LtrOverrideSpec item;
      ReadOverrideIds(entry, &item);
      entry.U16("snoop_latency", &item.snoop_latency);
      entry.U16("non_snoop_latency", &item.non_snoop_latency);
      entry.RejectUnknownKeys();
      spec->ltr_override->push_back(item);
    }
  }
}

// [[pci_dump_mask]]: location, offset, width (8, 16, 32) and the writable bits of one register
// of an imported function.
void ReadPciDumpMasks(FieldReader& root, Board* board) {
  for (FieldReader reader : root.TableArray("pci_dump_mask")) {
    PciDumpMask mask;
    int64_t width_bits = 32;
    reader.Location("location", &mask.location);
    reader.U32("offset", &mask.offset);
    // Int() admits every number from 8 to 32, so a width such as 12 is sorted out by the check
    // below.
    reader.Int("width", 8, 32, &width_bits);
    reader.U32("writable", &mask.writable);
    reader.RejectUnknownKeys();
    if (width_bits != 8 && width_bits != 16 && width_bits != 32) {
      reader.errors()->Add(reader.where("width"),
                           "'" + reader.path() + ".width' must be 8, 16 or 32");
    }
    // From here on the width is in bytes: 32 bits become 4.
    mask.width = static_cast<int>(width_bits / 8);
    if (mask.offset + mask.width > kConfigSpaceSize) {
      reader.errors()->Add(reader.where("offset"), "'" + reader.path() +
                                                       ".offset' lies outside the 4 KB "
                                                       "configuration space");
    }
    // Needs board->pci_dump to be filled already. Just the imported functions are searched, so a
    // mask for a [[pcie]] function is an error.
    bool imported = false;
    for (const PciDumpFunction& function : board->pci_dump) {
      imported = imported || function.location == mask.location;
    }
    if (!imported) {
      reader.errors()->Add(reader.where("location"), "'" + reader.path() +
                                                         "': the PCI dump has no function at " +
                                                         PciLocationText(mask.location));
    }
    board->pci_dump_masks.push_back(mask);
  }
}

void ReadPcieTopology(FieldReader& root, Board* board) {
  for (FieldReader reader : root.TableArray("pcie")) {
    board->pcie.push_back(ReadPcieFunction(reader));
  }
  ReadPciDumpFile(root, board);
  // Comes after the dump because each mask is checked against the imported functions. If the dump
  // failed to load, its error came first and is the one that is kept.
  ReadPciDumpMasks(root, board);
}

// Puts the locations into one set, fixed tables first, then [[pcie]], then the dump. An insert
// that fails marks a repeat, so the later source gets the blame. Repeats within [[pcie]] or within
// the dump are caught too.
void CheckPcieLocations(FieldReader& root, const Board& board, bool host_bridge_given) {
  std::set<PciLocation> given;
  if (host_bridge_given) {
    given.insert({0, 0, 0});
  }
  for (const PciFunctionSpec& spec : board.pci) {
    given.insert(spec.location);
  }
  // ReadPcieTopology made one model per reader in this same order, so index i means the same table
  // in both lists. These readers are new and have asked for no key, so RejectUnknownKeys on them
  // would refuse any field.
  std::vector<FieldReader> readers = root.TableArray("pcie");
  for (size_t i = 0; i < board.pcie.size() && i < readers.size(); ++i) {
    if (!given.insert(board.pcie[i].location).second) {
      readers[i].errors()->Add(readers[i].where("location"),
                               "'" + readers[i].path() + "' repeats the location " +
                                   PciLocationText(board.pcie[i].location) +
                                   " of another function");
    }
  }
  for (const PciDumpFunction& function : board.pci_dump) {
    if (!given.insert(function.location).second) {
      root.errors()->Add(root.where("pci_dump"), "the PCI dump gives " +
                                                     PciLocationText(function.location) +
                                                     " (its line " + std::to_string(function.line) +
                                                     "), which the board already gives");
    }
  }
}

// Expects a board that passed CheckPcieLocations, so that no two sources describe the same
// function.
void BuildPcieTopology(const Board& board, Machine& machine) {
  // A device whose functions are several reports it in every function's header type.
  std::map<std::pair<uint8_t, uint8_t>, int> functions_per_device;
  for (const PcieFunctionModel& model : board.pcie) {
    // operator[] starts a new device at 0. Functions at 0/28/0 and 0/28/1 bring device 0/28 to 2,
    // so both are built as multi-function.
    ++functions_per_device[{model.location.bus, model.location.device}];
  }
  for (const PciFunctionSpec& spec : board.pci) {
    ++functions_per_device[{spec.location.bus, spec.location.device}];
  }
  for (const PcieFunctionModel& model : board.pcie) {
    bool multi = functions_per_device[{model.location.bus, model.location.device}] > 1;
    BuildPcieFunction(machine, model, multi);
  }
  for (const PciDumpFunction& imported : board.pci_dump) {
    PciFunction& function = machine.AddFunction(imported.location);
    // Starts from a fresh ConfigSpace, so nothing the function's space held before shows through
    // where the dump gives no bytes.
    function.config() = ConfigSpace();
    function.config().SetBytes(0, imported.bytes);
    // The models come after the bytes: loading the bytes later would write over any register value
    // a model had set. The general model runs before the ones for the host bridge and the IGD.
    ApplyImportedFunctionModel(function);
    if (imported.location == PciLocation{0, 0, 0}) {
      ApplyHostBridgeModel(function);
    }
    if (imported.location == PciLocation{0, kIgdDevice, kIgdFunction}) {
      ApplyIgdModel(function);
    }
  }
  // Last, because the masks apply to functions that the loop above has put into the machine.
  for (const PciDumpMask& mask : board.pci_dump_masks) {
    if (PciFunction* function = machine.FindFunction(mask.location)) {
      function->config().SetWritable(mask.offset, mask.width, mask.writable);
    }
  }
}

}  // namespace sim
