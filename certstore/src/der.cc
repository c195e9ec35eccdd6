/*
 * Strict DER reader and writer for CMS signed attributes, ESS signing-certificate values and
 * object identifiers. A Reader walks one level of tag-length-value elements over a span and keeps
 * absolute offsets for its messages. The read_* functions open a child Reader with inside() for
 * each constructed element and refuse leftovers with finish, while whole() does the same for the
 * outermost value. Each SET OF is sorted by sort_set while decoding, and encode writes elements in
 * the order stored. As a result, re-encoding a decoded set reproduces canonical input byte for
 * byte.
 */
#include "der.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace certstore::der {
namespace {

using zarto::fail;
using zarto::Result;

// When the low five identifier bits are all set, a multi-byte tag number follows; such tags are
// refused.
constexpr std::uint8_t kHighTagNumber = 0x1f;
constexpr std::uint8_t kLongLengthFlag = 0x80;
// Up to four length octets allow content lengths up to 2^32 − 1, the same limit tlv_bytes enforces
// when writing.
constexpr std::size_t kMaxLengthOctets = 4;

// For example, 3 gives "0x03".
std::string hex_byte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

std::string at(std::size_t offset) { return " at offset " + std::to_string(offset); }

// One element as found in the input: identifier, content, and where they stand.
struct Tlv {
  // The whole identifier octet; one byte is enough because multi-byte tag numbers are refused.
  std::uint8_t tag = 0;
  // A view into the input rather than a copy, so it is valid only while the input is alive.
  Input content;
  std::size_t offset = 0;          // of the identifier octet
  std::size_t content_offset = 0;  // of the first content octet
};

// Walks the elements of one input (or of one constructed element's content); `base` is
// the offset of the input's first byte in the outermost input, for messages.
class Reader {
 public:
  // `base` is added to every position so that offsets in messages point into the outermost input.
  Reader(Input in, std::size_t base) : in_(in), base_(base) {}

  bool at_end() const { return pos_ == in_.size(); }
  std::size_t offset() const { return base_ + pos_; }
  std::optional<std::uint8_t> peek_tag() const {
    if (at_end()) return std::nullopt;
    return in_[pos_];
  }

  // Reads one identifier, length and content, advancing past the element only on success. For
  // example, 30 81 85 … is a SEQUENCE with one length octet, so its length is 0x85 = 133.
  Result<Tlv> next(const char* what) {
    Tlv tlv;
    tlv.offset = offset();
    if (at_end()) return fail("missing " + std::string(what) + at(tlv.offset));
    tlv.tag = in_[pos_];
    if ((tlv.tag & kHighTagNumber) == kHighTagNumber)
      return fail("high tag number" + at(tlv.offset) + " is not supported");
    ++pos_;
    std::size_t length_offset = offset();
    if (at_end()) return fail("missing length" + at(length_offset));
    std::uint8_t first = in_[pos_++];
    std::size_t length = 0;
    if (first < kLongLengthFlag) {
      length = first;
    } else {
      // Clearing the flag bit leaves the number of length octets that follow.
      std::size_t count = first & ~kLongLengthFlag;
      if (count == 0) return fail("indefinite length" + at(length_offset) + " is not DER");
      if (count > kMaxLengthOctets) return fail("length" + at(length_offset) + " is too large");
      if (in_.size() - pos_ < count) return fail("truncated length" + at(length_offset));
      // A leading zero octet means the same length would fit in fewer octets.
      if (in_[pos_] == 0) return fail("length" + at(length_offset) + " is not in its shortest form");
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in_[pos_++];
      // The long form for a length below 128 is refused, so 81 05 must be written as 05.
      if (length < kLongLengthFlag) return fail("length" + at(length_offset) + " is not in its shortest form");
    }
    // Because pos_ never passes the input size, this subtraction cannot wrap. For example, a
    // declared length of 10 with 4 bytes left is refused.
    if (in_.size() - pos_ < length)
      return fail("element" + at(tlv.offset) + " needs " + std::to_string(length) + " content bytes, " +
                  std::to_string(in_.size() - pos_) + " remain");
    tlv.content_offset = offset();
    tlv.content = in_.subspan(pos_, length);
    pos_ += length;
    return tlv;
  }

