/*
 * Pins the MessagePack bytes of node and edge records and of property blobs, along with the exact
 * text of decode errors. A record carries its properties as an already encoded blob, so the record
 * tests pass raw bytes where the props tests pass JSON values. Hand-written byte strings go
 * through the decoders to cover forms the encoders do not produce, damaged strings and truncated
 * input. Decoders that read only part of a record are held to the same refusals as the full ones,
 * and the incremental map encoder to the same bytes as the one-shot encoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/props.h"
#include "store/records.h"

namespace kavrodb::store {
namespace {

using value::JsonList;
using value::JsonMap;
using value::JsonValue;

// Takes ints so that bytes above 0x7f and character literals can be mixed without casts. The
// string is built byte by byte, so zero bytes are kept and counted.
std::string hex(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

TEST(RecordCodecTest, EncodesExactBytes) {
  // 0x92 opens the two fields, 0x91 0x00 is the label list [0], and 0x91 0xcc 0x80 is the blob.
  // The blob is written as an array of integers, one per byte, so a byte from 0x80 up takes the
  // prefix 0xcc and a smaller one stands alone.
  EXPECT_EQ((*NodeRecord{{0}, hex({0x80})}.encode()), hex({0x92, 0x91, 0x00, 0x91, 0xcc, 0x80}));
  EXPECT_EQ((*NodeRecord{{0}, hex({0x81, 0xa1, 0x61, 0x01})}.encode()),
            hex({0x92, 0x91, 0x00, 0x94, 0xcc, 0x81, 0xcc, 0xa1, 0x61, 0x01}));
  // An edge is an array of four: source, destination, type and blob.
  EXPECT_EQ((*EdgeRecord{0, 1, 0, hex({0x80})}.encode()), hex({0x94, 0x00, 0x01, 0x00, 0x91, 0xcc, 0x80}));
  EXPECT_EQ((*NodeRecord{{}, hex({0x80})}.encode()), hex({0x92, 0x90, 0x91, 0xcc, 0x80}));
  // Integers take their shortest form: 200 is 0xcc 0xc8, and 70000, which does not fit in 16 bits,
  // is 0xce followed by four big-endian bytes.
  EXPECT_EQ((*NodeRecord{{200, 70000}, hex({0x80})}.encode()),
            hex({0x92, 0x92, 0xcc, 0xc8, 0xce, 0x00, 0x01, 0x11, 0x70, 0x91, 0xcc, 0x80}));
}

TEST(RecordCodecTest, AcceptsBinPropsAndMapForm) {
  // Here the blob is a real byte string, 0xc4 with length 1. The encoder does not write this form,
  // but the decoder gives the same record for it.
  auto a = NodeRecord::decode(hex({0x92, 0x90, 0xc4, 0x01, 0x80}));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, (NodeRecord{{}, hex({0x80})}));
  // {"props": [0x80], "labels": [1], "x": {..}} in that order; extra entry skipped.
  auto m = NodeRecord::decode(hex({0x83, 0xa5, 'p', 'r', 'o',  'p',  's',  0x91, 0xcc, 0x80, 0xa6, 'l', 'a',
                                   'b',  'e',  'l', 's', 0x91, 0x01, 0xa1, 'x',  0x81, 0xa1, 'y',  0x90}));
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(*m, (NodeRecord{{1}, hex({0x80})}));
  auto e = EdgeRecord::decode(
      *EdgeRecord{7, 9, 3, hex({0x81, 0xa1, 0x61, 0xcb, 1, 2, 3, 4, 5, 6, 7, 8})}.encode());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->src, 7u);
  EXPECT_EQ(e->edge_type, 3u);
}

struct DecodeCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string bytes;
  // Selects the edge decoder; otherwise the bytes go to the node decoder.
  bool edge;
  const char* text;
};

class RecordDecodeErrorTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RecordDecodeErrorTest, Text) {
  const DecodeCase& c = GetParam();
  std::string got =
      c.edge ? EdgeRecord::decode(c.bytes).error().text() : NodeRecord::decode(c.bytes).error().text();
  EXPECT_EQ(got, c.text);
}

// Running out of input is worded by what was being read: empty input lacks a marker, while 0xcd
// with one of its two bytes lacks data. An array that is too short reports the length found, one
// that is too long the length expected. A byte string in place of the record is read as a sequence
// of its bytes, so in bin_record the first byte, 1, lands where the labels belong and is refused
// as not being a sequence. The label 0xcf 0 0 0 1 0 0 0 0 is 4294967296, one past the u32 range.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordDecodeErrorTest,
    ::testing::Values(
        DecodeCase{"empty", "", false, "decode: IO error while reading marker: failed to fill whole buffer"},
        DecodeCase{"truncated_payload", hex({0x92, 0x91, 0xcd, 0x01}), false,
                   "decode: IO error while reading data: failed to fill whole buffer"},
        DecodeCase{"not_struct", hex({0x05}), false,
                   "decode: invalid type: integer `5`, expected struct NodeRecord"},
        DecodeCase{"edge_not_struct", hex({0xa1, 'a'}), true,
                   "decode: invalid type: string \"a\", expected struct EdgeRecord"},
        DecodeCase{"short_array", hex({0x91, 0x90}), false,
                   "decode: invalid length 1, expected struct NodeRecord with 2 elements"},
        DecodeCase{"long_array", hex({0x93, 0x90, 0x91, 0xcc, 0x80, 0xc0}), false,
                   "decode: array had incorrect length, expected 2"},
        DecodeCase{"edge_long_array", hex({0x95, 0, 1, 0, 0x90, 0xc0}), true,
                   "decode: array had incorrect length, expected 4"},
        DecodeCase{"missing_field", hex({0x81, 0xa6, 'l', 'a', 'b', 'e', 'l', 's', 0x90}), false,
                   "decode: missing field `props`"},
        DecodeCase{"duplicate_field", hex({0x82, 0xa3, 's', 'r', 'c', 0x01, 0xa3, 's', 'r', 'c', 0x02}), true,
                   "decode: duplicate field `src`"},
        DecodeCase{"reserved", hex({0xc1}), false, "decode: wrong msgpack marker Reserved"},
        DecodeCase{"key_kind", hex({0x81, 0xc3, 0x90}), false,
                   "decode: invalid type: boolean `true`, expected field identifier"},
        DecodeCase{"labels_not_seq", hex({0x92, 0x07, 0x90}), false,
                   "decode: invalid type: integer `7`, expected a sequence"},
        DecodeCase{"label_too_big", hex({0x92, 0x91, 0xcf, 0, 0, 0, 1, 0, 0, 0, 0, 0x90}), false,
                   "decode: invalid value: integer `4294967296`, expected u32"},
        DecodeCase{"label_negative", hex({0x92, 0x91, 0xff, 0x90}), false,
                   "decode: invalid value: integer `-1`, expected u32"},
        DecodeCase{"prop_byte_too_big", hex({0x92, 0x90, 0x91, 0xcd, 0x01, 0x00}), false,
                   "decode: invalid value: integer `256`, expected u8"},
        DecodeCase{"label_kind", hex({0x92, 0x91, 0xc0, 0x90}), false,
                   "decode: invalid type: unit value, expected u32"},
        DecodeCase{"src_negative", hex({0x94, 0xff, 0, 0, 0x90}), true,
                   "decode: invalid value: integer `-1`, expected u64"},
        DecodeCase{"bin_record", hex({0xc4, 0x02, 0x01, 0x02}), false,
                   "decode: invalid type: integer `1`, expected a sequence"},
        DecodeCase{"empty_bin_record", hex({0xc4, 0x00}), true,
                   "decode: invalid length 0, expected struct EdgeRecord with 4 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

// A string that is not UTF-8, wherever a decoder meets it, is refused with the
// position details, by every decoder that reads those bytes: a damaged marker
// can turn any field into a string, and its bytes must not reach the text of
// an error either.
struct NonUtf8Case {
  const char* name;
  // Chooses which decoders must refuse the bytes: for a node the full one and the two single-field
  // ones, for an edge the full one and the header one, for a blob the props decoder.
  enum Kind { Node, Edge, Blob } kind;
  std::string bytes;
  // The part of the message after the common prefix, which the test adds.
  const char* details;
};

class NonUtf8StringTest : public ::testing::TestWithParam<NonUtf8Case> {};

TEST_P(NonUtf8StringTest, EveryDecoderRefuses) {
  const NonUtf8Case& c = GetParam();
  const std::string text = std::string("decode: string found to be invalid utf8: ") + c.details;
  switch (c.kind) {
    case NonUtf8Case::Node: {
      auto full = NodeRecord::decode(c.bytes);
      // Stops the test here if the record was accepted, as there would be no error to read below.
      ASSERT_FALSE(full.has_value());
      EXPECT_EQ(full.error().text(), text);
      // The single-field decoders must refuse a bad string in the other field too. In the row
      // props_field the labels are fine, yet decode_labels_field has to fail.
      EXPECT_EQ(NodeRecord::decode_labels_field(c.bytes).error().text(), text);
      EXPECT_EQ(record::decode_props_field(c.bytes).error().text(), text);
      break;
    }
    case NonUtf8Case::Edge: {
      auto full = EdgeRecord::decode(c.bytes);
      ASSERT_FALSE(full.has_value());
      EXPECT_EQ(full.error().text(), text);
      // The header decoder has to validate a string found in the props position as well, although
      // it hands out the blob separately.
      auto header = EdgeRecord::decode_header(c.bytes);
      ASSERT_FALSE(header.has_value());
      EXPECT_EQ(header.error().text(), text);
      break;
    }
    case NonUtf8Case::Blob: {
      auto v = props::decode(c.bytes);
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().text(), text);
      break;
    }
  }
}

// The node record of {"p": "\xc3\xbfmarker"} with its props array header
// turned into a fixstr of the same length: the damage found in a stored
// database.
std::string damaged_props_header() {
  // The blob is 12 bytes long, so its array header in the record is 0x9c.
  const std::string blob = hex({0x81, 0xa1, 'p', 0xa8, 0xc3, 0xbf, 'm', 'a', 'r', 'k', 'e', 'r'});
  std::string r = *NodeRecord{{0}, blob}.encode();
  // Byte 3 follows 0x92 and the label list 0x91 0x00. Changing 0x9c to 0xac makes it a string of
  // 12 bytes, which begins cc 81 cc a1 70 cc a8 cc c3. The first three cc pairs happen to be valid
  // two-byte characters; the cc at index 7 is followed by c3, which cannot continue it, hence the
  // index in the table below.
  r[3] = char(0xac);
  return r;
}

// The index counts from the start of the string, not of the record. The length is the part of a
// character that was still valid before the offending byte: e2 82 'A' gives 2 and f0 90 80 'A'
// gives 3. Surrogates, overlong forms and code points past the maximum already fail at their
// second byte, so they give 1. If the string ends in the middle of a character, as 'a' e2 82 does,
// the text says incomplete instead.
INSTANTIATE_TEST_SUITE_P(
    Table, NonUtf8StringTest,
    ::testing::Values(
        NonUtf8Case{"props_header_damaged", NonUtf8Case::Node, damaged_props_header(),
                    "invalid utf-8 sequence of 1 bytes from index 7"},
        NonUtf8Case{"props_field", NonUtf8Case::Node, hex({0x92, 0x90, 0xa2, 0xc3, 0x28}),
                    "invalid utf-8 sequence of 1 bytes from index 0"},
        NonUtf8Case{"labels_field", NonUtf8Case::Node, hex({0x92, 0xa3, 'a', 'b', 0xff, 0x90}),
                    "invalid utf-8 sequence of 1 bytes from index 2"},
        NonUtf8Case{"label", NonUtf8Case::Node, hex({0x92, 0x91, 0xa1, 0xff, 0x90}),
                    "invalid utf-8 sequence of 1 bytes from index 0"},
        NonUtf8Case{"props_byte_cut_short", NonUtf8Case::Node, hex({0x92, 0x90, 0x91, 0xa2, 'a', 0xe2}),
                    "incomplete utf-8 byte sequence from index 1"},
        NonUtf8Case{"whole_record", NonUtf8Case::Node, hex({0xd9, 0x03, 'a', 0xe2, 0x82}),
                    "incomplete utf-8 byte sequence from index 1"},
        NonUtf8Case{"map_form_field", NonUtf8Case::Node,
                    hex({0x82, 0xa6, 'l', 'a', 'b', 'e', 'l', 's', 0xa3, 0xe2, 0x82, 'A', 0xa5, 'p', 'r', 'o',
                         'p', 's', 0x91, 0xcc, 0x80}),
                    "invalid utf-8 sequence of 2 bytes from index 0"},
        NonUtf8Case{"src", NonUtf8Case::Edge, hex({0x94, 0xa1, 0xff, 0x00, 0x00, 0x90}),
                    "invalid utf-8 sequence of 1 bytes from index 0"},
        NonUtf8Case{"type_surrogate", NonUtf8Case::Edge,
                    hex({0x94, 0x00, 0x00, 0xa3, 0xed, 0xa0, 0x80, 0x90}),
                    "invalid utf-8 sequence of 1 bytes from index 0"},
        NonUtf8Case{"edge_props_field", NonUtf8Case::Edge,
                    hex({0x94, 0x00, 0x01, 0x00, 0xda, 0x00, 0x04, 0xf0, 0x90, 0x80, 'A'}),
                    "invalid utf-8 sequence of 3 bytes from index 0"},
        NonUtf8Case{"value", NonUtf8Case::Blob, hex({0x81, 0xa1, 'k', 0xa2, 0xc3, 0x28}),
                    "invalid utf-8 sequence of 1 bytes from index 0"},
        NonUtf8Case{"overlong_in_list", NonUtf8Case::Blob,
                    hex({0x81, 0xa1, 'k', 0x91, 0xa3, 'x', 0xc0, 0x80}),
                    "invalid utf-8 sequence of 1 bytes from index 1"},
        NonUtf8Case{"key_past_max", NonUtf8Case::Blob, hex({0x81, 0xa4, 0xf4, 0x90, 0x80, 0x80, 0x01}),
                    "invalid utf-8 sequence of 1 bytes from index 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Record map keys are compared as bytes, and a skipped entry is not examined:
// neither refuses a record for bytes that are not UTF-8.
TEST(RecordCodecTest, SkippedMapEntriesAreNotExamined) {
  // The first entry has the key ff fe and the value [ff], neither of them UTF-8. The decoder still
  // has to step over the nested value correctly to find the labels key after it.
  const std::string node = hex({0x83, 0xa2, 0xff, 0xfe, 0x91, 0xa1, 0xff, 0xa6, 'l', 'a', 'b', 'e', 'l', 's',
                                0x91, 0x02, 0xa5, 'p',  'r',  'o',  'p',  's',  0x91, 0xcc, 0x80});
  auto n = NodeRecord::decode(node);
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, (NodeRecord{{2}, hex({0x80})}));
  // The same for an edge in map form: the unknown key x holds a broken string and comes before the
  // four real fields.
  const std::string edge = hex({0x85, 0xa1, 'x', 0xa1, 0xc3, 0xa3, 's', 'r', 'c', 0x01, 0xa3, 'd', 's',
                                't',  0x02, 0xa9, 'e', 'd', 'g', 'e', '_', 't', 'y',  'p',  'e', 0x03,
                                0xa5, 'p',  'r',  'o', 'p', 's', 0x90});
  auto e = EdgeRecord::decode_header(edge);
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_EQ(e->dst, 2u);
}

// The header decoder accepts and rejects exactly what the full decoder does,
// and gives the same ends, type and blob: canonical records (its fast path)
// and every other form (its fallback).
TEST(RecordCodecTest, EdgeHeaderMatchesFullDecode) {
  std::string long_blob;
  // 300 bytes need the array header with a 16-bit count. Because 7 and 256 share no factor, the
  // low byte of i * 7 runs through all byte values, so both the bare and the 0xcc-prefixed element
  // forms occur.
  for (int i = 0; i < 300; ++i) long_blob.push_back(char(i * 7));
  // The first rows come from the encoder and are canonical. The next ones mean valid records but
  // use wider integers than needed, a byte string for the blob, a long array header or the map
  // form, where a decoder relying on the canonical layout would go wrong. The rest include
  // truncated, mistyped and out-of-range input, for which the two decoders must agree on the
  // error.
  const std::vector<std::string> records = {
      *EdgeRecord{0, 1, 0, hex({0x80})}.encode(),
      *EdgeRecord{~0ULL, 1ULL << 40, 0xffffffffu, hex({0x81, 0xa1, 0x61, 0x01})}.encode(),
      *EdgeRecord{300, 70000, 200, long_blob}.encode(),
      *EdgeRecord{5, 6, 7, ""}.encode(),
      hex({0x94, 0xcc, 0x05, 0xcf, 0, 0, 0, 0, 0,    0,    0, 6,   0xcf,
           0,    0,    0,    0,    0, 0, 0, 7, 0x91, 0xcd, 0, 0x80}),
      hex({0x94, 1, 2, 3, 0xc4, 0x02, 0x81, 0x80}),        // bin props
      hex({0x94, 1, 2, 3, 0xdc, 0x00, 0x01, 0xcc, 0x80}),  // long header, one byte
      // Props bytes as signed integers that hold a byte value.
      hex({0x94, 1, 2,    3,    0x94, 0xd0, 0x05, 0xd1, 0, 0x81, 0xd2, 0,
           0,    0, 0xa1, 0xd3, 0,    0,    0,    0,    0, 0,    0,    'a'}),
      hex({0x84, 0xa5, 'p', 'r', 'o', 'p', 's', 0x91, 0xcc, 0x80, 0xa3, 'd', 's', 't', 0x02, 0xa9,
           'e',  'd',  'g', 'e', '_', 't', 'y', 'p',  'e',  0x03, 0xa3, 's', 'r', 'c', 0x01}),
      hex({0x94, 1, 2, 0xce, 1, 0, 0, 0, 0x90}),              // type past u32
      hex({0x94, 1, 2, 0xcf, 0, 0, 0, 1, 0, 0, 0, 0, 0x90}),  // likewise in 8 bytes
      hex({0x94, 1, 2, 3, 0x92, 0xcc}),                       // truncated props
      hex({0x94, 1, 2, 3, 0x91, 0xcd, 0x01, 0x00}),           // props byte 256
      hex({0x94, 1, 2, 3, 0x91, 0xff}),                       // negative props byte
      hex({0x94, 1, 2, 3, 0x05}),                             // props not a sequence
      hex({0x94, 1, 2}),                                      // truncated record
      hex({0x93, 1, 2, 3}),
      hex({0x95, 0, 1, 0, 0x90, 0xc0}),
      hex({0x94, 0xff, 0, 0, 0x90}),
      hex({0xc4, 0x00}),
      hex({0x82, 0xa3, 's', 'r', 'c', 0x01, 0xa3, 's', 'r', 'c', 0x02}),
      hex({0x94, 0xc1, 0, 0, 0x90}),
      "",
  };
  for (std::size_t k = 0; k < records.size(); ++k) {
    // Adds the index of the record to a failure message, since the rows have no names.
    SCOPED_TRACE(k);
    const auto full = EdgeRecord::decode(records[k]);
    const auto header = EdgeRecord::decode_header(records[k]);
    // Must hold before either result is read: below, both are used as values or both as errors.
    ASSERT_EQ(full.has_value(), header.has_value());
    if (!full) {
      EXPECT_EQ(header.error().text(), full.error().text());
      continue;
    }
    EXPECT_EQ(header->src, full->src);
    EXPECT_EQ(header->dst, full->dst);
    EXPECT_EQ(header->edge_type, full->edge_type);
    // Starts non-empty to check that props replaces the contents of the buffer and does not append
    // to them.
    std::string blob = "left over";
    header->props(blob);
    EXPECT_EQ(blob, full->props);
  }
}

// Wraps the number 1 in the given number of containers, maps and lists in turn from the inside
// out. For example, nested(3) is {"k": [{"k": 1}]}. The mix makes the depth limit count both
// kinds.
JsonValue nested(int containers) {
  JsonValue v = JsonValue::from_u64(1);
  for (int i = 0; i < containers; ++i)
    v = (i % 2) ? JsonValue::list(JsonList{v}) : JsonValue::map(JsonMap::from_entries({{"k", v}}));
  return v;
}

TEST(PropsCodecTest, DepthLimit) {
  // 1023 containers decode; 1024 encode but are refused on reading.
  auto ok = props::encode(nested(1023));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(props::decode(*ok).has_value());
  // encode_storable refuses up front what could not be read back, with the text the decoder would
  // give; plain encode does not check.
  EXPECT_TRUE(props::encode_storable(nested(1023)).has_value());
  auto deep = props::encode(nested(1024));
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(props::decode(*deep).error().text(), "decode: depth limit exceeded");
  EXPECT_EQ(props::encode_storable(nested(1024)).error().text(), "decode: depth limit exceeded");
  // The encoder does not recurse: a very deep value neither crashes it nor the check.
  std::string big;
  // 200000 one-element arrays around a nil form complete MessagePack, so only the depth limit can
  // refuse them. The decoder has to stop at the limit and not follow the input all the way down.
  for (int i = 0; i < 200000; ++i) big.push_back(char(0x91));
  big.push_back(char(0xc0));
  EXPECT_EQ(props::decode(big).error().text(), "decode: depth limit exceeded");
}

// A map given entry by entry encodes to the bytes of the whole map, the
// entry count's header growing past 15 and 65535 entries, and refuses the
// depth encode_storable refuses; each map starts empty.
TEST(PropsCodecTest, MapEncoderGivesTheBytesOfTheMap) {
  // The entries of each map are in key order, as from_sorted expects. nested(1022) inside the map
  // makes 1023 containers, the deepest value still accepted.
  std::vector<std::vector<JsonMap::Entry>> maps = {
      {},
      {{"a", JsonValue::from_u64(0)}, {"b", JsonValue::from_u64(300)}, {"w", JsonValue::from_u64(~0ull)}},
      {{"f", JsonValue::from_double(-0.5)},
       {"i", JsonValue::from_i64(-70000)},
       {"j", JsonValue::from_i64(5)},
       {"n", JsonValue::null()},
       {"s", JsonValue::string(std::string(300, 'x'))},
       {"t", JsonValue::boolean(true)},
       {"z", nested(1022)}},
  };
  // The one-byte map header holds up to 15 entries and the 16-bit one up to 65535, so 16 and 70000
  // are sizes that need the next wider header.
  for (std::size_t n : {16, 70000}) {
    // The reference is used only within this round, as the next emplace_back may move the vectors.
    std::vector<JsonMap::Entry>& many = maps.emplace_back();
    // Adding 1000000 gives all keys the same number of digits, so counting order is also byte
    // order.
    for (std::size_t i = 0; i < n; ++i)
      many.emplace_back("k" + std::to_string(1000000 + i), JsonValue::from_u64(i));
  }
  props::MapEncoder encoder;
  for (const auto& entries : maps) {
    for (const auto& [key, v] : entries) {
      // Unsigned numbers go through the overload for plain integers and the rest through the one
      // for JSON values, so both are compared with the one-shot encoder.
      if (v.is_number() && v.number_kind() == JsonValue::NumberKind::Unsigned) {
        encoder.add(key, v.as_u64());
      } else {
        encoder.add(key, v);
      }
    }
    // take hands over the finished map and resets the encoder, which this loop relies on when it
    // reuses one encoder for all the maps.
    auto blob = encoder.take();
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(*blob, *props::encode_storable(JsonValue::map(JsonMap::from_sorted(entries))));
  }
  // The map itself adds one level, so 1023 nested containers come to 1024 here.
  encoder.add("deep", nested(1023));
  EXPECT_EQ(encoder.take().error().text(), "decode: depth limit exceeded");
  // A refused take also resets the encoder: the next map has one entry and no trace of "deep".
  encoder.add("a", std::uint64_t{1});
  EXPECT_EQ(*encoder.take(), hex({0x81, 0xa1, 'a', 0x01}));
}

TEST(PropsCodecTest, RoundTripKeepsKindsAndKeyOrder) {
  JsonValue v = JsonValue::map(
      JsonMap::from_entries({{"b", JsonValue::from_double(2.0)},
                             {"a", JsonValue::from_i64(-3)},
                             {"c", JsonValue::from_u64(18446744073709551615ull)},
                             {"d", JsonValue::string(std::string(40, 'x'))},
                             {"e", JsonValue::list({JsonValue::null(), JsonValue::boolean(true)})}}));
  auto blob = props::encode(v);
  ASSERT_TRUE(blob.has_value());
  // 0x85 is a map of five entries; next comes the one-byte string "a", although "b" was given
  // first.
  EXPECT_EQ(static_cast<unsigned char>((*blob)[0]), 0x85);
  EXPECT_EQ((*blob)[1], char(0xa1));
  EXPECT_EQ((*blob)[2], 'a');  // keys in byte order
  auto back = props::decode(*blob);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);
  // 2.0 stays a float and does not turn into the integer 2, and -3 stays signed. Comparing the
  // values alone might not show such a change of kind.
  EXPECT_TRUE(back->as_map().find("b")->is_float());
  EXPECT_EQ(back->as_map().find("a")->number_kind(), JsonValue::NumberKind::Signed);
  EXPECT_EQ(*props::encode(JsonValue::map({})), hex({0x80}));
}

TEST(PropsCodecTest, DecodeTexts) {
  // JSON has no byte arrays, so the blob decoder refuses them, while the record decoders accept
  // one as the props field.
  EXPECT_EQ(props::decode(hex({0xc4, 0x00})).error().text(),
            "decode: invalid type: byte array, expected any valid JSON value");
  // Keys of a blob must be strings; an integer key is refused.
  EXPECT_EQ(props::decode(hex({0x81, 0x01, 0x02})).error().text(),
            "decode: invalid type: integer `1`, expected a string");
  EXPECT_EQ(props::decode(hex({0xa1, 0xff})).error().text(),
            "decode: string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0");
  // 0xd9 announces a string whose length is in the next byte. That missing length counts as data,
  // not as a marker.
  EXPECT_EQ(props::decode(hex({0xd9})).error().text(),
            "decode: IO error while reading data: failed to fill whole buffer");
  // A positive signed form reads as an unsigned number; float32 widens.
  EXPECT_EQ(*props::decode(hex({0xd0, 0x05})), JsonValue::from_u64(5));
  // The four bytes are 1.5 as a 32-bit float.
  EXPECT_TRUE(props::decode(hex({0xca, 0x3f, 0xc0, 0, 0}))->is_float());
  // A huge declared count on short input fails without allocating it.
  EXPECT_EQ(props::decode(hex({0xdd, 0xff, 0xff, 0xff, 0xff})).error().text(),
            "decode: IO error while reading marker: failed to fill whole buffer");
}

// A float where a map key belongs is named in the decoder's own float text.
TEST(PropsCodecTest, FloatKeyTexts) {
  struct Case {
    // The eight bytes of the double, most significant first, as they follow the 0xcb marker.
    std::initializer_list<int> bits;
    const char* text;
  };
  // Whole numbers keep a ".0", and large or small magnitudes switch to an exponent with a sign and
  // at least two digits. So 100000 is named 1e+05, not 100000.0.
  const Case cases[] = {
      {{0x3f, 0xf8, 0, 0, 0, 0, 0, 0}, "1.5"},
      {{0x40, 0x08, 0, 0, 0, 0, 0, 0}, "3.0"},
      {{0x40, 0xf8, 0x6a, 0, 0, 0, 0, 0}, "1e+05"},
      {{0x3e, 0xe4, 0xf8, 0xb5, 0x88, 0xe3, 0x68, 0xf1}, "1e-05"},
      {{0x7f, 0xf8, 0, 0, 0, 0, 0, 0}, "NaN"},
      {{0xff, 0xf0, 0, 0, 0, 0, 0, 0}, "-inf"},
  };
  for (const Case& c : cases) {
    // 0x81 opens a map of one entry and 0xcb puts a double where its key belongs. The 0x01 added
    // last is the value, so the entry is complete and the key is the only thing wrong with it.
    std::string blob = hex({0x81, 0xcb});
    blob += hex(c.bits);
    blob += hex({0x01});
    EXPECT_EQ(props::decode(blob).error().text(),
              std::string("decode: invalid type: floating point `") + c.text + "`, expected a string");
  }
}

}  // namespace
}  // namespace kavrodb::store
