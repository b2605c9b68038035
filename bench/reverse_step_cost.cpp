// What each reverse step costs per byte it is charged, on the texts that
// are worst for it. A chain charges a step the larger of the text it is
// handed and the bytes it takes from the chain's work (its result, its
// intermediate texts, its group buffers); a chain takes at most
// kChainWorkPerBudget x kMaxFlatGrowth bytes per declared byte, so the
// slowest step here, times that, is what a "fast" container may cost per
// declared byte.
//
// Some costs go with the metadata rather than the text: an element, a
// group or a line slot named in the metadata costs its bookkeeping however
// short its text. A container holds at most its declared size and 64 KiB
// of metadata, whatever its chain, so such a case is measured per byte of
// its metadata: a case whose metadata is at least a sixteenth of what it
// is charged counts there, the others per charged byte. What a decode may
// cost per declared byte is then the slowest per charged byte times
// kChainWorkPerBudget x kMaxFlatGrowth, and the slowest per metadata byte
// once.
//
// Each text below is a few MB, made here; the steps that put rows together
// from columns are also timed over a grid of column counts and text sizes
// up to 320 MB (reverse_step_grid.cpp), since their cost per byte grows
// with both. Each row is the best of --repeat runs (a text of 64 MB or
// more: two at most). The last rows give each grid series by size, each step's
// worst text and the slowest of all.
// In the environment, KELVANE_STEP_ONLY=TEXT keeps the cases whose step or
// text holds TEXT ("grid" keeps the grid), and KELVANE_STEP_MAX_MB=N keeps
// the grid's texts of at most N MB.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bench.hpp"
#include "format/budget.hpp"
#include "format/format.hpp"
#include "format/json/json.hpp"
#include "format/typed_encoding/typed_encoding.hpp"
#include "format/value_dict/value_dict.hpp"
#include "reverse_steps.hpp"

