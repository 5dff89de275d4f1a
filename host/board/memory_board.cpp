/*
 * Turns the [memory] table of a board file into a MemoryConfig, and a MemoryConfig into the
 * address-decode registers of the simulated machine. The table gives either raw register values or
 * a DIMM population, never both. Parsing checks a population against the widths of the register
 * fields, which lets DecodeRegistersOf pack the values without losing bits. ApplyMemoryConfig then
 * writes the result to the host bridge's configuration space and to MCHBAR. The register names at
 * the end fix the order that raw parsing and GetDecodeRegister share.
 */
#include "host/board/memory_board.h"

#include <algorithm>

#include "host/board/toml_fields.h"
#include "host/machine/machine.h"

namespace sim {

namespace {

constexpr uint64_t kGb = 1ULL << 30;
constexpr uint64_t kMb = 1ULL << 20;
constexpr uint64_t k4Gb = 4 * kGb;
// With the window off, the base lies above the limit.
constexpr uint64_t kRemapOffBase = 0x7FFFF00000ULL;
constexpr uint64_t kRemapOffLimit = 0;

// Width x8 is encoded as 0, which is also the answer for any unexpected width; ParseDimm lets only
// 8, 16 and 32 through.
uint32_t WidthCode(uint32_t width_bits) {
  switch (width_bits) {
    case 16:
      return 1;
    case 32:
      return 2;
    default:
      return 0;
  }
}

uint32_t ChannelGb(const MemoryChannel& channel) {
  return channel.slots[0].size_gb + channel.slots[1].size_gb;
}

// DIMM L is the larger of the two (slot 0 on a tie).
uint32_t DimmLSlot(const MemoryChannel& channel) {
  return channel.slots[1].size_gb > channel.slots[0].size_gb ? 1 : 0;
}

// An empty slot yields 0 for all its fields, whatever width or rank count it carries. The size is
// shifted in without a mask, so it must already fit its field; ParseDimm bounds it by that same
// field.
uint32_t DimmFields(const MemoryDimm& dimm, uint32_t size_shift, uint32_t width_shift,
                    uint32_t dual_rank, uint32_t high_density) {
  if (dimm.size_gb == 0) {
    return 0;
  }
  return dimm.size_gb << size_shift | WidthCode(dimm.width) << width_shift |
         (dimm.ranks == 2 ? dual_rank : 0u) | (dimm.high_density ? high_density : 0u);
}

// Packs the slots by size, not by position. With 4 GB in slot 0 and 8 GB in slot 1, l is 1, so the
// L fields describe slot 1 and l ^ 1 picks slot 0 for the S fields.
uint32_t DimmDecodeOf(const MemoryChannel& channel) {
  const uint32_t l = DimmLSlot(channel);
  return DimmFields(channel.slots[l], kDimmDecodeDimmLSizeShift, kDimmDecodeDimmLWidthShift,
                    kDimmDecodeDimmLDualRank, kDimmDecodeDimmLHighDensity) |
         DimmFields(channel.slots[l ^ 1], kDimmDecodeDimmSSizeShift, kDimmDecodeDimmSWidthShift,
                    kDimmDecodeDimmSDualRank, kDimmDecodeDimmSHighDensity);
}

// The map bit tells the decoder which slot DIMM L is. It has to come from the same DimmLSlot
// choice that DimmDecodeOf uses, or the sizes would be attributed to the wrong slots.
uint32_t IntraChannelDecodeOf(const MemoryChannel& channel) {
  return (DimmLSlot(channel) != 0 ? kIntraChannelDecodeDimmLMap : 0u) |
         (channel.rank_interleave ? kIntraChannelDecodeRankInterleave : 0u) |
         (channel.enhanced_interleave ? kIntraChannelDecodeEnhancedInterleave : 0u) |
         (channel.high_order_rank_interleave ? kIntraChannelDecodeHighOrderRankInterleave : 0u) |
         ((channel.high_order_rank_bit << kIntraChannelDecodeHighOrderRankPositionShift) &
          kIntraChannelDecodeHighOrderRankPosition);
}

// Rounds down: 8 gives 3 and 6 gives 2. Both 0 and 1 give 0, so callers that need an exact
// exponent test IsPowerOfTwo first.
uint32_t Log2(uint32_t value) {
  uint32_t log = 0;
  while (value > 1) {
    value >>= 1;
    ++log;
  }
  return log;
}

// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only if no other
// bit was set: 8 & 7 is 0, 6 & 5 is 4. Zero would pass that test and is excluded separately.
bool IsPowerOfTwo(uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

// The texts match the spellings ParseDdrType accepts, so error messages name a type as the board
// file does. Any other code reads as "LP".
const char* MemoryTypeName(uint32_t type) {
  switch (type) {
    case kDdrTypeDdr4:
      return "DDR4";
    case kDdrTypeDdr3:
      return "DDR3";
    case kDdrTypeLpddr3:
      return "LPDDR3";
    default:
      return "LP";
  }
}

// Raw registers are returned untouched. Otherwise everything is derived from the population, which
// is expected to have passed ParseMemoryConfig's checks; the masks here only confine values to
// their fields.
AddressDecodeRegisters DecodeRegistersOf(const MemoryConfig& config) {
  if (config.raw) {
    return config.registers;
  }
  AddressDecodeRegisters r = {};
  const uint32_t gb0 = ChannelGb(config.channels[0]);
  const uint32_t gb1 = ChannelGb(config.channels[1]);
  // On a tie channel 0 is channel L, the same rule as for the DIMMs within a channel.
  const uint32_t channel_l = gb1 > gb0 ? 1 : 0;
  const uint32_t channel_l_gb = std::max(gb0, gb1);
  const uint32_t channel_s_gb = std::min(gb0, gb1);
  r.InterChannelDecode =
      static_cast<uint32_t>(config.type) | (channel_l != 0 ? kInterChannelDecodeChannelLMap : 0u) |
      ((channel_s_gb << kInterChannelDecodeChannelSSizeShift) & kInterChannelDecodeChannelSSize);
  // The stacking boundary is stored as an exponent: a larger channel of 16 GB is stored as 4.
  // CheckPopulation insists on a power of two, so Log2 is exact here.
  if (config.stacked) {
    r.InterChannelDecode |= kInterChannelDecodeStackedMode |
                            (config.stacked_swap ? kInterChannelDecodeStackedSwap : 0u) |
                            ((Log2(channel_l_gb) << kInterChannelDecodeStackedBoundaryShift) &
                             kInterChannelDecodeStackedBoundary);
  }
  for (int c = 0; c < 2; ++c) {
    r.IntraChannelDecode[c] = IntraChannelDecodeOf(config.channels[c]);
    r.DimmDecode[c] = DimmDecodeOf(config.channels[c]);
  }
  // hash_mask already sits at its register position, so it is masked but not shifted, unlike
  // hash_lsb. With hashing off the register stays 0 even if a mask was given.
  if (config.channel_hash) {
    r.ChannelHash = kChannelHashEnable |
                    ((config.hash_lsb << kChannelHashLsbShift) & kChannelHashLsb) |
                    (config.hash_mask & kChannelHashMask);
  }

  // The multiplication must be done in 64 bits, since 4 GB already exceeds a 32-bit value.
  const uint64_t total = static_cast<uint64_t>(gb0 + gb1) * kGb;
  r.Tom = total;
  // TOLUD cannot lie above the installed DRAM: with 1 GB fitted, a configured 0x80000000 becomes
  // 0x40000000. The result never exceeds the 32-bit configured value, so the cast below loses
  // nothing.
  const uint64_t tolud = std::min<uint64_t>(config.tolud & kHostBridgeToludAddressMask, total);
  r.Tolud = static_cast<uint32_t>(tolud);
  const uint64_t below_4gb = std::min(total, k4Gb);
  // DRAM between TOLUD and 4 GB (or the top of DRAM, if lower) is hidden by the hole. For 8 GB and
  // a TOLUD of 2 GB that is 2 GB, and the window starts at 0x200000000. For 3 GB in total it is 1
  // GB, and the window starts at 4 GB.
  if (below_4gb > tolud) {
    // The DRAM behind the MMIO hole reappears above the top of memory (at least 4 GB).
    r.RemapBase = std::max(total, k4Gb);
    // The limit names the window's last 1 MB, not the address after it, hence the subtraction. The
    // 8 GB example gives 0x200000000 + 0x80000000 - 0x100000 = 0x27FF00000.
    r.RemapLimit = r.RemapBase + (below_4gb - tolud) - kMb;
  } else {
    r.RemapBase = kRemapOffBase;
    r.RemapLimit = kRemapOffLimit;
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Board file.

namespace {

// Without a "type" key the type already in *out stands and the call succeeds. Spelling is matched
// exactly, including case.
bool ParseDdrType(FieldReader& reader, DdrType* out) {
  if (!reader.has("type")) {
    return true;
  }
  std::string text;
  if (!reader.String("type", &text)) {
    return false;
  }
  if (text == "DDR4") {
    *out = DdrType::kDdr4;
  } else if (text == "DDR3") {
    *out = DdrType::kDdr3;
  } else if (text == "LPDDR3") {
    *out = DdrType::kLpddr3;
  } else if (text == "LP") {
    *out = DdrType::kLowPower;
  } else {
    reader.errors()->Add(reader.where("type"), "'" + reader.path() +
                                                   ".type' must be \"DDR4\", \"DDR3\", "
                                                   "\"LPDDR3\" or \"LP\", not \"" +
                                                   text + "\"");
    return false;
  }
  return true;
}

// Goes through a signed 64-bit value that starts from the current setting, and stores it only on
// success. The narrowing cast relies on min and max both lying within the 32-bit unsigned range.
bool ReadInt(FieldReader& reader, const std::string& key, int64_t min, int64_t max, uint32_t* out) {
  int64_t value = *out;
  if (!reader.Int(key, min, max, &value)) {
    return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

// The size is passed separately from the DIMM so that CheckDimmRows can ask about a hypothetical 1
// GB of the same devices. DimmRowCount wants it in lines, hence the shift.
uint32_t RowsPerRank(DdrType type, const MemoryDimm& dimm, uint32_t size_gb) {
  return DimmRowCount(static_cast<uint32_t>(type), size_gb << kLinesPerGbShift, dimm.ranks == 2,
                      dimm.high_density, static_cast<uint16_t>(dimm.width));
}

// The decoder cannot place a DIMM with more rows per rank than its memory type's row field
// names: some of its address bits would reach no coordinate, so two addresses would share one.
// `key` is the field the error points at; `whose` says which DIMM when that field is not its own.
bool CheckDimmRows(FieldReader& reader, const std::string& key, const std::string& whose,
                   DdrType type, const MemoryDimm& dimm) {
  if (dimm.size_gb == 0) {
    return true;
  }
  const uint32_t rows = RowsPerRank(type, dimm, dimm.size_gb);
  const uint32_t field = RowFieldRowCount(static_cast<uint32_t>(type));
  if (rows <= field) {
    return true;
  }
  // For the message, count the rows 1 GB takes in a single rank of the same devices, then divide
  // the field's capacity by it. If 1 GB took 8192 rows and the field held 65536, the largest rank
  // would be 8 GB.
  MemoryDimm one_rank = dimm;
  one_rank.ranks = 1;
  const uint32_t largest_rank_gb = field / RowsPerRank(type, one_rank, 1);
  reader.errors()->Add(
      reader.where(key),
      "'" + reader.path() + "." + key + "': " + whose + std::to_string(dimm.size_gb) + " GB " +
          (dimm.ranks == 2 ? "dual" : "single") + "-rank x" + std::to_string(dimm.width) + " " +
          (dimm.high_density ? "high-density " : "") + MemoryTypeName(static_cast<uint32_t>(type)) +
          " DIMM has " + std::to_string(rows) + " rows per rank; the row field holds " +
          std::to_string(field) + " (at most " + std::to_string(largest_rank_gb) +
          " GB per rank for these devices)");
  return false;
}

// The reads are chained, so the first failure stops the rest. The size limit is the largest value
// the DIMM L size field can hold.
bool ParseDimm(FieldReader& reader, DdrType type, MemoryDimm* dimm) {
  bool ok = ReadInt(reader, "size_gb", 0, kDimmDecodeDimmLSize >> kDimmDecodeDimmLSizeShift,
                    &dimm->size_gb) &&
            ReadInt(reader, "width", 8, 32, &dimm->width) &&
            ReadInt(reader, "ranks", 1, 2, &dimm->ranks) &&
            reader.Bool("high_density", &dimm->high_density);
  // The range check above lets values such as 24 through; WidthCode would silently encode them as
  // x8.
  if (ok && dimm->width != 8 && dimm->width != 16 && dimm->width != 32) {
    reader.errors()->Add(reader.where("width"),
                         "'" + reader.path() + ".width' must be 8, 16 or 32");
    ok = false;
  }
  if (ok) {
    reader.RejectUnknownKeys();
  }
  // RejectUnknownKeys gives its verdict through the error list, so the list is asked here. The row
  // check goes last because it needs a validated width and rank count.
  return ok && !reader.errors()->failed() && CheckDimmRows(reader, "size_gb", "this ", type, *dimm);
}

bool ParseChannel(FieldReader& reader, DdrType type, MemoryChannel* channel) {
  bool ok = reader.Bool("rank_interleave", &channel->rank_interleave) &&
            reader.Bool("enhanced_interleave", &channel->enhanced_interleave) &&
            reader.Bool("high_order_rank_interleave", &channel->high_order_rank_interleave) &&
            ReadInt(reader, "high_order_rank_bit", 0,
                    kIntraChannelDecodeHighOrderRankPosition >>
                        kIntraChannelDecodeHighOrderRankPositionShift,
                    &channel->high_order_rank_bit);
  if (!ok) {
    return false;
  }
  // Position decides the slot: the first entry goes to slot 0, the second to slot 1.
  std::vector<FieldReader> dimms = reader.TableArray("dimm");
  if (dimms.size() > 2) {
    reader.errors()->Add(reader.where("dimm"), "'" + reader.path() + ".dimm' has " +
                                                   std::to_string(dimms.size()) +
                                                   " entries; a channel has two slots");
    return false;
  }
  // Clears what the channel held before, so a slot without an entry does not keep a DIMM from an
  // earlier population.
  channel->slots = {};
  for (size_t slot = 0; slot < dimms.size(); ++slot) {
    if (!ParseDimm(dimms[slot], type, &channel->slots[slot])) {
      return false;
    }
  }
  reader.RejectUnknownKeys();
  return !reader.errors()->failed();
}

// Collects the values in a local set and touches *out only once the whole table has been accepted.
bool ParseRawRegisters(FieldReader& reader, MemoryConfig* out) {
  AddressDecodeRegisters r = {};
  for (size_t i = 0; i < kDecodeRegisterNames.size(); ++i) {
    const std::string name = kDecodeRegisterNames[i];
    uint64_t value = 0;
    if (!reader.U64(name, &value)) {
      return false;
    }
    // The names come from the table itself, so a refusal here can only mean a value too wide:
    // 0x100000000 is refused for Tolud but accepted for RemapBase.
    if (!SetDecodeRegister(&r, name, value)) {
      reader.errors()->Add(reader.where(name),
                           "'" + reader.path() + "." + name + "' does not fit its register");
      return false;
    }
  }
  reader.RejectUnknownKeys();
  if (reader.errors()->failed()) {
    return false;
  }
  out->raw = true;
  out->registers = r;
  return true;
}

// Checks what only shows once both channels are known. One empty channel is allowed; two are not.
bool CheckPopulation(FieldReader& reader, const MemoryConfig& config) {
  const uint32_t gb0 = ChannelGb(config.channels[0]);
  const uint32_t gb1 = ChannelGb(config.channels[1]);
  if (gb0 == 0 && gb1 == 0) {
    reader.errors()->Add(reader.where(), "'" + reader.path() + "' has no DIMM");
    return false;
  }
  // Only the smaller channel is limited, because InterChannelDecode stores a size for channel S
  // alone.
  if (std::min(gb0, gb1) > kInterChannelDecodeChannelSSize >>
      kInterChannelDecodeChannelSSizeShift) {
    reader.errors()->Add(reader.where(),
                         "'" + reader.path() + "': the smaller channel holds more than 127 GB");
    return false;
  }
  // DIMMs listed in the file went through the row check in ParseDimm. The defaults did not, and a
  // changed type can make them invalid, so the error points at "type".
  if (!reader.has("channel")) {
    // The default population's DIMMs, under the memory type the table gives.
    for (const MemoryChannel& channel : config.channels) {
      for (const MemoryDimm& dimm : channel.slots) {
        if (!CheckDimmRows(reader, "type", "the default population's ", config.type, dimm)) {
          return false;
        }
      }
    }
  }
  const uint32_t channel_l_gb = std::max(gb0, gb1);
  // The boundary field holds only an exponent, so 12 GB cannot be expressed, while 128 GB is
  // stored as 7.
  if (config.stacked &&
      (!IsPowerOfTwo(channel_l_gb) || Log2(channel_l_gb) > kInterChannelDecodeStackedBoundary >>
                                          kInterChannelDecodeStackedBoundaryShift)) {
    reader.errors()->Add(reader.where("stacked"),
                         "'" + reader.path() +
                             ".stacked' needs the larger channel's size to be a power of two "
                             "from 1 to 128 GB (it is the stacking boundary)");
    return false;
  }
  return true;
}

}  // namespace

// On entry *out must hold the default configuration, since a population table overrides only the
// keys it gives. On that path *out is replaced only after every check has passed.
bool ParseMemoryConfig(FieldReader& memory_table, MemoryConfig* out) {
  FieldReader& reader = memory_table;
  if (reader.has("registers")) {
    // Each key of the population form is listed here; one added to the reads further down belongs
    // in this list too, so that mixing the two forms gets this message.
    for (const char* key : {"type", "channel", "stacked", "stacked_swap", "channel_hash",
                            "hash_mask", "hash_lsb", "tolud"}) {
      if (reader.has(key)) {
        reader.errors()->Add(reader.where(key), "'" + reader.path() +
                                                    "' gives both registers and '" + key +
                                                    "': give the registers or a population");
        return false;
      }
    }
    FieldReader registers = reader.Table("registers");
    if (!ParseRawRegisters(registers, out)) {
      return false;
    }
    reader.RejectUnknownKeys();
    return !reader.errors()->failed();
  }

  // Clearing raw matters if *out came in with raw registers: DecodeRegistersOf would otherwise
  // return those and ignore the population.
  MemoryConfig config = *out;
  config.raw = false;
  // The type has to be read before the channels, because each DIMM's row check depends on it.
  bool ok =
      ParseDdrType(reader, &config.type) && reader.Bool("stacked", &config.stacked) &&
      reader.Bool("stacked_swap", &config.stacked_swap) &&
      reader.Bool("channel_hash", &config.channel_hash) &&
      reader.U32("hash_mask", &config.hash_mask) &&
      ReadInt(reader, "hash_lsb", 0, kChannelHashLsb >> kChannelHashLsbShift, &config.hash_lsb) &&
      reader.U32("tolud", &config.tolud);
  if (!ok) {
    return false;
  }
  // Refused rather than masked, so a mistaken bit does not vanish unnoticed: 0x40 names bit 6 and
  // passes, 0x20 names bit 5 and fails.
  if ((config.hash_mask & ~kChannelHashMask) != 0) {
    reader.errors()->Add(reader.where("hash_mask"),
                         "'" + reader.path() + ".hash_mask' may name byte-address bits 19:6 only");
    return false;
  }
  // 0x80000000 passes; 0x80080000, half a megabyte higher, does not.
  if ((config.tolud & ~kHostBridgeToludAddressMask) != 0) {
    reader.errors()->Add(reader.where("tolud"),
                         "'" + reader.path() + ".tolud' must be a multiple of 1 MB");
    return false;
  }
  if (reader.has("channel")) {
    std::vector<FieldReader> channels = reader.TableArray("channel");
    if (channels.empty() || channels.size() > 2) {
      reader.errors()->Add(reader.where("channel"),
                           "'" + reader.path() + ".channel' must have one or two entries");
      return false;
    }
    // Giving any channel replaces the whole default population. With a single entry, channel 1
    // falls back to the defaults of MemoryChannel instead of keeping the incoming DIMMs.
    config.channels = {};
    for (size_t c = 0; c < channels.size(); ++c) {
      if (!ParseChannel(channels[c], config.type, &config.channels[c])) {
        return false;
      }
    }
  }
  reader.RejectUnknownKeys();
  if (reader.errors()->failed() || !CheckPopulation(reader, config)) {
    return false;
  }
  *out = config;
  return true;
}

// Run this after the host bridge's own set-up if TOLUD's other bits are to survive, because a
// population merges with what the register holds at this moment.
void ApplyMemoryConfig(const MemoryConfig& config, Machine& machine) {
  const AddressDecodeRegisters r = DecodeRegistersOf(config);
  PciFunction* host_bridge = machine.FindFunction({0, 0, 0});
  // The host bridge is function 0:0.0; it is created if the machine does not have one yet.
  if (host_bridge == nullptr) {
    host_bridge = &machine.AddFunction({0, 0, 0});
  }
  ConfigSpace& cfg = host_bridge->config();
  // 64-bit values are split over two 32-bit registers: a limit of 0x27FF00000 is written as
  // 0x7FF00000 low and 0x2 high.
  cfg.Set32(kHostBridgeRemapBase, static_cast<uint32_t>(r.RemapBase));
  cfg.Set32(kHostBridgeRemapBaseHigh, static_cast<uint32_t>(r.RemapBase >> 32));
  cfg.Set32(kHostBridgeRemapLimit, static_cast<uint32_t>(r.RemapLimit));
  cfg.Set32(kHostBridgeRemapLimitHigh, static_cast<uint32_t>(r.RemapLimit >> 32));
  cfg.Set32(kHostBridgeTom, static_cast<uint32_t>(r.Tom));
  cfg.Set32(kHostBridgeTomHigh, static_cast<uint32_t>(r.Tom >> 32));
  // A population gives TOLUD's address bits only; the register's other bits (the lock bit)
  // stay as the host bridge's set-up left them. Raw values are stored as given.
  const uint32_t tolud =
      config.raw ? r.Tolud
                 : (cfg.Read(kHostBridgeTolud, 4) & ~kHostBridgeToludAddressMask) | r.Tolud;
  // If the register held 0x1, a population with TOLUD at 0x80000000 leaves 0x80000001.
  cfg.Set32(kHostBridgeTolud, tolud);

  RegisterBlock& mch = machine.mchbar();
  mch.Write(kMchBarChannelHash, 4, r.ChannelHash);
  mch.Write(kMchBarInterChannelDecode, 4, r.InterChannelDecode);
  mch.Write(kMchBarIntraChannelDecode0, 4, r.IntraChannelDecode[0]);
  mch.Write(kMchBarIntraChannelDecode1, 4, r.IntraChannelDecode[1]);
  mch.Write(kMchBarDimmDecode0, 4, r.DimmDecode[0]);
  mch.Write(kMchBarDimmDecode1, 4, r.DimmDecode[1]);
}

// ---------------------------------------------------------------------------------------------
// Register names.

const std::array<const char*, 10> kDecodeRegisterNames = {
    "Tolud",       "RemapBase",          "RemapLimit",          "Tom",
    "ChannelHash", "InterChannelDecode", "IntraChannelDecode0", "IntraChannelDecode1",
    "DimmDecode0", "DimmDecode1"};

namespace {

bool Fits32(uint64_t value) {
  return value <= 0xFFFFFFFFULL;
}

}  // namespace

// Returns false for an unknown name or a value wider than its register, and leaves *r unchanged in
// both cases. Seven registers are 32 bits wide and share one range check through field32; the
// other three take the full 64 bits.
bool SetDecodeRegister(AddressDecodeRegisters* r, const std::string& name, uint64_t value) {
  uint32_t* field32 = nullptr;
  if (name == "Tolud")
    field32 = &r->Tolud;
  if (name == "ChannelHash")
    field32 = &r->ChannelHash;
  if (name == "InterChannelDecode")
    field32 = &r->InterChannelDecode;
  if (name == "IntraChannelDecode0")
    field32 = &r->IntraChannelDecode[0];
  if (name == "IntraChannelDecode1")
    field32 = &r->IntraChannelDecode[1];
  if (name == "DimmDecode0")
    field32 = &r->DimmDecode[0];
  if (name == "DimmDecode1")
    field32 = &r->DimmDecode[1];
  if (field32 != nullptr) {
    if (!Fits32(value)) {
      return false;
    }
    *field32 = static_cast<uint32_t>(value);
    return true;
  }
  if (name == "RemapBase") {
    r->RemapBase = value;
  } else if (name == "RemapLimit") {
    r->RemapLimit = value;
  } else if (name == "Tom") {
    r->Tom = value;
  } else {
    return false;
  }
  return true;
}

// The index is a position in kDecodeRegisterNames, so the cases must follow that array's order;
// reordering one without the other would pair names with the wrong values. Any index from 9 up
// returns DimmDecode1.
uint64_t GetDecodeRegister(const AddressDecodeRegisters& r, size_t index) {
  switch (index) {
    case 0:
      return r.Tolud;
    case 1:
      return r.RemapBase;
    case 2:
      return r.RemapLimit;
    case 3:
      return r.Tom;
    case 4:
      return r.ChannelHash;
    case 5:
      return r.InterChannelDecode;
    case 6:
      return r.IntraChannelDecode[0];
    case 7:
      return r.IntraChannelDecode[1];
    case 8:
      return r.DimmDecode[0];
    default:
      return r.DimmDecode[1];
  }
}

}  // namespace sim
