// The DMAR reader on tables built byte by byte from the DMA-remapping table format (header of 48
// bytes; DRHD and RMRR structures with their device scopes; other structure types kept by
// type), and on the malformed tables a fuzz input or a faulty update can produce.
#include "tools/report/dmar_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/inputs/little_endian.h"
#include "tests/support/dmar_bytes.h"

namespace {

using namespace sim::test::dmar_bytes;

// The header, a DRHD at 48 (I/O APIC and HPET scopes), an RMRR at 80 (one endpoint) and an
// 8-byte structure of type 5 at 112.
Bytes SampleTable() {
  // The sizes add up to 48 + 32 + 32 + 8 = 120 bytes. The offsets used by the tests below depend
  // on this order and on the scope counts: the DRHD has a 16-byte fixed part and two 8-byte
  // scopes, the RMRR a 24-byte fixed part and one.
  Bytes t = Header();
  Append(&t, Drhd(0x01, 0, 0xFED91000, {Scope(3, 2, 0xF0, 0x1F, 0), Scope(4, 0, 0, 0x1F, 7)}));
  Append(&t, Rmrr(0, 0x3C000000, 0x3FFFFFFF, {Scope(1, 0, 0, 2, 0)}));
  Append(&t, Bytes{5, 0, 8, 0, 0, 0, 0, 0});
  Seal(&t);
  return t;
}

TEST(DmarDecode, ReadsTheHeaderAndEveryStructureWithItsScopes) {
  const sim::DmarInfo info = sim::DecodeDmar(SampleTable());
  // Fatal, as are the size checks further down, because the lines after them index into the
  // vectors.
  ASSERT_TRUE(info.valid) << info.error;
  EXPECT_TRUE(info.checksum_valid);
  EXPECT_EQ(info.length, 120u);
  // The trailing blank is part of the fixed six-byte field and must not be trimmed.
  EXPECT_EQ(info.oem_id, "OEMID ");
  EXPECT_EQ(info.oem_table_id, 0x33323144494C4254ull);  // "TBLID123", little-endian
  EXPECT_EQ(info.oem_revision, 7u);
  EXPECT_EQ(info.creator_id, "CRTR");
  EXPECT_EQ(info.creator_revision, 0x20240101u);
  EXPECT_EQ(info.host_address_width, 38);
  EXPECT_EQ(info.flags, 0x05);

  ASSERT_EQ(info.structures.size(), 3u);
  const sim::DmarStructureInfo& drhd = info.structures[0];
  EXPECT_EQ(drhd.offset, 48u);
  EXPECT_EQ(drhd.type, 0);
  EXPECT_EQ(drhd.length, 32);
  EXPECT_EQ(drhd.flags, 0x01);
  EXPECT_EQ(drhd.base, 0xFED91000u);
  ASSERT_EQ(drhd.scopes.size(), 2u);
  EXPECT_EQ(drhd.scopes[0].type, 3);
  EXPECT_EQ(drhd.scopes[0].enumeration_id, 2);
  EXPECT_EQ(drhd.scopes[0].start_bus, 0xF0);
  EXPECT_EQ(drhd.scopes[0].device, 0x1F);
  EXPECT_EQ(drhd.scopes[1].type, 4);
  EXPECT_EQ(drhd.scopes[1].function, 7);

  const sim::DmarStructureInfo& rmrr = info.structures[1];
  EXPECT_EQ(rmrr.offset, 80u);
  EXPECT_EQ(rmrr.base, 0x3C000000u);
  EXPECT_EQ(rmrr.limit, 0x3FFFFFFFu);
  ASSERT_EQ(rmrr.scopes.size(), 1u);
  EXPECT_EQ(rmrr.scopes[0].device, 2);

  EXPECT_EQ(info.structures[2].type, 5);
  EXPECT_EQ(info.structures[2].offset, 112u);
  // The structure is listed by type and offset, but its body is not read as scopes.
  EXPECT_TRUE(info.structures[2].scopes.empty());
  EXPECT_EQ(info.OfType(1).size(), 1u);
  // Compares addresses, not contents: OfType hands out pointers into info.structures, so they hold
  // only while info lives and its vector is unchanged.
  EXPECT_EQ(info.OfType(1)[0], &info.structures[1]);
}

TEST(DmarDecode, ChecksumCoversTheHeaderLengthOnly) {
  Bytes table = SampleTable();
  // Byte 50 is the low byte of the DRHD's length, which turns from 32 to 33, so this check looks
  // at the checksum result alone.
  table[50] ^= 0x01;  // a byte inside the table
  EXPECT_FALSE(sim::DecodeDmar(table).checksum_valid);

  Bytes padded = SampleTable();
  // The extra byte is nonzero on purpose: a sum that ran on to the end of the buffer would come
  // out as 0x5A instead of 0.
  padded.push_back(0x5A);  // beyond the header's length: not part of the table
  const sim::DmarInfo info = sim::DecodeDmar(padded);
  EXPECT_TRUE(info.valid) << info.error;
  EXPECT_TRUE(info.checksum_valid);
  EXPECT_EQ(info.structures.size(), 3u);
}

// The damage is a plain function pointer, so the lambdas in the table cannot capture anything.
struct MalformedCase {
  const char* name;
  void (*damage)(Bytes* table);
  const char* error_part;
};

// The numbers sit just past a limit of the 120-byte sample. A header length of 114 leaves 2 bytes
// of the structure at 112, too few for its type and length; a structure length of 9 there exceeds
// the 8 bytes left. A DRHD length of 28 holds the 16-byte fixed part and one scope, then 4 bytes
// of the scope at 72.
const MalformedCase kMalformed[] = {
    {"shorter than the header", [](Bytes* t) { t->resize(47); }, "not a DMAR table"},
    {"another signature", [](Bytes* t) { (*t)[0] = 'X'; }, "not a DMAR table"},
    {"header length beyond the buffer", [](Bytes* t) { sim::PutLe32(t->data(), 4, 121); },
     "outside the buffer"},
    {"header length inside the header", [](Bytes* t) { sim::PutLe32(t->data(), 4, 40); },
     "outside the buffer"},
    {"structure header cut off", [](Bytes* t) { sim::PutLe32(t->data(), 4, 114); }, "cut off"},
    {"structure beyond the table", [](Bytes* t) { sim::PutLe16(t->data(), 114, 9); }, "has length"},
    {"DRHD shorter than its fixed part", [](Bytes* t) { sim::PutLe16(t->data(), 50, 12); },
     "DRHD at 48 has length"},
    {"RMRR shorter than its fixed part", [](Bytes* t) { sim::PutLe16(t->data(), 82, 20); },
     "RMRR at 80 has length"},
    {"scope length below one path entry", [](Bytes* t) { (*t)[48 + 16 + 1] = 6; },
     "device scope at 64 has length 6"},
    {"scope running past its structure", [](Bytes* t) { (*t)[48 + 24 + 1] = 16; },
     "device scope at 72 has length 16"},
    {"structure ending inside a scope", [](Bytes* t) { sim::PutLe16(t->data(), 50, 28); },
     "device scope at 72 is cut off"},
};

TEST(DmarDecode, MalformedTablesAreRefusedWithTheReason) {
  for (const MalformedCase& c : kMalformed) {
    SCOPED_TRACE(c.name);
    Bytes table = SampleTable();
    // The table is not sealed again after the damage, so the reason expected is the one about the
    // layout and not one about the checksum.
    c.damage(&table);
    const sim::DmarInfo info = sim::DecodeDmar(table);
    EXPECT_FALSE(info.valid);
    EXPECT_NE(info.error.find(c.error_part), std::string::npos) << info.error;
  }
}

TEST(DmarDecode, NamesStructureAndScopeTypes) {
  EXPECT_EQ(sim::DmarStructureName(0), "DRHD");
  EXPECT_EQ(sim::DmarStructureName(1), "RMRR");
  EXPECT_EQ(sim::DmarStructureName(2), "ATSR");
  // Unknown types fall back to their number in decimal: 0x80 is shown as 128.
  EXPECT_EQ(sim::DmarStructureName(0x80), "type 128");
  EXPECT_EQ(sim::DmarScopeTypeName(1), "endpoint");
  EXPECT_EQ(sim::DmarScopeTypeName(3), "I/O APIC");
  EXPECT_EQ(sim::DmarScopeTypeName(4), "HPET");
  EXPECT_EQ(sim::DmarScopeTypeName(9), "type 9");
}

}  // namespace
