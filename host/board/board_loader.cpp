#include "host/board/board_loader.h"

#include <array>

#include "driver/platform/chipset_regs.h"
#include "host/board/board_sections.h"
#include "host/board/bounded_file.h"
#include "host/board/pcie_board.h"
#include "host/board/toml_fields.h"

namespace sim {

namespace {

constexpr uint64_t kMchBarHostLatencyOffset = 0x5D30;

// An array field of exactly N bytes into a fixed-size array; left unchanged when absent.
template <size_t N>
void ReadBytes(FieldReader& reader, const std::string& key, std::array<uint8_t, N>* out) {
  std::vector<uint8_t> bytes(out->begin(), out->end());
  if (reader.U8Array(key, N, &bytes)) {
    std::copy(bytes.begin(), bytes.end(), out->begin());
  }
}

void ReadCpu(FieldReader cpu, Board* board) {
  cpu.U32("signature", &board->cpu.signature);
  // Seeded with the present value, so an absent key writes back what was there instead of 0.
  uint64_t pkg_cst = board->cpu.msrs[kMsrPkgCstConfigControl];
  cpu.U64("pkg_cst_config_control", &pkg_cst);
  board->cpu.msrs[kMsrPkgCstConfigControl] = pkg_cst;
  cpu.RejectUnknownKeys();
}

void ReadHostBridge(FieldReader hb, Board* board) {
  HostBridgeSpec& spec = board->host_bridge;
  hb.U16("vendor_id", &spec.vendor_id);
  hb.U16("device_id", &spec.device_id);
  hb.U64("mchbar", &spec.mchbar);
  hb.U16("graphics_control", &spec.graphics_control);
  hb.U32("device_enable", &spec.device_enable);
  hb.U32("pciexbar", &spec.pciexbar);
  ReadBytes(hb, "pam", &spec.pam);
  hb.U8("lock_register", &spec.lock_register);
  hb.U32("tolud", &spec.tolud);
  hb.U32("tseg_mb", &spec.tseg_mb);
  hb.U32("capabilities_a", &spec.capabilities_a);
  hb.RejectUnknownKeys();
}

void ReadMchBar(FieldReader mchbar, Board* board) {
  MchBarSpec& spec = board->mchbar;
  mchbar.U8("pkg_cstate_config", &spec.pkg_cstate_config_byte);
  mchbar.U32("gfx_dma_remap_base", &spec.gfx_dma_remap_base);
  mchbar.U32("default_dma_remap_base", &spec.default_dma_remap_base);
  if (mchbar.has("host_latency")) {
    // + 0x5D30: the host's latency tolerance for the PEG hierarchy.
    uint32_t host_latency = 0;
    mchbar.U32("host_latency", &host_latency);
    spec.registers32[kMchBarHostLatencyOffset] = host_latency;
  }
  // These entries are stored after host_latency, so one at offset 0x5D30 replaces it, and of two
  // with the same offset the later wins. An entry without an offset lands on register 0.
  for (FieldReader reg : mchbar.TableArray("register")) {
    uint32_t offset = 0, value = 0;
    reg.U32("offset", &offset);
    reg.U32("value", &value);
    reg.RejectUnknownKeys();
    spec.registers32[offset] = value;
  }
  mchbar.RejectUnknownKeys();
}

void ReadChipset(FieldReader chipset, Board* board) {
  chipset.U16("lpc_device_id", &board->chipset.lpc_device_id);
  for (FieldReader map : chipset.TableArray("root_port_group")) {
    uint8_t port_id = 0;
    uint32_t functions = 0;
    map.U8("port_id", &port_id);
    map.U32("function_map", &functions);
    map.RejectUnknownKeys();
    board->chipset.root_port_function_maps[port_id] = functions;
  }
  chipset.RejectUnknownKeys();
}

}  // namespace

// Sits outside the unnamed namespaces because board_sections.h declares it for other parsers too.
// The entry is appended even after a fault; the logged error makes the load fail.
void ReadRegisterInit(FieldReader reg, std::vector<RegisterInit>* out) {
  RegisterInit init;
  int64_t width_bits = 32;
  reg.U32("offset", &init.offset);
  reg.Int("width", 8, 32, &width_bits);
  reg.U32("value", &init.value);
  if (reg.has("writable")) {
    uint32_t mask = 0;
    reg.U32("writable", &mask);
    init.writable = mask;
  }
  // Int only bounds the width to 8 through 32, so values between, such as 12, are caught here.
  if (width_bits != 8 && width_bits != 16 && width_bits != 32) {
    reg.errors()->Add(reg.where("width"), "'" + reg.path() + ".width' must be 8, 16 or 32");
  }
  init.width = static_cast<int>(width_bits / 8);
  // The end of the register counts, not just its start: at offset 0xFFE a 16-bit register ends at
  // 4096 and fits, while a 32-bit one ends at 4098 and is reported.
  if (init.offset + init.width > kConfigSpaceSize) {
    reg.errors()->Add(reg.where("offset"),
                      "'" + reg.path() + ".offset' lies outside the 4 KB configuration space");
  }
  reg.RejectUnknownKeys();
  out->push_back(init);
}

namespace {

void ReadPciFunctions(FieldReader& root, Board* board) {
  for (FieldReader pci : root.TableArray("pci")) {
    PciFunctionSpec spec;
    if (!pci.has("location")) {
      pci.errors()->Add(pci.where(), "'" + pci.path() + "' needs a location (\"bus/dev/fn\")");
    }
    pci.Location("location", &spec.location);
    pci.String("name", &spec.name);
    pci.U16("vendor_id", &spec.vendor_id);
    pci.U16("device_id", &spec.device_id);
    pci.U32("class_code", &spec.class_code);
    pci.U8("header_type", &spec.header_type);
    for (FieldReader reg : pci.TableArray("register")) {
      ReadRegisterInit(reg, &spec.registers);
    }
    // Needs the location read above, and shares this table, so it runs before the unknown-key
    // check.
    ReadPciOptionRom(pci, spec.location, board);
    pci.RejectUnknownKeys();
    // Compares against functions already stored, before this one is appended; otherwise it would
    // match itself. The check is pairwise, so three functions at one location log three errors.
    for (const PciFunctionSpec& other : board->pci) {
      if (other.location == spec.location) {
        pci.errors()->Add(pci.where("location"),
                          "'" + pci.path() + "' repeats the location of another function");
      }
    }
    board->pci.push_back(spec);
  }
}

void ReadSaDataHob(FieldReader hob, Board* board) {
  SaDataHobSpec& spec = board->sa_data_hob;
  hob.Bool("present", &spec.present);
  hob.U8("defer_pcie_init", &spec.defer_pcie_init);
  hob.U32("sg_mode", &spec.sg_mode);
  hob.U8("sg_root_port_number", &spec.sg_root_port_number);
  std::vector<FieldReader> ports = hob.TableArray("sg_port_info");
  if (ports.size() > spec.sg_port_info.size()) {
    hob.errors()->Add(hob.where("sg_port_info"), "at most three 'sg_port_info' records");
  }
  // Both bounds matter: with five records and three slots the error is logged and the first three
  // are read; with one record the other slots keep their defaults.
  for (size_t i = 0; i < ports.size() && i < spec.sg_port_info.size(); ++i) {
    ReadBytes(ports[i], "bytes", &spec.sg_port_info[i]);
    ports[i].RejectUnknownKeys();
  }
  hob.U16("sg_gpio_support", &spec.sg_gpio_support);
  hob.U16("sg_subsystem_id", &spec.sg_subsystem_id);
  hob.U8("igd_acpi_flags", &spec.igd_acpi_flags);
  hob.U8("dma_remap_disable", &spec.dma_remap_disable);
  hob.U8("x2apic_opt_out", &spec.x2apic_opt_out);
  hob.U8("dma_control_opt_in", &spec.dma_control_opt_in);
  hob.U8("interrupt_remap_support", &spec.interrupt_remap_support);
  ReadBytes(hob, "peg_acpi_flags", &spec.peg_acpi_flags);
  ReadBytes(hob, "max_payload_limit", &spec.max_payload_limit);
  hob.RejectUnknownKeys();
}

void ReadGraphicsConfig(FieldReader graphics, Board* board) {
  GraphicsConfigSpec& spec = board->policy.graphics;
  graphics.Bool("present", &spec.present);
  graphics.U8("backlight_control_mode", &spec.backlight_control_mode);
  graphics.U8("panel_type", &spec.panel_type);
  graphics.U8("als_enable", &spec.als_enable);
  graphics.U8("display_pipe_count", &spec.display_pipe_count);
  graphics.U8("panel_scaling", &spec.panel_scaling);
  graphics.U8("power_conservation_level", &spec.power_conservation_level);
  // Reads more keys from this same table, so moving it below the check would make them unknown.
  ReadGraphicsConfigFields(graphics, board);
  graphics.RejectUnknownKeys();
}

void ReadPcieConfig(FieldReader pcie, Board* board) {
  PcieConfigSpec& spec = board->policy.pcie;
  pcie.Bool("present", &spec.present);
  ReadBytes(pcie, "aspm_mode", &spec.aspm_mode);
  ReadBytes(pcie, "aspm_l0s", &spec.aspm_l0s);
  std::vector<FieldReader> ports = pcie.TableArray("peg_power_mgmt");
  if (ports.size() > spec.peg_power_mgmt.size()) {
    pcie.errors()->Add(pcie.where("peg_power_mgmt"), "at most three 'peg_power_mgmt' records");
  }
  for (size_t i = 0; i < ports.size() && i < spec.peg_power_mgmt.size(); ++i) {
    ports[i].U8("obff_enable", &spec.peg_power_mgmt[i].obff_enable);
    ports[i].U8("ltr_enable", &spec.peg_power_mgmt[i].ltr_enable);
    ReadPegPowerMgmtLatencies(ports[i], &spec.peg_power_mgmt[i]);
    ports[i].RejectUnknownKeys();
  }
  ReadPcieOverrideTables(pcie, &spec);
  pcie.RejectUnknownKeys();
}

void ReadPolicy(FieldReader policy, Board* board) {
  policy.Bool("present", &board->policy.present);
  ReadGraphicsConfig(policy.Table("graphics"), board);
  ReadPcieConfig(policy.Table("pcie"), board);
  ReadPolicySections(policy, board);
  policy.RejectUnknownKeys();
}

// Packs major into the high 16 bits and minor, in hundredths, into the low ones: 2.70 gives
// 0x00020046. *revision is written only on success.
bool ParseRevision(const std::string& text, uint32_t* revision) {
  unsigned major = 0, minor = 0;
  char tail = 0;
  // The trailing %c catches leftovers: 2.70 converts two items, while 2.70x and 2.7.1 convert
  // three and are refused.
  if (std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &tail) != 2 || major > 0xFFFF ||
      minor > 99) {
    return false;
  }
  // "2.7" and "2.70" are both UEFI 2.70; "2.10" is 2.10.
  if (text.substr(text.find('.') + 1).size() == 1) {
    // Counts digits in the text, since the number 7 cannot tell .7 from .07: 2.7 becomes 70, 2.07
    // stays 7.
    minor *= 10;
  }
  *revision = (major << 16) | minor;
  return true;
}

void ReadProtocols(FieldReader protocols, Board* board) {
  PlatformProtocolsSpec& spec = board->protocols;
  protocols.Bool("acpi_table", &spec.acpi_table);
  // Assigned only when the key is present, so its absence is not turned into port 0;
  // pcd_oem_table_id below works likewise.
  if (protocols.has("pcie_deferral_port")) {
    uint16_t port = 0;
    protocols.U16("pcie_deferral_port", &port);
    spec.pcie_deferral_port = port;
  }
  std::string timing = "after";
  protocols.String("pci_enumeration", &timing);
  if (timing == "after") {
    spec.pci_enumeration = PciEnumerationTiming::kAfterEntryPoint;
  } else if (timing == "before") {
    spec.pci_enumeration = PciEnumerationTiming::kBeforeEntryPoint;
  } else if (timing == "never") {
    spec.pci_enumeration = PciEnumerationTiming::kNever;
  } else {
    protocols.errors()->Add(
        protocols.where("pci_enumeration"),
        "'protocols.pci_enumeration' must be \"after\", \"before\" or \"never\"");
  }
  protocols.Bool("root_bridge_io", &spec.root_bridge_io);
  protocols.Bool("cpu_arch", &spec.cpu_arch);
  if (protocols.has("pcd_oem_table_id")) {
    uint64_t id = 0;
    protocols.U64("pcd_oem_table_id", &id);
    spec.pcd_oem_table_id = id;
  }
  protocols.Bool("boot_script", &spec.boot_script);
  // Int works on int64_t, so the default goes through a local and comes back as size_t; the lower
  // bound of 0 keeps a negative number from wrapping in the cast.
  int64_t capacity = static_cast<int64_t>(spec.boot_script_capacity);
  protocols.Int("boot_script_capacity", 0, 1 << 20, &capacity);
  spec.boot_script_capacity = static_cast<size_t>(capacity);
  std::string revision;
  protocols.String("system_table_revision", &revision);
  // An empty string counts as an absent key and keeps the default revision.
  if (!revision.empty() && !ParseRevision(revision, &spec.system_table_revision)) {
    protocols.errors()->Add(protocols.where("system_table_revision"),
                            "'protocols.system_table_revision' must look like \"2.70\"");
  }
  protocols.Bool("timer_calibration_hob", &spec.timer_calibration_hob);
  ReadGraphicsProtocols(protocols, board);
  protocols.RejectUnknownKeys();
}

void ReadMachine(FieldReader machine, Board* board) {
  std::string unclaimed = "all_ones";
  machine.String("unclaimed_reads", &unclaimed);
  if (unclaimed == "zero" || unclaimed == "all_ones") {
    board->unclaimed_read_byte = unclaimed == "zero" ? 0x00 : 0xFF;
  } else {
    machine.errors()->Add(machine.where("unclaimed_reads"),
                          "'machine.unclaimed_reads' must be \"all_ones\" or \"zero\"");
  }
  machine.RejectUnknownKeys();
}

void ReadBoard(FieldReader& root, Board* board) {
  root.String("name", &board->name);
  root.String("description", &board->description);
  ReadCpu(root.Table("cpu"), board);
  ReadHostBridge(root.Table("host_bridge"), board);
  ReadMchBar(root.Table("mchbar"), board);
  ReadChipset(root.Table("chipset"), board);
  FieldReader ioapic = root.Table("ioapic");
  ioapic.U8("id", &board->ioapic_id);
  ioapic.RejectUnknownKeys();
  ReadMachine(root.Table("machine"), board);
  ReadPciFunctions(root, board);
  FieldReader hob = root.Table("hob");
  ReadSaDataHob(hob.Table("sa_data"), board);
  ReadHobSections(hob, board);
  hob.RejectUnknownKeys();
  ReadPolicy(root.Table("policy"), board);
  ReadProtocols(root.Table("protocols"), board);
  ReadBoardSections(root, board);
  root.RejectUnknownKeys();
}

}  // namespace