  Result<Tlv> expect(std::uint8_t tag, const char* what) {
    auto tlv = next(what);
    if (!tlv) return tlv;
    if (tlv->tag != tag)
      return fail("expected " + std::string(what) + at(tlv->offset) + ", found tag " + hex_byte(tlv->tag));
    return tlv;
  }

  // `container_offset` is the enclosing element's identifier offset, so the message names both
  // where the leftovers start and which element they are in.
  zarto::Status finish(const char* what, std::size_t container_offset) const {
    if (at_end()) return zarto::ok_status();
    return fail("trailing data" + at(offset()) + " inside the " + what + at(container_offset));
  }

 private:
  Input in_;
  std::size_t base_;
  std::size_t pos_ = 0;
};

// The child's base is the content's absolute offset, which keeps messages about nested elements
// pointing into the outermost input.
Reader inside(const Tlv& tlv) { return Reader(tlv.content, tlv.content_offset); }

// The length is written in its shortest form. For example, 300 content bytes give the header tag,
// 82, 01, 2c. This is the same form the reader insists on.
Result<Bytes> tlv_bytes(std::uint8_t tag, const Bytes& content) {
  if (content.size() > std::numeric_limits<std::uint32_t>::max())
    return fail("a value of " + std::to_string(content.size()) + " bytes is too long to encode");
  Bytes out{tag};
  std::size_t n = content.size();
  if (n < kLongLengthFlag) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes len;
    // Collects the length big-endian with no leading zero octets by inserting each low byte at the
    // front.
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<std::uint8_t>(n & 0xff));
    out.push_back(static_cast<std::uint8_t>(kLongLengthFlag | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Validates an identifier's content: at least one arc, every subidentifier in its shortest
// form, the last one complete, each fitting 64 bits.
zarto::Status check_oid(const Tlv& tlv) {
  // For example, 2a 86 48: 2a completes one subidentifier, then 86 48 gives (6 << 7) | 0x48 = 840.
  // A subidentifier that starts with 0x80 would carry a leading zero group. The overflow test runs
  // before each shift by 7, so an arc can never wrap past 64 bits.
  const Input c = tlv.content;
  if (c.empty()) return fail("object identifier" + at(tlv.offset) + " is empty");
  bool start = true;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (start && c[i] == 0x80)
      return fail("object identifier" + at(tlv.offset) + " has a subidentifier not in its shortest form");
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 7))
      return fail("object identifier" + at(tlv.offset) + " has an arc too large");
    value = (value << 7) | (c[i] & 0x7f);
    start = !(c[i] & 0x80);
    if (start) value = 0;
  }
  // A last byte with its high bit set leaves a subidentifier unfinished.
  if (!start) return fail("object identifier" + at(tlv.offset) + " ends inside a subidentifier");
  return zarto::ok_status();
}

Result<Oid> read_oid(Reader& r) {
  auto tlv = r.expect(kObjectIdentifier, "OBJECT IDENTIFIER");
  if (!tlv) return std::move(tlv).take_error();
  if (auto s = check_oid(*tlv); !s) return std::move(s).take_error();
  return Oid{Bytes(tlv->content.begin(), tlv->content.end())};
}

// Any tag is accepted, and the content is kept without being examined.
Result<Any> read_any(Reader& r, const char* what) {
  auto tlv = r.next(what);
  if (!tlv) return std::move(tlv).take_error();
  return Any{tlv->tag, Bytes(tlv->content.begin(), tlv->content.end())};
}

// An optional last element: read when anything is left.
zarto::Status read_optional_any(Reader& r, const char* what, std::optional<Any>& out) {
  // Presence is judged only by whether anything remains, so this works only for the last element
  // of a sequence.
  if (r.at_end()) return zarto::ok_status();
  auto v = read_any(r, what);
  if (!v) return std::move(v).take_error();
  out = std::move(*v);
  return zarto::ok_status();
}

Result<Bytes> read_octet_string(Reader& r) {
  auto tlv = r.expect(kOctetString, "OCTET STRING");
  if (!tlv) return std::move(tlv).take_error();
  return Bytes(tlv->content.begin(), tlv->content.end());
}

// Extracts T from Result<T> so that read_all can name the element type of the vector it returns.
template <class R>
struct ValueOf;
template <class T>
struct ValueOf<Result<T>> {
  using type = T;
};

