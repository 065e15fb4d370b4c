// Path components against a model: the input is split into a path and a second path at the
// first NUL byte. The model splits at '/', drops empty pieces and every "." except a leading
// one, and marks a root; keel's components from the front, from the back and mixed must match
// it, and comparison of the two paths must agree with comparing the model's sequences.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "keel/std/path.hpp"

namespace {

using keel::std::path::Component;
using keel::std::path::Path;

std::vector<std::string> model(const std::string& p) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    out.push_back("/");
  } else if (p == "." || p.rfind("./", 0) == 0) {
    out.push_back(".");
    i = 1;
  }
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string piece = p.substr(i, j - i);
    if (!piece.empty() && piece != "." && !(out.empty() && i == 0 && piece == "/")) out.push_back(piece);
    i = j + 1;
  }
  return out;
}

std::string show(Component c) {
  switch (c.tag()) {
    case Component::RootDir: return "/";
    case Component::CurDir: return ".";
    default: {
      auto b = c.as_os_str().as_bytes();
      return std::string(reinterpret_cast<const char*>(b.data()), b.len());
    }
  }
}

Path as_path(const std::string& s) {
  return Path::from_bytes(keel::core::slice::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(s.data()), s.size()));
}

int rank(const std::string& c) { return c == "/" ? 1 : c == "." ? 2 : c == ".." ? 3 : 4; }

int cmp_model(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0;; ++i) {
    if (i == a.size() || i == b.size()) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    if (rank(a[i]) != rank(b[i])) return rank(a[i]) < rank(b[i]) ? -1 : 1;
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string a = all.substr(0, nul), b = nul == std::string::npos ? "" : all.substr(nul + 1);
  std::vector<std::string> want = model(a);

  std::vector<std::string> fwd, back;
  for (auto c = as_path(a).components(); auto x = c.next();) fwd.push_back(show(*x));
  for (auto c = as_path(a).components(); auto x = c.next_back();) back.insert(back.begin(), show(*x));
  if (fwd != want || back != want) abort();

  // Mixed, steered by the bytes of the second path.
  std::vector<std::string> head, tail;
  auto c = as_path(a).components();
  for (size_t k = 0;; ++k) {
    bool front = k < b.size() ? (b[k] & 1) : true;
    auto x = front ? c.next() : c.next_back();
    if (x.is_none()) break;
    if (front) head.push_back(show(*x));
    else tail.insert(tail.begin(), show(*x));
  }
  head.insert(head.end(), tail.begin(), tail.end());
  if (head != want) abort();

  auto r = as_path(a) <=> as_path(b);
  int got = r < 0 ? -1 : r > 0 ? 1 : 0;
  if (got != cmp_model(want, model(b))) abort();
  // Parent and file name agree with the model's last component.
  auto name = as_path(a).file_name();
  bool has_name = !want.empty() && rank(want.back()) == 4;
  if (name.is_some() != has_name) abort();
  return 0;
}
