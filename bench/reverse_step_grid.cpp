// The steps that put each row together from one value of every column,
// timed over a grid of column counts and text sizes: each row reads from
// every column's cursor, so with thousands of columns over hundreds of MB
// every read may miss the caches and the TLB, and the cost per charged
// byte grows with both. The texts hold empty values and the rows one-byte
// pieces: the least text per value read and written.
#include <string>
#include <vector>

#include "reverse_steps.hpp"

namespace kelvane::bench::steps {
namespace {

constexpr std::size_t kMegabytes[] = {4, 32, 320};
// 65,534, not 65,535: a layout stores its columns + 1 pieces in a u16.
constexpr std::size_t kColumns[] = {1, 16, 256, 1024, 4096, 16384, 65534};
// A grouped layout holds 4 bytes of metadata and 16 of bookkeeping per
// element: past this many members the case measures those (the 4 MB cases
// do), not the columns.
constexpr std::size_t kMostMembers = 2'000'000;

using Build = StepInput (*)(std::size_t columns, std::size_t rows);

struct Series {
  const char* step;
  const char* form;
  Run run;
  Build build;
  std::size_t most_rows = SIZE_MAX;
};

StepInput ndjson_uniform_rows(std::size_t columns, std::size_t rows) {
  return {columnar(columns, rows, {}), ndjson_uniform(rows, columns, {}, 1)};
}

// Every column in the columnar part, none row-wise.
StepInput ndjson_selective_rows(std::size_t columns, std::size_t rows) {
  StepInput in{columnar(columns, rows, {}, 4), {}};
  set_length_field(in.text, in.text.size() - 4);
  std::vector<std::size_t> all(columns);
  for (std::size_t c = 0; c < columns; ++c) all[c] = c;
  in.metadata = ndjson_selective(rows, columns, all, 1);
  return in;
}

StepInput array_uniform_rows(std::size_t columns, std::size_t rows) {
  return {columnar(columns, rows, {}), array_uniform(rows, columns, bytes_of(","), false, 1)};
}

StepInput template_rows(std::size_t columns, std::size_t rows) {
  return {columnar(columns, rows, {}), kind15(rows, columns, nested_info(columns, 0, false, 1))};
}

// A bitmap of no absent cell: every row still looks up each cell's bit
// (a bit `rows` apart from the next key's) before it writes the template.
StepInput bitmap_rows(std::size_t columns, std::size_t rows) {
  return {columnar(columns, rows, {}),
          kind15(rows, columns, nested_info(columns, rows, true, 1, 0x00))};
}

// A bitmap of one byte: no cell's bit is stored, yet each row asks for
// every one of them; with no metadata to speak of, its cost goes with the
// text.
StepInput short_bitmap_rows(std::size_t columns, std::size_t rows) {
  Bytes info = nested_info(columns, 0, true, 1);  // its bitmap's length last: 0
  info.resize(info.size() - 4);
  u32_bytes(info, Bytes{0});
  return {columnar(columns, rows, {}), kind15(rows, columns, info)};
}

// Read as a grouped array's groups are, where a key an object lacks is a
// marker value: each row looks at every value for one before it writes
// the template (no value is one, which costs more per byte than all).
StepInput marker_rows(std::size_t columns, std::size_t rows) {
  return {columnar(columns, rows, {}), kind15(rows, columns, nested_info(columns, 0, false, 1))};
}

// One group of `rows` members in index order, one separator for all.
StepInput array_group_rows(std::size_t columns, std::size_t rows) {
  StepInput in{columnar(columns, rows, {}, 4), array_grouped_front(1)};
  set_length_field(in.text, in.text.size() - 4);
  u32(in.metadata, rows);
  for (std::size_t i = 0; i < rows; ++i) u32(in.metadata, i);
  Bytes layout = {1};
  u32(layout, rows);
  u16(layout, columns);
  u16(layout, columns + 1);
  for (std::size_t i = 0; i <= columns; ++i) u16_bytes(layout, Bytes{' '});
  u32_bytes(in.metadata, layout);
  in.metadata.push_back(0);  // not nested
  u32(in.metadata, 0);       // no residual element
  u32(in.metadata, 0);
  return in;
}

const Series kSeries[] = {
    {"NDJSON Uniform", "", run_ndjson, ndjson_uniform_rows},
    {"NDJSON Selective", "columnar part", run_ndjson, ndjson_selective_rows},
    {"JSON array Uniform", "", run_json_array, array_uniform_rows},
    {"kind-15 unflatten", "template", run_unflatten, template_rows},
    {"kind-15 unflatten", "bitmap", run_unflatten, bitmap_rows},
    {"kind-15 unflatten", "one-byte bitmap", run_unflatten, short_bitmap_rows},
    {"kind-15 unflatten", "absent markers", run_unflatten_marked, marker_rows},
    {"JSON array Grouped", "one group", run_json_array, array_group_rows, kMostMembers},
};

// 65534 -> "65,534".
std::string with_commas(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

void grid_cases(std::vector<StepCase>& cases, std::size_t max_megabytes) {
  for (const std::size_t megabytes : kMegabytes) {
    if (megabytes > max_megabytes) continue;
    for (const Series& s : kSeries) {
      const std::string series = std::string(s.step) + (*s.form ? ", " : "") + s.form;
      for (const std::size_t columns : kColumns) {
        const std::size_t rows = megabytes * 1'000'000 / columns;  // a byte a cell
        if (rows > s.most_rows) continue;
        std::string name = "grid";
        if (*s.form) name += std::string(", ") + s.form;
        name += ", " + with_commas(columns) + (columns == 1 ? " column, " : " columns, ") +
                std::to_string(megabytes) + " MB";
        const Build build = s.build;
        cases.push_back({s.step, std::move(name),
                         [build, columns, rows] { return build(columns, rows); }, s.run,
                         GridPoint{series, columns, megabytes}});
      }
    }
  }
}

}  // namespace kelvane::bench::steps
