// The reader's checks of a chain carried inside a CM stream.
#include "codec/embedded_chain.hpp"

#include "format/format.hpp"

namespace kelvane::codec {

// Builds the reader's messages and checks that a CM stream's declared length can hold the text its
// chain rebuilds from. EmbeddedChainWatch runs while the stream decodes: at 4 bytes it reads the
// block's length field, and at 4 + meta_len bytes it deserializes the chain and checks the text
// budget. A zero length triggers the chain check at once.
std::string size_mismatch(std::uint64_t declared, std::uint64_t got) {
  return "size mismatch: header says " + std::to_string(declared) + " bytes, got " +
         std::to_string(got);
}

std::string cm_length_exceeds(std::uint64_t out_len, std::uint64_t bound) {
  return "CM stream length " + std::to_string(out_len) + " exceeds the " + std::to_string(bound) +
         " bytes its transforms can rebuild the original from";
}

Status check_cm_text(const ContainerHeader& header, const format::transform::TransformChainView& chain,
                     std::uint64_t out_len, std::uint64_t front) {
  // front counts the length field and the chain. For example, out_len 1000 with a 20-byte chain
  // gives front 24 and text 976.
  const std::uint64_t text = out_len - front;
  if (chain.empty()) {
    KVN_RETURN_ERROR_IF(text != header.original_size, InvalidData,
                        size_mismatch(header.original_size, text));
    return {};
  }
  const std::uint64_t budget = format::reverse_budgets(chain, header.original_size).stream;
  KVN_RETURN_ERROR_IF(text > budget, InvalidData, cm_length_exceeds(out_len, front + budget));
  return {};
}

Result<std::uint32_t> embedded_metadata_length(const ContainerHeader& header, ByteSpan prefix,
                                               std::uint64_t length) {
  const std::uint32_t meta_len = kvn::load_u32_le(prefix.data());
  // The sum is taken in 64 bits so a meta_len near UINT32_MAX cannot wrap. A meta_len of 10 needs
  // 14 bytes.
  const std::uint64_t needed = std::uint64_t{meta_len} + 4;
  KVN_RETURN_ERROR_IF(length < needed, InvalidData,
                      "embedded metadata: stream too short for metadata (" +
                          std::to_string(needed) + " bytes needed, " + std::to_string(length) +
                          " available)");
  KVN_RETURN_ERROR_IF(meta_len > header.metadata_capacity(), InvalidData,
                      "embedded metadata: meta_len " + std::to_string(meta_len) +
                          " exceeds the " + std::to_string(header.metadata_capacity()) +
                          " bytes a transform chain may hold");
  return meta_len;
}

Status EmbeddedChainWatch::check(ByteSpan decoded) {
  const bool length_field = next_ == kLengthField;
  // The reset comes first, so an error return leaves no pending check.
  next_ = kNoCheck;  // a check that fails, or the last one, asks for nothing more
  if (length_field) {
    KVN_ASSIGN_OR_RETURN(const std::uint32_t meta_len,
                         embedded_metadata_length(header_, decoded, out_len_));
    // With meta_len 0 the code falls through: the empty chain deserializes as empty, and the text
    // must then equal the original size.
    if (meta_len > 0) {
      next_ = kLengthField + meta_len;  // the chain is still to come
      return {};
    }
  }
  KVN_ASSIGN_OR_RETURN(const auto chain, format::transform::TransformChain::deserialize(
                                             decoded.subspan(kLengthField)));
  return check_cm_text(header_, chain, out_len_, decoded.size());
}

}  // namespace kelvane::codec
