// Files, directories and paths, keel beside the C++ standard library and the plain C calls:
//  - list/*: one full listing of a directory of 100 000 empty files (fs::read_dir with the
//    entry's name and type, std::filesystem::directory_iterator, opendir/readdir);
//  - remove/*: removing a tree of 100 000 files in 100 directories (fs::remove_dir_all,
//    std::filesystem::remove_all, `rm -rf`); the tree is rebuilt, untimed, before each run;
//  - copy/*: copying a 1 GiB file (fs::copy, std::filesystem::copy_file, `cp`);
//  - path_*/*: components and parent/file_name of 10^6 paths (keel::std::path::Path, a view that
//    splits lazily, against std::filesystem::path, which splits when it is built: `std` iterates
//    paths built beforehand, `std_with_construction` builds each one from its text in the loop).
// list, remove and copy are timed by the wall clock (they wait for the disk, and rm and cp run
// in child processes). Everything lives under one fresh directory in /tmp, removed at the end.
// The machine is shared: the figures are indicative.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "keel/std/fs.hpp"

namespace {

namespace kfs = keel::std::fs;
namespace sfs = std::filesystem;
using keel::std::path::Path;

std::string g_root;

Path P(const std::string& s) {
  return Path::from_bytes(keel::core::slice::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(s.data()), s.size()));
}

void touch(const std::string& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  ::close(fd);
}

const std::string& listing_dir() {
  static std::string d = [] {
    std::string dir = g_root + "/list";
    ::mkdir(dir.c_str(), 0777);
    for (int i = 0; i < 100000; ++i) touch(dir + "/entry_" + std::to_string(i));
    return dir;
  }();
  return d;
}

void List_keel(benchmark::State& state) {
  const std::string& d = listing_dir();
  for (auto _ : state) {
    size_t n = 0, files = 0;
    auto rd = kfs::read_dir(P(d)).unwrap();
    while (auto e = rd.next()) {
      auto entry = std::move(*e).unwrap();
      n += entry.file_name_ref().len();
      files += entry.file_type().unwrap().is_file();
    }
    benchmark::DoNotOptimize(n + files);
  }
}
void List_std(benchmark::State& state) {
  const std::string& d = listing_dir();
  for (auto _ : state) {
    size_t n = 0, files = 0;
    for (const auto& entry : sfs::directory_iterator(d)) {
      n += entry.path().filename().native().size();
      files += entry.is_regular_file();
    }
    benchmark::DoNotOptimize(n + files);
  }
}
void List_readdir(benchmark::State& state) {
  const std::string& d = listing_dir();
  for (auto _ : state) {
    size_t n = 0, files = 0;
    DIR* dir = ::opendir(d.c_str());
    while (struct dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
      n += __builtin_strlen(e->d_name);
      files += e->d_type == DT_REG;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(n + files);
  }
}
BENCHMARK(List_keel)->Name("list/keel")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(List_std)->Name("list/std")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(List_readdir)->Name("list/readdir")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

std::string build_tree() {
  static int k = 0;
  std::string root = g_root + "/tree" + std::to_string(k++);
  ::mkdir(root.c_str(), 0777);
  for (int d = 0; d < 100; ++d) {
    std::string sub = root + "/d" + std::to_string(d);
    ::mkdir(sub.c_str(), 0777);
    for (int f = 0; f < 1000; ++f) touch(sub + "/f" + std::to_string(f));
  }
  return root;
}

template <class Remove>
void remove_bench(benchmark::State& state, Remove remove) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string root = build_tree();
    state.ResumeTiming();
    remove(root);
  }
}
void Remove_keel(benchmark::State& state) {
  remove_bench(state, [](const std::string& r) {
    if (kfs::remove_dir_all(P(r)).is_err()) std::abort();
  });
}
void Remove_std(benchmark::State& state) {
  remove_bench(state, [](const std::string& r) { sfs::remove_all(r); });
}
void Remove_rm(benchmark::State& state) {
  remove_bench(state, [](const std::string& r) {
    if (std::system(("rm -rf '" + r + "'").c_str()) != 0) std::abort();
  });
}
BENCHMARK(Remove_keel)->Name("remove/keel")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(Remove_std)->Name("remove/std")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(Remove_rm)->Name("remove/rm")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

