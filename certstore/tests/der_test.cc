// The strict DER reader and writer, below the signed-attribute checks.
#include "der.h"

#include <gtest/gtest.h>

#include "signed_attributes_fixture.h"

namespace certstore::der {
namespace {

using certstore::testing::oid;
using certstore::testing::tlv;

// Each dotted text goes through the fixture's oid into DER, is decoded, and must come back
// unchanged from dotted. In 2.999.1 the first two arcs pack into 1079, which needs more than one
// byte, and arcs such as 113549 need several base-128 bytes.
TEST(Dotted, WritesIdentifiersAsTheirArcs) {
  for (const char* text : {"1.2.840.113549.1.9.16.2.47", "2.16.840.1.101.3.4.2.1", "0.9.2342.19200300.100.1.1",
                           "2.999.1", "1.3.14.3.2.26"}) {
    auto decoded = decode_oid(oid(text));
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(dotted(*decoded), text);
  }
}

// Each input must fail with exactly this text, with offsets counted from the start of the input.
// For {0x06, 0x81, 0x01, 0x2a}, 0x81 announces one length byte holding 1, which the short form
// could hold, so it is refused at offset 1. In the 64-bit case the second subidentifier has ten
// 7-bit groups, the top one 2, worth 2^64.
TEST(Decode, RefusesWhatDerForbids) {
  struct Case {
    const char* name;
    Bytes input;
    std::string expected;
  } cases[] = {
      {"empty input", {}, "missing OBJECT IDENTIFIER at offset 0"},
      {"a high tag number", {0x1f, 0x81, 0x00, 0x00}, "high tag number at offset 0 is not supported"},
      {"a missing length", {0x06}, "missing length at offset 1"},
      {"a long length for a short value", {0x06, 0x81, 0x01, 0x2a}, "length at offset 1 is not in its shortest form"},
      {"a leading zero in a long length", {0x06, 0x82, 0x00, 0x81}, "length at offset 1 is not in its shortest form"},
      {"a length of five bytes", {0x06, 0x85, 1, 0, 0, 0, 0}, "length at offset 1 is too large"},
      {"a truncated length", {0x06, 0x82, 0x01}, "truncated length at offset 1"},
      {"content past the end", {0x06, 0x03, 0x2a}, "element at offset 0 needs 3 content bytes, 1 remain"},
      {"an empty identifier", {0x06, 0x00}, "object identifier at offset 0 is empty"},
      {"a padded subidentifier",
       {0x06, 0x02, 0x80, 0x01},
       "object identifier at offset 0 has a subidentifier not in its shortest form"},
      {"an unfinished subidentifier",
       {0x06, 0x02, 0x2a, 0x86},
       "object identifier at offset 0 ends inside a subidentifier"},
      {"an arc past 64 bits",
       {0x06, 0x0b, 0x2a, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       "object identifier at offset 0 has an arc too large"},
      {"another type", {0x04, 0x01, 0x2a}, "expected OBJECT IDENTIFIER at offset 0, found tag 0x04"},
      {"a byte after the value", {0x06, 0x01, 0x2a, 0x00}, "trailing data at offset 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_oid(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
}

// The sizes straddle each length form: 0 and 127 fit the short form, 128 and 255 take one byte
// after 0x81, 256 takes two bytes, and 70000 (0x011170) takes three. Decoding the encoding back
// checks that the reader accepts what the writer makes.
TEST(Encode, WritesLongLengthsInTheirShortestForm) {
  for (std::size_t n : {0u, 127u, 128u, 255u, 256u, 70000u}) {
    Any value{0x04, Bytes(n, 0x5a)};
    auto enc = encode(value);
    ASSERT_TRUE(enc);
    EXPECT_EQ(*enc, tlv(0x04, value.content)) << n;
    auto back = decode_octet_string(*enc);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, value.content);
  }
}

// set_as_given keeps the written order, so both sets arrive unsorted. DER orders a SET OF by
// encoding: b encodes as 30 05 and a as 30 0c, so b comes first, and INTEGER 1 (02 01 01) comes
// before 2 (02 01 02).
TEST(DecodeAttributeSet, BringsEverySetOfIntoDerOrder) {
  using certstore::testing::seq;
  using certstore::testing::set_as_given;
  const Bytes a = seq({oid("1.2.3"), set_as_given({tlv(0x02, {2}), tlv(0x02, {1})})});
  const Bytes b = seq({oid("1.2"), set_as_given({})});
  auto set = decode_attribute_set(set_as_given({a, b}));
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->size(), 2u);
  EXPECT_EQ(dotted((*set)[0].type), "1.2");
  EXPECT_EQ((*set)[1].values, (std::vector<Any>{{0x02, {1}}, {0x02, {2}}}));
  auto again = encode(*set);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, set_as_given({b, seq({oid("1.2.3"), set_as_given({tlv(0x02, {1}), tlv(0x02, {2})})})}));
}

}  // namespace
}  // namespace certstore::der