bool LoadBoardText(const std::string& text, const std::string& source, Board* board,
                   BoardError* error) {
  BoardErrors errors(source);
  toml::table table;
  // toml::parse throws on a syntax error; that is turned into the same BoardError as a bad field,
  // with nothing read from the table.
  try {
    table = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    errors.Add(e.source(), std::string(e.description()));
    *error = errors.first();
    return false;
  }
  Board loaded;
  // Set before ReadBoard, because relative section files are resolved against board.source.
  loaded.source = source;
  FieldReader root(&table, "", &errors);
  ReadBoard(root, &loaded);
  // The log is the sole sign of failure, as ReadBoard returns nothing; loaded is dropped and
  // *board keeps its old content.
  if (errors.failed()) {
    *error = errors.first();
    return false;
  }
  *board = std::move(loaded);
  return true;
}

bool LoadBoardFile(const std::string& path, Board* board, BoardError* error) {
  std::vector<uint8_t> bytes;
  std::string problem;
  if (!ReadBoundedFile(path, kMaxBoardFileBytes, "the board file", &bytes, &problem)) {
    *error = BoardError{};
    error->file = path;
    error->message = problem;
    return false;
  }
  // The path becomes the source, so it names the file in errors and anchors relative section
  // files.
  return LoadBoardText(std::string(bytes.begin(), bytes.end()), path, board, error);
}

Board DefaultBoard() {
  Board board;
  BoardError error;
  if (!LoadBoardText(DefaultBoardText(), "built-in default board", &board, &error)) {
    // The default board is part of the program; a fault here is a build fault.
    std::fprintf(stderr, "sadxe: %s\n", error.ToString().c_str());
    std::abort();
  }
  // Shortened after loading; the longer label served the parse and its errors.
  board.source = "built-in";
  return board;
}

}  // namespace sim
