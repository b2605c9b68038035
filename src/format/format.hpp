// The two entry points of the structured-data transforms.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "format/transform.hpp"
#include "kvn/bytes.hpp"
#include "kvn/error.hpp"

namespace kelvane::format {

struct Preprocessed {
  kvn::Bytes data;                   // the transformed bytes (a copy when nothing applied)
  transform::TransformChain chain;   // empty when nothing applied
};

// Applies the transforms that fit `data` for the resolved hint and the mode.
// Never fails.
Preprocessed preprocess(kvn::ByteSpan data, std::uint8_t hint, std::uint8_t mode);

// A flattened text is at most this many times as long as the original
// the container declares. The reverse budgets never grant more, so a
// container whose writer flattened further is not read.
inline constexpr std::uint64_t kMaxFlatGrowth = 32;

// What the reverse of a chain may write, from the original size S the
// container declares. Only a flattening record whose metadata parses and
// declares nested infos (kind 2 with a nested block, kind 15) lets a text
// be longer than S: by what its sub-columns can add (each absent cell a
// "null" and a separator), at most kMaxFlatGrowth x S in all, and once per
// chain. Every other record's text is no longer than the text it undoes to.
struct ReverseBudgets {
  std::vector<std::uint64_t> outputs;  // outputs[i]: the most record i's reverse gives back
  std::uint64_t stream = 0;            // the most the text before the last reverse may hold
};
ReverseBudgets reverse_budgets(const transform::TransformChainView& chain,
                               std::uint64_t original_size);

// The largest `stream` budget any chain can claim for `original_size`.
std::uint64_t max_chain_budget(std::uint64_t original_size) noexcept;

// The reverse of one chain costs, over all of its steps, at most this many
// times the chain's stream budget G: each step is charged what it writes
// (every text it gives back and the buffers of grouped rebuilds), or the
// text it is handed when that is more, for it reads all of it. A stored
// chain of many records, each rewriting or reading the whole text, reaches
// the limit after a few of them.
//
// Why a chain this writer stores stays below it: undoing it writes each of
// its texts once, the typed stream T, the flat text F, the columnar text C
// and the original S, and only F may be longer than the text its forward
// step was handed. The typed stream and the value dictionary are kept only
// when shorter than their input, and a columnar layout only when shorter
// than the original; F passes C by at most kAbsentCellBytes for each cell
// its nested infos declare, N in all, and G = S + 5 x N grants exactly
// that. So the steps write T + F + C + S < 4 x S + 10 x N = 4 x G - 10 x N,
// and with the flattening step charged F for reading, less than
// 4 x G - 5 x N. Without flattening a chain holds one text fewer, and a
// grouped layout, which writes its lines in their groups and again in
// place, ends its chain: both stay under 3 x G. The nearest found: 60 rows sharing one 100 KB string, each
// with a small nested object, whose "fast" chain costs 3.9985 x G
// (near_work_limit in the tests); the corpus costs at most 2 x G.
inline constexpr std::uint64_t kChainWorkPerBudget = 4;

// Undoes `chain` from its last record to its first, each record within its
// budget (reverse_budgets of `original_size`), and all of them within
// kChainWorkPerBudget times the stream budget. A step whose metadata it
// cannot use gives its input back, without a copy. Each step replaces the
// text and releases the one before, so at most two texts are held at a
// time, beside the groups of a grouped layout (at most twice the original
// size). A step that hands back a text over its budget ends the reverse
// with that text; the container's checks then report it. Fails when `data`
// is longer than the stream budget, which no chain can rebuild the original
// from, and when the chain passes its work limit, then before it writes
// past it.
kvn::Result<kvn::Bytes> reverse_preprocess(kvn::Bytes data,
                                           const transform::TransformChainView& chain,
                                           std::uint64_t original_size);

// The same for a chain that owns its records (as preprocess returns it).
inline kvn::Result<kvn::Bytes> reverse_preprocess(kvn::Bytes data,
                                                  const transform::TransformChain& chain,
                                                  std::uint64_t original_size) {
  return reverse_preprocess(std::move(data), chain.view(), original_size);
}

}  // namespace kelvane::format
