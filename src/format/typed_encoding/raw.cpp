// Raw: a column's values exactly as ColumnarText holds them.
#include "format/scan.hpp"
#include "format/typed_encoding/column_codecs.hpp"

namespace kelvane::format::typed_encoding {

void encode_raw(Values values, kvn::Bytes& out) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out.push_back(kValueSeparator);
    kvn::append_bytes(out, values[i]);
  }
}

void decode_raw(kvn::ByteSpan body, ValueSink& sink) {
  if (!sink.placing()) return sink.joined_values(body, count_byte(body, kValueSeparator));
  // Placed one at a time; values may be a byte long, and find_separator
  // looks at the first bytes itself before it calls memchr.
  const std::uint8_t* p = body.data();
  const std::uint8_t* const end = p + body.size();
  for (;;) {
    const std::uint8_t* const stop = find_separator(p, end, kValueSeparator);
    sink.value(kvn::ByteSpan(p, stop));
    if (stop == end || sink.full()) return;
    p = stop + 1;
  }
}

}  // namespace kelvane::format::typed_encoding
