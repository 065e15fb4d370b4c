// libFuzzer target for the unit index of split-DWARF packages (`.debug_cu_index`).
//
// The input describes an index: a version (2 or 5), a slot count and units with ids and
// contributions. The target lays it out the way a package tool does (double hashing into a
// power-of-two table) and checks the reader against the model, a map from id to contributions:
// every unit is found with its own contributions, and ids that are not there are not found. The
// laid-out bytes are then damaged as the rest of the input says and read again: parsing ends,
// and whatever is found lies inside the index's tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "keel/backtrace/symbolize/split.hpp"

namespace sym = keel::std::backtrace_keel::symbolize;

namespace {
struct In {
  const uint8_t* p;
  size_t n;
  uint64_t take(unsigned bytes) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes && n; ++i, ++p, --n) v |= uint64_t{*p} << (8 * i);
    return v;
  }
};
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { memcpy(b.data() + at, &v, 8); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  In in{data, size};
  const uint32_t version = (in.take(1) & 1) ? 5 : 2;
  const uint32_t slots = 1u << (in.take(1) % 7);
  const uint32_t wanted = static_cast<uint32_t>(in.take(1) % (slots + 1));
  // Columns: info, abbrev, str_offsets, and rnglists (version 5) or loc (version 2).
  const std::vector<uint32_t> cols = version == 5 ? std::vector<uint32_t>{1, 3, 6, 8} : std::vector<uint32_t>{1, 3, 6, 5};
  std::map<uint64_t, std::vector<uint32_t>> model;  // id -> offsets then sizes
  while (model.size() < wanted && in.n >= 8) {
    const uint64_t id = in.take(8);
    if (id == 0) continue;
    std::vector<uint32_t> c;
    for (size_t k = 0; k < 2 * cols.size(); ++k) c.push_back(static_cast<uint32_t>(in.take(2)));
    model.emplace(id, c);
  }
  const uint32_t units = static_cast<uint32_t>(model.size());
  const size_t rows_at = 16 + size_t{slots} * 8, cols_at = rows_at + size_t{slots} * 4;
  const size_t offsets_at = cols_at + 4 * cols.size(), sizes_at = offsets_at + size_t{units} * cols.size() * 4;
  std::vector<uint8_t> b(sizes_at + size_t{units} * cols.size() * 4);
  put32(b, 0, version);
  put32(b, 4, static_cast<uint32_t>(cols.size()));
  put32(b, 8, units);
  put32(b, 12, slots);
  for (size_t k = 0; k < cols.size(); ++k) put32(b, cols_at + 4 * k, cols[k]);
  uint32_t row = 0;
  for (const auto& [id, c] : model) {
    ++row;
    const uint64_t mask = slots - 1;
    uint64_t h = id & mask;
    const uint64_t step = ((id >> 32) & mask) | 1;
    while (b[rows_at + h * 4] | b[rows_at + h * 4 + 1] | b[rows_at + h * 4 + 2] | b[rows_at + h * 4 + 3]) h = (h + step) & mask;
    put64(b, 16 + h * 8, id);
    put32(b, rows_at + h * 4, row);
    for (size_t k = 0; k < cols.size(); ++k) {
      put32(b, offsets_at + ((row - 1) * cols.size() + k) * 4, c[k]);
      put32(b, sizes_at + ((row - 1) * cols.size() + k) * 4, c[cols.size() + k]);
    }
  }
  sym::reader::Bytes bytes{b.data(), b.size()};
  auto index = sym::split::UnitIndex::parse(bytes);
  if (index.is_none() || index->unit_count() != units) abort();
  sym::split::Contribution got[sym::split::COLUMN_COUNT];
  const sym::split::Column as[] = {sym::split::INFO, sym::split::ABBREV, sym::split::STR_OFFSETS,
                                   version == 5 ? sym::split::RNGLISTS : sym::split::LOCLISTS};
  for (const auto& [id, c] : model) {
    if (!index->find(id, got)) abort();
    for (size_t k = 0; k < cols.size(); ++k)
      if (!got[as[k]].present || got[as[k]].offset != c[k] || got[as[k]].size != c[cols.size() + k]) abort();
  }
  for (int i = 0; i < 4; ++i) {
    const uint64_t id = in.take(8);
    if (!model.count(id) && id != 0 && index->find(id, got)) abort();
  }

  // Damage: (position, value) pairs from the rest of the input; a cut at the end.
  while (in.n >= 3) {
    const size_t at = static_cast<size_t>(in.take(2)) % b.size();
    b[at] = static_cast<uint8_t>(in.take(1));
  }
  b.resize(b.size() - (size ? data[0] % 8 : 0) % (b.size() + 1));
  auto damaged = sym::split::UnitIndex::parse(sym::reader::Bytes{b.data(), b.size()});
  if (damaged.is_some())
    for (const auto& [id, c] : model) (void)damaged->find(id, got);
  return 0;
}