const std::string& big_file() {
  static std::string p = [] {
    std::string path = g_root + "/big";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> chunk(1 << 20);
    std::mt19937 rng(1);
    for (auto& c : chunk) c = static_cast<char>(rng());
    for (int i = 0; i < 1024; ++i)
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    ::fsync(fd);  // no writeback of the source during the timed copies
    ::close(fd);
    return path;
  }();
  return p;
}
void Copy_keel(benchmark::State& state) {
  const std::string& src = big_file();
  std::string dst = g_root + "/copy_keel";
  for (auto _ : state) {
    if (kfs::copy(P(src), P(dst)).is_err()) std::abort();
    state.PauseTiming();
    ::sync();  // each copy starts with a clean page cache
    state.ResumeTiming();
  }
  ::unlink(dst.c_str());
}
void Copy_std(benchmark::State& state) {
  const std::string& src = big_file();
  std::string dst = g_root + "/copy_std";
  for (auto _ : state) {
    sfs::copy_file(src, dst, sfs::copy_options::overwrite_existing);
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
  }
  ::unlink(dst.c_str());
}
void Copy_cp(benchmark::State& state) {
  const std::string& src = big_file();
  std::string dst = g_root + "/copy_cp";
  for (auto _ : state) {
    if (std::system(("cp '" + src + "' '" + dst + "'").c_str()) != 0) std::abort();
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
  }
  ::unlink(dst.c_str());
}
BENCHMARK(Copy_keel)->Name("copy/keel")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Copy_std)->Name("copy/std")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Copy_cp)->Name("copy/cp")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 10^6 paths of 1 to 8 components, some absolute, some with "." and doubled separators.
const std::vector<std::string>& paths() {
  static std::vector<std::string> v = [] {
    std::vector<std::string> out;
    std::mt19937 rng(2);
    const char* words[] = {"usr", "lib", "src", "keel", "a", "include", "x86_64-linux-gnu", ".", "file.tar.gz", "..", "readme"};
    for (int i = 0; i < 1000000; ++i) {
      std::string p = rng() % 2 ? "/" : "";
      int n = 1 + rng() % 8;
      for (int k = 0; k < n; ++k) {
        p += words[rng() % 11];
        if (k + 1 < n) p += rng() % 10 ? "/" : "//";
      }
      out.push_back(std::move(p));
    }
    return out;
  }();
  return v;
}
const std::vector<sfs::path>& std_paths() {
  static std::vector<sfs::path> v(paths().begin(), paths().end());
  return v;
}

void Components_keel(benchmark::State& state) {
  const auto& ps = paths();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& s : ps)
      for (auto c = P(s).components(); auto x = c.next();) n += x->as_os_str().len();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * ps.size());
}
void Components_std(benchmark::State& state) {
  const auto& ps = std_paths();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& p : ps)
      for (const auto& c : p) n += c.native().size();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * ps.size());
}
// std::filesystem::path splits its text when it is built: this counts that split too.
void Components_std_parse(benchmark::State& state) {
  const auto& ps = paths();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& s : ps) {
      sfs::path p(s);
      for (const auto& c : p) n += c.native().size();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * ps.size());
}
void ParentName_keel(benchmark::State& state) {
  const auto& ps = paths();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& s : ps) {
      Path p = P(s);
      auto parent = p.parent();
      auto name = p.file_name();
      n += (parent.is_some() ? parent->len() : 0) + (name.is_some() ? name->len() : 0);
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * ps.size());
}
void ParentName_std(benchmark::State& state) {
  const auto& ps = std_paths();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& p : ps) n += p.parent_path().native().size() + p.filename().native().size();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * ps.size());
}
BENCHMARK(Components_keel)->Name("path_components/keel")->Unit(benchmark::kMillisecond);
BENCHMARK(Components_std)->Name("path_components/std")->Unit(benchmark::kMillisecond);
BENCHMARK(Components_std_parse)->Name("path_components/std_with_construction")->Unit(benchmark::kMillisecond);
BENCHMARK(ParentName_keel)->Name("path_parent_file_name/keel")->Unit(benchmark::kMillisecond);
BENCHMARK(ParentName_std)->Name("path_parent_file_name/std")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/keel_fs_bench_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  g_root = tmpl;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sfs::remove_all(g_root);
  return 0;
}