// Reads elements with `read_one` until the reader is empty.
template <class F, class T = typename ValueOf<std::invoke_result_t<F, Reader&>>::type>
Result<std::vector<T>> read_all(Reader& r, F read_one) {
  // Empty content gives an empty vector, and the first element that fails stops the loop with that
  // element's sentence.
  std::vector<T> out;
  while (!r.at_end()) {
    auto v = read_one(r);
    if (!v) return std::move(v).take_error();
    out.push_back(std::move(*v));
  }
  return out;
}

Result<Bytes> encode_oid(const Oid& oid) { return tlv_bytes(kObjectIdentifier, oid.content); }

// Values are written in stored order, which read_attribute has already sorted.
Result<Bytes> encode_attribute(const Attribute& a) {
  Bytes values;
  for (const auto& v : a.values) {
    auto e = encode(v);
    if (!e) return e;
    values.insert(values.end(), e->begin(), e->end());
  }
  auto type = encode_oid(a.type);
  if (!type) return type;
  auto set = tlv_bytes(kSet, values);
  if (!set) return set;
  Bytes content = std::move(*type);
  content.insert(content.end(), set->begin(), set->end());
  return tlv_bytes(kSequence, content);
}

// Brings the elements of one SET OF into DER order by their encodings and refuses two
// equal ones. `encode_one` gives an element's DER encoding.
template <class T, class Encode>
zarto::Status sort_set(std::vector<T>& elements, std::size_t set_offset, Encode encode_one) {
  // Elements are ordered by comparing their encodings lexicographically; an encoding that is a
  // prefix of another sorts first. Since equal encodings end up adjacent after sorting, comparing
  // neighbours is enough to find duplicates.
  std::vector<std::pair<Bytes, T>> keyed;
  keyed.reserve(elements.size());
  for (auto& e : elements) {
    auto enc = encode_one(e);
    if (!enc) return std::move(enc).take_error();
    keyed.emplace_back(std::move(*enc), std::move(e));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < keyed.size(); ++i)
    if (keyed[i - 1].first == keyed[i].first) return fail("SET OF" + at(set_offset) + " holds two equal elements");
  // Elements were moved into `keyed`, so on a failed encoding or a duplicate the caller's vector
  // is left holding moved-from entries.
  elements.clear();
  for (auto& [enc, e] : keyed) elements.push_back(std::move(e));
  return zarto::ok_status();
}

Result<Attribute> read_attribute(Reader& r) {
  auto seq = r.expect(kSequence, "Attribute SEQUENCE");
  if (!seq) return std::move(seq).take_error();
  Reader in = inside(*seq);
  auto type = read_oid(in);
  if (!type) return std::move(type).take_error();
  auto set = in.expect(kSet, "SET OF attribute values");
  if (!set) return std::move(set).take_error();
  // The Attribute must end right after its value set; an empty value set is accepted at this
  // point.
  if (auto s = in.finish("Attribute", seq->offset); !s) return std::move(s).take_error();
  Reader value_reader = inside(*set);
  auto values = read_all(value_reader, [](Reader& v) { return read_any(v, "attribute value"); });
  if (!values) return std::move(values).take_error();
  Attribute a{std::move(*type), std::move(*values)};
  // The values are sorted by their own encodings, so any two equal values are refused as
  // duplicates.
  if (auto s = sort_set(a.values, set->offset, [](const Any& v) { return encode(v); }); !s)
    return std::move(s).take_error();
  return a;
}

Result<AlgorithmIdentifier> read_algorithm_identifier(Reader& r) {
  auto seq = r.expect(kSequence, "AlgorithmIdentifier SEQUENCE");
  if (!seq) return std::move(seq).take_error();
  Reader in = inside(*seq);
  auto oid = read_oid(in);
  if (!oid) return std::move(oid).take_error();
  AlgorithmIdentifier alg{std::move(*oid), std::nullopt};
  if (auto s = read_optional_any(in, "algorithm parameters", alg.parameters); !s) return std::move(s).take_error();
  if (auto s = in.finish("AlgorithmIdentifier", seq->offset); !s) return std::move(s).take_error();
  return alg;
}