namespace kelvane::bench {
namespace {

using namespace steps;

constexpr const char* kGroup = "reverse step cost";
constexpr std::size_t kText = 4'000'000;  // bytes of each text, about
constexpr std::uint64_t kBound = std::uint64_t{1} << 40;  // no step is held by its own bound
constexpr std::size_t kLongTextBytes = 64'000'000;  // texts this long are timed twice at most

// ---- value dictionary ----

Bytes run_value_dict(Bytes&& text, ByteSpan metadata, Budget budget) {
  return format::value_dict::reverse(std::move(text), metadata, budget);
}

// Metadata of `columns` columns, each with the dictionary `entries`.
Bytes value_dictionary(std::size_t columns, const std::vector<Bytes>& entries) {
  Bytes out = {1};
  u16(out, columns);
  for (std::size_t c = 0; c < columns; ++c) {
    out.push_back(static_cast<std::uint8_t>(entries.size()));
    for (const Bytes& e : entries) u32_bytes(out, e);
  }
  return out;
}

void value_dict_cases(std::vector<StepCase>& cases) {
  const auto add = case_adder(cases, "value dictionary", run_value_dict);
  add("empty values (0x01 only)",
      [] { return StepInput{Bytes(kText, 0x01), value_dictionary(1, {{}})}; });
  add("codes of an empty entry",
      [] { return StepInput{repeated({0x02, 0x01}, kText), value_dictionary(1, {{}})}; });
  add("codes of a one-byte entry",
      [] { return StepInput{repeated({0x02, 0x01}, kText), value_dictionary(1, {{'a'}})}; });
  add("codes of an 8-byte entry", [] {
    return StepInput{repeated({0x02, 0x01}, kText), value_dictionary(1, {bytes_of("abcdefgh")})};
  });
  add("codes past the dictionary",
      [] { return StepInput{repeated({0x09, 0x01}, kText), value_dictionary(1, {{}})}; });
  add("codes and two-byte values", [] {
    return StepInput{repeated({0x02, 0x01, 'a', 'b', 0x01}, kText), value_dictionary(1, {{}})};
  });
  add("65,535 columns of codes", [] {
    return StepInput{columnar(65535, kText / 65535 / 2, {0x02}), value_dictionary(65535, {{}})};
  });
  add("empty table over 0x01",
      [] { return StepInput{Bytes(kText, 0x01), value_dictionary(1, {})}; });
}

// ---- key dictionary ----

Bytes run_key_dict(Bytes&& text, ByteSpan metadata, Budget budget) {
  return format::json::reverse(std::move(text), metadata, budget);
}

Bytes key_dictionary(const std::vector<Bytes>& keys) {
  Bytes out = {1};
  u16(out, keys.size());
  for (const Bytes& k : keys) u16_bytes(out, k);
  return out;
}

void key_dict_cases(std::vector<StepCase>& cases) {
  const auto add = case_adder(cases, "key dictionary", run_key_dict);
  add("tokens of an empty key",
      [] { return StepInput{repeated({0x00, 0x00}, kText), key_dictionary({{}})}; });
  add("tokens naming no key",
      [] { return StepInput{repeated({0x00, 0x07}, kText), key_dictionary({})}; });
  add("literal zeros", [] { return StepInput{repeated({0x00, 0xFE}, kText), key_dictionary({})}; });
  add("a byte between tokens",
      [] { return StepInput{repeated({'a', 0x00, 0x00}, kText), key_dictionary({{}})}; });
  add("wide tokens of an empty key",
      [] { return StepInput{repeated({0x00, 0xFD, 0x00, 0x00}, kText), key_dictionary({{}})}; });
}

// ---- NDJSON ----

// Grouped metadata and text: `groups` groups of `rows` rows of one value
// `value`, row i of group g naming line line(g, i); `lines` lines.
StepInput ndjson_grouped(std::size_t lines, std::size_t groups, std::size_t rows,
                         const Bytes& value, std::uint32_t (*line)(std::size_t g, std::size_t i)) {
  const Bytes layout = ndjson_uniform(rows, 1);
  const Bytes values = column(rows, value);
  StepInput in;
  in.metadata = {2, 0};
  u32(in.metadata, lines);
  u16(in.metadata, groups);
  for (std::size_t g = 0; g < groups; ++g) {
    u32(in.metadata, rows);
    for (std::size_t i = 0; i < rows; ++i) u32(in.metadata, line(g, i));
    u32_bytes(in.metadata, layout);
    u32_bytes(in.text, values);
  }
  u32(in.metadata, 0);
  return in;
}

// Selective text: the columnar part `a` behind its length, then `rows`
// rows of `w` values of `value` each, 0x01 between them, 0x00 between rows.
Bytes selective_text(std::size_t rows, std::size_t w, const Bytes& value, ByteSpan a) {
  Bytes out;
  u32_bytes(out, a);
  kvn::append_bytes(out, joined(rows, column(w, value), 0x00));
  return out;
}

void ndjson_cases(std::vector<StepCase>& cases) {
  const auto uniform = case_adder(cases, "NDJSON Uniform", run_ndjson);
  uniform("one column of empty values",
          [] { return StepInput{Bytes(kText - 1, 0x01), ndjson_uniform(kText, 1)}; });
  uniform("64 columns of empty values",
          [] { return StepInput{columnar(64, kText / 64, {}), ndjson_uniform(kText / 64, 64)}; });
  uniform("one column of one-byte values",
          [] { return StepInput{column(kText / 2, {'1'}), ndjson_uniform(kText / 2, 1)}; });
  uniform("declined: one row too many",
          [] { return StepInput{Bytes(kText - 1, 0x01), ndjson_uniform(kText + 1, 1)}; });
  uniform("nested block, one key, one-byte values", [] {
    return StepInput{column(kText / 2, {'1'}), ndjson_uniform(kText / 2, 1, nested_info(1))};
  });
  uniform("nested block, 16 keys, empty values", [] {
    return StepInput{columnar(16, kText / 16, {}), ndjson_uniform(kText / 16, 1, nested_info(16))};
  });

  const auto selective = case_adder(cases, "NDJSON Selective", run_ndjson);
  selective("16 row-wise columns of empty values", [] {
    return StepInput{selective_text(kText / 16, 16, {}, {}), ndjson_selective(kText / 16, 16, {})};
  });
  selective("one row-wise column of empty values", [] {
    return StepInput{selective_text(kText, 1, {}, {}), ndjson_selective(kText, 1, {})};
  });
  selective("one columnar, one row-wise, empty values", [] {
    return StepInput{selective_text(kText / 2, 1, {}, column(kText / 2, {})),
                     ndjson_selective(kText / 2, 2, {0})};
  });

  const auto grouped = case_adder(cases, "NDJSON Grouped", run_ndjson);
  constexpr std::size_t rows = kText / 2;
  grouped("one group of one-byte rows", [] {
    return ndjson_grouped(rows, 1, rows, {'1'},
                          [](std::size_t, std::size_t i) { return std::uint32_t(i); });
  });
  grouped("8 groups naming line 0 again", [] {
    return ndjson_grouped(1, 8, rows / 8, {'1'}, [](std::size_t, std::size_t) { return 0u; });
  });
  grouped("40,000 one-row groups", [] {
    return ndjson_grouped(40000, 40000, 1, {'1'},
                          [](std::size_t g, std::size_t) { return std::uint32_t(g); });
  });
  grouped("residual empty lines", [] {
    StepInput in{Bytes(kText - 1, '\n'), {2, 0}};
    u32(in.metadata, kText);
    u16(in.metadata, 0);
    u32(in.metadata, kText);
    for (std::size_t i = 0; i < kText; ++i) u32(in.metadata, i);
    return in;
  });
}

// ---- kind-15 nested unflatten ----

void nested_cases(std::vector<StepCase>& cases) {
  const auto add = case_adder(cases, "kind-15 unflatten", run_unflatten);
  const auto add_marked = case_adder(cases, "kind-15 unflatten", run_unflatten_marked);
  add("one key, one-byte values", [] {
    return StepInput{column(kText / 2, {'1'}), kind15(kText / 2, 1, nested_info(1))};
  });
  add("one key, empty values",
      [] { return StepInput{column(kText, {}), kind15(kText, 1, nested_info(1))}; });
  add("16 keys, empty values", [] {
    return StepInput{columnar(16, kText / 16, {}), kind15(kText / 16, 16, nested_info(16))};
  });
  add("16 keys, half absent (bitmap)", [] {
    return StepInput{columnar(16, kText / 16, {}),
                     kind15(kText / 16, 16, nested_info(16, kText / 16, true))};
  });
  add("16 keys, all null", [] {
    return StepInput{columnar(16, kText / 16 / 5, bytes_of("null")),
                     kind15(kText / 16 / 5, 16, nested_info(16))};
  });
  add_marked("16 keys, absent markers", [] {
    return StepInput{columnar(16, kText / 16 / 2, {0x02}),
                     kind15(kText / 16 / 2, 16, nested_info(16))};
  });
  add("4,096 keys, one-byte pieces, empty values", [] {
    return StepInput{columnar(4096, kText / 4096, {}),
                     kind15(kText / 4096, 4096, nested_info(4096, 0, false, 1))};
  });
  // One sub-column, and an info of 255 keys (254 infos of none make room
  // for those without one) with empty pieces and a one-byte bitmap: every
  // row asks for the bits of the keys it lacks and writes their pieces.
  add("255 keys, one sub-column, a one-byte bitmap", [] {
    const std::size_t rows = kText;
    Bytes info = {3, 255};
    u16(info, 0);
    u16(info, 255);
    for (int k = 0; k < 255; ++k) u16_bytes(info, Bytes{'k'});
    u16(info, 256);
    for (int k = 0; k <= 255; ++k) u16(info, 0);
    u32_bytes(info, Bytes{0});
    for (int d = 0; d < 254; ++d) {  // no keys, no pieces, no bitmap, a column past the text's
      u16(info, 65000);
      u16(info, 0);
      u16(info, 0);
      u32(info, 0);
    }
    return StepInput{Bytes(rows - 1, 0x01), kind15(rows, 1, info)};
  });
  // Every row opens with its second key's piece after that piece's comma,
  // the last of 65,535 bytes: a row writes a few bytes of it.
  add_marked("first key marked, the next piece's comma last of 65,535", [] {
    const std::size_t rows = kText / 3;
    Bytes text = column(rows, {0x02});
    text.push_back(0x00);
    kvn::append_bytes(text, column(rows, {}));
    Bytes info = {2, 1};
    u16(info, 0);
    u16(info, 2);
    u16_bytes(info, Bytes{'a'});
    u16_bytes(info, Bytes{'b'});
    Bytes piece(65534, ' ');
    piece.push_back(',');
    u16(info, 3);
    u16_bytes(info, Bytes{'{'});
    u16_bytes(info, piece);
    u16_bytes(info, Bytes{'}'});
    return StepInput{std::move(text), kind15(rows, 2, info)};
  });
}

// ---- JSON array ----

// Grouped metadata and text: one group of `members` members of one column
// of `value` (nested: one key over `keys` sub-columns), element i at index
// index(i), one separator for all.
StepInput array_grouped(std::size_t members, const Bytes& value, std::size_t nested_keys,
                        std::uint32_t (*index)(std::size_t n, std::size_t i)) {
  StepInput in{{}, array_grouped_front(1)};
  Bytes& metadata = in.metadata;
  u32(metadata, members);
  for (std::size_t i = 0; i < members; ++i) u32(metadata, index(members, i));
  Bytes layout = {1};
  u32(layout, members);
  u16(layout, 1);
  u16(layout, 2);
  u16(layout, 0);
  u16(layout, 0);
  u32_bytes(metadata, layout);
  if (nested_keys == 0) {
    metadata.push_back(0);
    u32_bytes(in.text, column(members, value));
  } else {
    metadata.push_back(1);
    Bytes block;
    u32(block, members);
    u16(block, nested_keys);
    kvn::append_bytes(block, nested_info(nested_keys));
    u32_bytes(metadata, block);
    u32_bytes(in.text, columnar(nested_keys, members, value));
  }
  u32(metadata, 0);
  u32(metadata, 0);
  return in;
}

void json_array_cases(std::vector<StepCase>& cases) {
  const auto uniform = case_adder(cases, "JSON array Uniform", run_json_array);
  uniform("per-row empty separators",
          [] { return StepInput{Bytes(kText - 1, 0x01), array_uniform(kText, 1, {}, true)}; });
  uniform("one empty separator",
          [] { return StepInput{Bytes(kText - 1, 0x01), array_uniform(kText, 1, {}, false)}; });
  uniform("16 columns of empty values", [] {
    return StepInput{columnar(16, kText / 16, {}),
                     array_uniform(kText / 16, 16, bytes_of(","), false)};
  });
  uniform("per-row ',' separators, one-byte values", [] {
    return StepInput{column(kText / 2, {'1'}), array_uniform(kText / 2, 1, bytes_of(","), true)};
  });

  const auto grouped = case_adder(cases, "JSON array Grouped", run_json_array);
  constexpr auto in_order = [](std::size_t, std::size_t i) { return std::uint32_t(i); };
  constexpr auto reversed = [](std::size_t n, std::size_t i) { return std::uint32_t(n - 1 - i); };
  // Index i of a fixed shuffle of 0..n-1 (a multiplier prime to the power
  // of two above n, folded back into range).
  constexpr auto shuffled = [](std::size_t n, std::size_t i) {
    std::size_t x = i;
    do {
      x = (x * 2654435761u + 12345) & ((std::size_t{1} << std::bit_width(n)) - 1);
    } while (x >= n);
    return std::uint32_t(x);
  };
  grouped("one group of empty members", [=] { return array_grouped(kText, {}, 0, in_order); });
  grouped("one group of empty members, reversed",
          [=] { return array_grouped(kText, {}, 0, reversed); });
  grouped("one group of empty members, shuffled",
          [=] { return array_grouped(kText, {}, 0, shuffled); });
  grouped("nested group, 16 keys, empty values",
          [=] { return array_grouped(kText / 16, {}, 16, in_order); });
  grouped("residual empty elements", [] {
    StepInput in{Bytes(kText - 1, 0x00), array_grouped_front(0)};
    u32(in.metadata, kText);
    for (std::size_t i = 0; i < kText; ++i) u32(in.metadata, i);
    u32(in.metadata, kText - 1);
    return in;
  });
}

// ---- typed column stream ----

Bytes run_typed(Bytes&& text, ByteSpan, Budget budget) {
  return format::typed_encoding::reverse(std::move(text), budget);
}

// A stream of `columns` columns of the body `body` under `tag` each.
Bytes typed_stream(std::uint8_t tag, const Bytes& body, std::size_t columns = 1) {
  Bytes out;
  u16(out, columns);
  u32(out, 2 + 2 * columns);
  u16(out, columns);
  for (std::size_t c = 0; c < columns; ++c) {
    out.push_back(9);  // String: the schema does not steer the decoders
    out.push_back(0);
  }
  for (std::size_t c = 0; c < columns; ++c) {
    out.push_back(tag);
    u32_bytes(out, body);
  }
  return out;
}

Bytes counted(std::size_t count, const Bytes& items) {
  Bytes out;
  u32(out, count);
  kvn::append_bytes(out, items);
  return out;
}

// A Nullable body over `count` values: `present` of every 8 set, then
// the inner body.
Bytes nullable(std::uint8_t inner, std::size_t count, std::uint8_t present, const Bytes& body) {
  Bytes out = {inner};
  u32(out, count);
  u32(out, count / 8);
  out.insert(out.end(), count / 8, present);
  kvn::append_bytes(out, body);
  return out;
}

void typed_cases(std::vector<StepCase>& cases) {
  const auto add_stream = case_adder(cases, "typed column stream", run_typed);
  // Each body is made when its case is timed.
  const auto add = [&](std::string name, std::uint8_t tag, std::function<Bytes()> body,
                       std::size_t columns = 1) {
    add_stream(std::move(name), [tag, body, columns] {
      return StepInput{typed_stream(tag, body(), columns), {}};
    });
  };
  using E = format::typed_encoding::ColumnEncoding;
  const auto tag = [](E e) { return static_cast<std::uint8_t>(e); };
  add("raw: empty values", tag(E::Raw), [=] { return Bytes(kText, 0x01); });
  add("raw: one-byte values", tag(E::Raw), [=] { return repeated({'1', 0x01}, kText); });
  add("raw: 65,535 empty columns", tag(E::Raw), [] { return Bytes{}; }, 65535);
  add("string: empty strings", tag(E::String),
      [=] { return counted(kText / 4, Bytes(kText / 4 * 4, 0)); });
  Bytes empty_entry = {1, 0, 0, 0, 0};
  add("enum: an empty entry", tag(E::Enum), [=] {
    Bytes b = empty_entry;
    kvn::append_bytes(b, counted(kText, Bytes(kText, 0)));
    return b;
  });
  add("enum: indices past the table", tag(E::Enum), [=] {
    Bytes b = {0};
    kvn::append_bytes(b, counted(kText, Bytes(kText, 7)));
    return b;
  });
  add("integer: zero deltas", tag(E::Integer), [=] { return Bytes(kText, 0); });
  add("boolean: false", tag(E::Boolean), [=] { return counted(kText, Bytes(kText / 8, 0)); });
  add("nullable: all null", tag(E::Nullable),
      [=] { return nullable(tag(E::Integer), kText, 0, {}); });
  add("nullable: enum of an empty entry", tag(E::Nullable), [=] {
    Bytes inner = empty_entry;
    kvn::append_bytes(inner, counted(kText, Bytes(kText, 0)));
    return nullable(tag(E::Enum), kText, 0xFF, inner);
  });
  add("nullable: one in two null, integers", tag(E::Nullable),
      [=] { return nullable(tag(E::Integer), kText, 0x55, Bytes(kText / 2, 0)); });
  // A hex-prefix body of 0 digits reads as Raw: here Raw values placed
  // at the set bits.
  add("nullable: raw empty values placed", tag(E::Nullable), [=] {
    Bytes inner = {0, 0, 0};
    u32(inner, 0);
    inner.insert(inner.end(), kText, 0x01);
    return nullable(tag(E::HexPrefix), kText, 0xFF, inner);
  });
  Bytes epoch(16, 0);
  epoch[8] = 0;  // no zone, no fraction
  epoch[12] = 0xFF;
  epoch[13] = 0xFF;
  epoch[14] = 0xFF;
  epoch[15] = 0x7F;
  add("timestamp: zero deltas", tag(E::Timestamp), [=] {
    Bytes b = epoch;
    b.push_back(1);
    b.insert(b.end(), kText / 16, 0);
    return b;
  });
  add("uuid: zero", tag(E::Uuid), [=] { return counted(kText / 16, Bytes(kText, 0)); });
  // FSST: one 8-byte symbol; every value one code of it, or none.
  const auto fsst = [](std::size_t values, std::size_t codes) {
    Bytes b;
    u16(b, 1);
    kvn::append_bytes(b, bytes_of("abcdefgh"));
    b.push_back(8);
    u32(b, values);
    for (std::size_t i = 0; i < values; ++i) u32_bytes(b, Bytes(codes, 0));
    return b;
  };
  add("fsst: empty values", tag(E::FsstString), [=] { return fsst(kText / 4, 0); });
  add("fsst: one 8-byte symbol a value", tag(E::FsstString), [=] { return fsst(kText / 5, 1); });
  add("fsst: 8-byte symbols, long values", tag(E::FsstString),
      [=] { return fsst(kText / 4096, 4096); });
  add("hex prefix: one digit", tag(E::HexPrefix), [=] {
    Bytes b;
    u16(b, 0);
    b.push_back(1);
    kvn::append_bytes(b, counted(kText, Bytes(kText, 0)));
    return b;
  });
}


// ---- timing ----

struct Cost {
  double seconds = 0;
  std::uint64_t charged = 0;
  std::size_t output = 0;
  std::size_t text = 0;
  std::size_t metadata = 0;
  int runs = 0;
};

// Builds the case's text and times its step on it: the best of `repeat`
// runs, each on a copy of the text (the last one on the text itself), at
// most two for a text of kLongTextBytes or more.
Cost measure(const StepCase& c, int repeat) {
  StepInput in = c.build();
  Cost best;
  best.text = in.text.size();
  best.metadata = in.metadata.size();
  best.runs = std::max(repeat, 1);
  if (in.text.size() >= kLongTextBytes) best.runs = std::min(best.runs, 2);
  for (int i = 0; i < best.runs; ++i) {
    format::ChainWork work(std::numeric_limits<std::uint64_t>::max() / 2);
    const Budget budget(kBound, work);
    Bytes input = i + 1 < best.runs ? in.text : std::move(in.text);
    auto [seconds, out] =
        time_best(1, [&] { return c.run(std::move(input), in.metadata, budget); });
    if (i == 0 || seconds < best.seconds) {
      best.seconds = seconds;
      best.charged = std::max<std::uint64_t>(best.text, work.allowance() - work.left());
      best.output = out.size();
    }
  }
  return best;
}

double ns_per(double seconds, std::uint64_t bytes) {
  return bytes == 0 ? 0 : seconds * 1e9 / static_cast<double>(bytes);
}

// Where a case's cost is counted: per byte of its metadata when that is at
// least a sixteenth of what it is charged, else per charged byte.
bool metadata_driven(const Cost& cost) { return cost.metadata * 16 >= cost.charged; }

struct Worst {
  std::string name;
  double ns = 0;
  double seconds = 0;
};

// The grid's figures, ns per charged byte by size and column count, and
// its worst point, of each series in the order they came.
struct GridSeries {
  std::string name;
  std::map<std::size_t, std::map<std::size_t, double>> by_size;
  Worst worst;
};

void add_grid_point(std::vector<GridSeries>& grid, const StepCase& c, double ns, double seconds) {
  auto it = std::find_if(grid.begin(), grid.end(),
                         [&](const GridSeries& g) { return g.name == c.grid->series; });
  if (it == grid.end()) it = grid.insert(grid.end(), {c.grid->series, {}, {}});
  it->by_size[c.grid->megabytes][c.grid->columns] = ns;
  if (ns > it->worst.ns) it->worst = {c.text_name, ns, seconds};
}

// KELVANE_STEP_MAX_MB, or the whole grid.
std::size_t grid_max_megabytes() {
  const char* cap = std::getenv("KELVANE_STEP_MAX_MB");
  if (cap == nullptr) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(std::strtoull(cap, nullptr, 10));
}

// One row per series and size: ns per charged byte at each column count;
// then the series' worst point.
void report_grid(const std::vector<GridSeries>& grid, Report& report) {
  char note[400];
  for (const GridSeries& series : grid) {
    for (const auto& [megabytes, by_columns] : series.by_size) {
      std::string line = "ns/charged byte by columns:";
      for (const auto& [columns, ns] : by_columns) {
        std::snprintf(note, sizeof note, " %zu: %.1f;", columns, ns);
        line += note;
      }
      line.pop_back();
      report.add({kGroup, "grid of " + series.name + ", " + std::to_string(megabytes) + " MB", 0,
                  std::nullopt, 0, line});
    }
    std::snprintf(note, sizeof note, "worst grid point: %.2f ns/charged byte", series.worst.ns);
    report.add({kGroup, "worst grid point of " + series.name + ": " + series.worst.name, 0,
                std::nullopt, series.worst.seconds, note});
  }
}

void reverse_step_cost(const BenchInput& in, Report& report) {
  std::vector<StepCase> cases;
  value_dict_cases(cases);
  key_dict_cases(cases);
  ndjson_cases(cases);
  nested_cases(cases);
  json_array_cases(cases);
  typed_cases(cases);
  grid_cases(cases, grid_max_megabytes());

  std::vector<std::string> order;
  std::map<std::string, Worst> worst;  // by step, per charged byte
  std::vector<GridSeries> grid;
  Worst text;      // of all, per charged byte
  Worst metadata;  // of all, per metadata byte
  char note[200];
  const char* only = std::getenv("KELVANE_STEP_ONLY");
  for (const StepCase& c : cases) {
    const std::string name = std::string(c.step) + ": " + c.text_name;
    if (only != nullptr && name.find(only) == std::string::npos) continue;
    const Cost cost = measure(c, in.repeat);
    const double ns = ns_per(cost.seconds, cost.charged);
    const double meta_ns = ns_per(cost.seconds, cost.metadata);
    const bool by_metadata = metadata_driven(cost);
    std::snprintf(note, sizeof note,
                  "%.2f ns/charged byte, %.2f MB charged; %.2f ns/metadata byte%s%s", ns,
                  static_cast<double>(cost.charged) / 1e6, meta_ns,
                  by_metadata ? " (counted there)" : "",
                  cost.runs == 1   ? "; one run"
                  : cost.runs == 2 ? "; best of two"
                                   : "");
    report.add({kGroup, name, cost.text, cost.output, cost.seconds, note});
    if (!worst.contains(c.step)) order.push_back(c.step);
    Worst& w = worst[c.step];
    if (ns > w.ns) w = {c.text_name, ns, cost.seconds};
    if (c.grid) add_grid_point(grid, c, ns, cost.seconds);
    Worst& overall = by_metadata ? metadata : text;
    const double counted = by_metadata ? meta_ns : ns;
    if (counted > overall.ns) overall = {name, counted, cost.seconds};
  }
  report_grid(grid, report);
  for (const std::string& step : order) {
    const Worst& w = worst[step];
    std::snprintf(note, sizeof note, "worst: %.2f ns/charged byte", w.ns);
    report.add({kGroup, "worst of " + step + ": " + w.name, 0, std::nullopt, w.seconds, note});
  }
  constexpr double kPerDeclared = format::kChainWorkPerBudget * format::kMaxFlatGrowth;
  std::snprintf(note, sizeof note, "%.2f ns/charged byte, x %.0f = %.2f s per declared MB", text.ns,
                kPerDeclared, text.ns * kPerDeclared / 1e3);
  report.add(
      {kGroup, "slowest per charged byte: " + text.name, 0, std::nullopt, text.seconds, note});
  std::snprintf(note, sizeof note, "%.2f ns/metadata byte = %.3f s per declared MB", metadata.ns,
                metadata.ns / 1e3);
  report.add({kGroup, "slowest per metadata byte: " + metadata.name, 0, std::nullopt,
              metadata.seconds, note});
  std::snprintf(note, sizeof note, "%.2f s per declared MB",
                (text.ns * kPerDeclared + metadata.ns) / 1e3);
  report.add({kGroup, "bound", 0, std::nullopt, 0, note});
}

}  // namespace

KELVANE_GENERATED_BENCH_CASE("reverse-step-cost", reverse_step_cost);

}  // namespace kelvane::bench