Result<EssCertIdV2> read_ess_cert_id_v2(Reader& r) {
  auto seq = r.expect(kSequence, "ESSCertIDv2 SEQUENCE");
  if (!seq) return std::move(seq).take_error();
  Reader in = inside(*seq);
  EssCertIdV2 id;
  // The hash algorithm is optional; it is present exactly when a SEQUENCE comes first.
  if (in.peek_tag() == kSequence) {
    auto alg = read_algorithm_identifier(in);
    if (!alg) return std::move(alg).take_error();
    id.hash_algorithm = std::move(*alg);
  }
  auto hash = read_octet_string(in);
  if (!hash) return std::move(hash).take_error();
  id.cert_hash = std::move(*hash);
  // Whatever single element remains is taken as issuerSerial, and its contents are not examined.
  if (auto s = read_optional_any(in, "issuerSerial", id.issuer_serial); !s) return std::move(s).take_error();
  if (auto s = in.finish("ESSCertIDv2", seq->offset); !s) return std::move(s).take_error();
  return id;
}

// Runs `read` on the whole input and refuses anything after the value.
template <class F>
auto whole(Input in, F read) -> decltype(read(std::declval<Reader&>())) {
  // Offsets start at 0, so messages count from the first byte of the whole input.
  Reader r(in, 0);
  auto v = read(r);
  if (!v) return v;
  if (!r.at_end()) return fail("trailing data" + at(r.offset()));
  return v;
}

}  // namespace

// The attributes are sorted by their full encodings; two identical attributes are refused, but two
// with the same type and different values are both kept.
Result<std::vector<Attribute>> decode_attribute_set(Input in) {
  return whole(in, [](Reader& r) -> Result<std::vector<Attribute>> {
    auto set = r.expect(kSet, "SET OF Attribute");
    if (!set) return std::move(set).take_error();
    Reader in = inside(*set);
    auto attrs = read_all(in, read_attribute);
    if (!attrs) return attrs;
    if (auto s = sort_set(*attrs, set->offset, encode_attribute); !s) return std::move(s).take_error();
    return attrs;
  });
}

Result<Oid> decode_oid(Input in) { return whole(in, read_oid); }

Result<Bytes> decode_octet_string(Input in) { return whole(in, read_octet_string); }

Result<SigningCertificateV2> decode_signing_certificate_v2(Input in) {
  return whole(in, [](Reader& r) -> Result<SigningCertificateV2> {
    auto seq = r.expect(kSequence, "SigningCertificateV2 SEQUENCE");
    if (!seq) return std::move(seq).take_error();
    Reader in = inside(*seq);
    auto certs = in.expect(kSequence, "SEQUENCE OF ESSCertIDv2");
    if (!certs) return std::move(certs).take_error();
    Reader id_reader = inside(*certs);
    auto ids = read_all(id_reader, read_ess_cert_id_v2);
    if (!ids) return std::move(ids).take_error();
    // Policies are optional and, like issuerSerial, are kept as one unexamined element.
    SigningCertificateV2 value{std::move(*ids), std::nullopt};
    if (auto s = read_optional_any(in, "policies", value.policies); !s) return std::move(s).take_error();
    if (auto s = in.finish("SigningCertificateV2", seq->offset); !s) return std::move(s).take_error();
    return value;
  });
}

// Attributes are written in stored order; the set is not sorted again here.
Result<Bytes> encode(const std::vector<Attribute>& set) {
  Bytes content;
  for (const auto& a : set) {
    auto e = encode_attribute(a);
    if (!e) return e;
    content.insert(content.end(), e->begin(), e->end());
  }
  return tlv_bytes(kSet, content);
}

Result<Bytes> encode(const Any& value) { return tlv_bytes(value.tag, value.content); }

// The content is not validated here: an empty content gives "", and a final subidentifier left
// unfinished is never printed. For example, 2a 86 48 gives 42, which is split into 1 and 2, then
// 840, giving "1.2.840".
std::string dotted(const Oid& oid) {
  std::string text;
  std::uint64_t value = 0;
  bool first = true;
  for (std::uint8_t b : oid.content) {
    value = (value << 7) | (b & 0x7f);
    if (b & 0x80) continue;
    if (first) {
      // The first subidentifier packs the first two arcs.
      std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(value - top * 40);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  return text;
}

}  // namespace certstore::der
