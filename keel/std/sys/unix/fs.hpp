// The platform layer of files, directories and metadata: every body behind `keel::std::fs`.
//
// Every operation that takes a path turns it into a C string first; a path with an interior NUL
// fails with InvalidInput "data provided contains a nul byte" before any system call. Every
// failing call is `last_os_error()`; only `open`, `ftruncate`, `fchmod`, `chmod`, the full sync
// and `openat` are repeated on EINTR. Every descriptor opened here is close-on-exec.
#pragma once

#include "keel/alloc/sync.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/io/mod.hpp"
#include "keel/std/path.hpp"
#include "keel/std/sys/unix/fd.hpp"
#include "keel/std/time.hpp"

struct __dirstream;

namespace keel::std::sys::unix::fs {

namespace io = ::keel::std::io;
using ::keel::alloc::string::String;
using ::keel::alloc::vec::Vec;
using ::keel::std::ffi::OsStr;
using ::keel::std::ffi::OsString;
using ::keel::std::path::Path;
using ::keel::std::path::PathBuf;
using ::keel::std::sys::unix::fd::FileDesc;
using ::keel::std::os::fd::RawFd;
using ::keel::std::time::SystemTime;
using core::option::Option;
using core::slice::Slice;
using core::str::Str;

// Runs `f(const char*)` on a NUL-terminated copy of `bytes` (on the stack when short). An
// interior NUL is the static InvalidInput error, and `f` is not called.
KEEL_EXPORT io::Result<const char*> cstr_into(Slice<const u8> bytes, char* small, usize small_len, Vec<u8>& big);
template <class F>
auto run_path_with_cstr(Slice<const u8> bytes, F&& f) -> decltype(f(static_cast<const char*>(nullptr))) {
  char small[384];
  Vec<u8> big;
  auto p = cstr_into(bytes, small, sizeof small, big);
  if (p.is_err()) return core::result::Err(::std::move(p).unwrap_err());
  return f(*p);
}

// ---------------------------------------------------------------------------------------------
// Metadata

// The format bits of a mode.
inline constexpr u32 S_IFMT_ = 0xF000, S_IFDIR_ = 0x4000, S_IFREG_ = 0x8000, S_IFLNK_ = 0xA000, S_IFBLK_ = 0x6000,
                     S_IFCHR_ = 0x2000, S_IFIFO_ = 0x1000, S_IFSOCK_ = 0xC000;

class FileType {
 public:
  explicit constexpr FileType(u32 mode) noexcept : mode(mode) {}
  bool is(u32 fmt) const noexcept { return (mode & S_IFMT_) == fmt; }
  bool is_dir() const noexcept { return is(S_IFDIR_); }
  bool is_file() const noexcept { return is(S_IFREG_); }
  bool is_symlink() const noexcept { return is(S_IFLNK_); }
  bool is_block_device() const noexcept { return is(S_IFBLK_); }
  bool is_char_device() const noexcept { return is(S_IFCHR_); }
  bool is_fifo() const noexcept { return is(S_IFIFO_); }
  bool is_socket() const noexcept { return is(S_IFSOCK_); }
  friend bool operator==(FileType a, FileType b) noexcept { return (a.mode & S_IFMT_) == (b.mode & S_IFMT_); }
  u32 mode;
};

class FilePermissions {
 public:
  explicit constexpr FilePermissions(u32 mode) noexcept : mode_(mode & 0xFFFF) {}
  // None of the three write bits is set.
  bool readonly() const noexcept { return (mode_ & 0222) == 0; }
  // true clears all three write bits; false sets all three, whatever they were.
  void set_readonly(bool ro) noexcept {
    if (ro) mode_ &= ~0222u;
    else mode_ |= 0222u;
  }
  u32 mode() const noexcept { return mode_; }
  void set_mode(u32 m) noexcept { mode_ = m & 0xFFFF; }
  friend bool operator==(FilePermissions a, FilePermissions b) noexcept { return a.mode_ == b.mode_; }

 private:
  u32 mode_;
};

// The times to set: UTIME_OMIT (-2) in a nanosecond field leaves that time unchanged.
struct Timespec {
  i64 tv_sec;
  i64 tv_nsec;
};
inline constexpr i64 UTIME_OMIT_ = (1l << 30) - 2;  // the platform's value of UTIME_OMIT

class FileTimes {
 public:
  FileTimes() noexcept : accessed{0, UTIME_OMIT_}, modified{0, UTIME_OMIT_} {}
  void set_accessed(SystemTime t) noexcept { accessed = {t.timespec().tv_sec, static_cast<i64>(t.timespec().tv_nsec)}; }
  void set_modified(SystemTime t) noexcept { modified = {t.timespec().tv_sec, static_cast<i64>(t.timespec().tv_nsec)}; }
  Timespec accessed;
  Timespec modified;
};

// The status record of a file (`struct stat` with the birth time).
struct KEEL_EXPORT FileAttr {
  u64 dev, ino;
  u32 mode;
  u64 nlink;
  u32 uid, gid;
  u64 rdev;
  i64 size, blocks, blksize;
  i64 atime, atime_nsec, mtime, mtime_nsec, ctime, ctime_nsec, birthtime, birthtime_nsec;
  bool has_birthtime;

  u64 len() const noexcept { return static_cast<u64>(size); }
  FileType file_type() const noexcept { return FileType(mode); }
  FilePermissions perm() const noexcept { return FilePermissions(mode); }
  io::Result<SystemTime> modified() const noexcept;
  io::Result<SystemTime> accessed() const noexcept;
  // The birth time; `Unsupported` where the file system keeps none.
  io::Result<SystemTime> created() const noexcept;
};

KEEL_EXPORT io::Result<FileAttr> stat(Path p);
KEEL_EXPORT io::Result<FileAttr> lstat(Path p);
KEEL_EXPORT io::Result<FileAttr> fstat(int fd);

// ---------------------------------------------------------------------------------------------
// Opening files

class KEEL_EXPORT OpenOptions {
 public:
  OpenOptions() noexcept = default;
  OpenOptions& read(bool v) noexcept { read_ = v; return *this; }
  OpenOptions& write(bool v) noexcept { write_ = v; return *this; }
  OpenOptions& append(bool v) noexcept { append_ = v; return *this; }
  OpenOptions& truncate(bool v) noexcept { truncate_ = v; return *this; }
  OpenOptions& create(bool v) noexcept { create_ = v; return *this; }
  OpenOptions& create_new(bool v) noexcept { create_new_ = v; return *this; }
  // Extra open flags; the access-mode bits are ignored.
  OpenOptions& custom_flags(i32 flags) noexcept { custom_flags_ = flags; return *this; }
  // The permission bits of a newly created file: the low 16 bits of `mode`.
  OpenOptions& mode(u32 m) noexcept { mode_ = static_cast<u16>(m); return *this; }

  // O_RDONLY / O_WRONLY / O_RDWR with O_APPEND, or EINVAL when nothing is asked for.
  io::Result<i32> get_access_mode() const noexcept;
  // O_CREAT / O_EXCL / O_TRUNC, or EINVAL for combinations that cannot be expressed.
  io::Result<i32> get_creation_mode() const noexcept;
  // Every flag of the open call, O_CLOEXEC included.
  io::Result<i32> flags() const noexcept;

  bool read_ = false, write_ = false, append_ = false, truncate_ = false, create_ = false, create_new_ = false;
  i32 custom_flags_ = 0;
  u16 mode_ = 0666;
};

class KEEL_EXPORT File final : public io::Read, public io::Write, public io::Seek {
 public:
  explicit File(FileDesc fd) noexcept : fd_(::std::move(fd)) {}
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  static io::Result<File> open(Path path, const OpenOptions& opts);
  // `open` of a C string: the flags, then open(path, flags, mode) repeated on EINTR.
  static io::Result<File> open_c(const char* path, const OpenOptions& opts);

  io::Result<usize> read(Slice<u8> buf) override { return fd_.read(buf); }
  io::Result<usize> read(Slice<u8> buf) const { return fd_.read(buf); }
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return fd_.read_vectored(bufs); }
  bool is_read_vectored() const noexcept override { return true; }
  io::Result<void> read_buf(io::BorrowedCursor cursor) override { return fd_.read_buf(cursor); }
  // Reserves what is left of the file (size minus position) first.
  io::Result<usize> read_to_end(Vec<u8>& buf) override;
  io::Result<usize> read_to_string(String& buf) override;
  io::Result<usize> read_at(Slice<u8> buf, u64 offset) const { return fd_.read_at(buf, offset); }
  io::Result<usize> write(Slice<const u8> buf) override { return fd_.write(buf); }
  io::Result<usize> write(Slice<const u8> buf) const { return fd_.write(buf); }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return fd_.write_vectored(bufs); }
  bool is_write_vectored() const noexcept override { return true; }
  io::Result<usize> write_at(Slice<const u8> buf, u64 offset) const { return fd_.write_at(buf, offset); }
  io::Result<void> flush() override { return core::result::Ok(); }
  io::Result<u64> seek(io::SeekFrom pos) override;

  io::Result<FileAttr> file_attr() const { return fstat(fd_.as_raw_fd()); }
  io::Result<void> fsync() const;
  io::Result<void> datasync() const;
  io::Result<void> truncate(u64 size) const;
  io::Result<void> set_permissions(FilePermissions perm) const;
  io::Result<void> set_times(FileTimes times) const;
  io::Result<File> duplicate() const;
  // What is left to read: size minus position, 0 when either is unknown or past the end.
  usize buffer_capacity_required() const noexcept;

  const FileDesc& as_inner() const noexcept { return fd_; }
  FileDesc into_inner() && noexcept { return ::std::move(fd_); }
  RawFd as_raw_fd() const noexcept { return fd_.as_raw_fd(); }
  RawFd into_raw_fd() && noexcept { return ::std::move(fd_).into_raw_fd(); }
  ::keel::std::os::fd::BorrowedFd as_fd() const { return fd_.as_fd(); }

 private:
  FileDesc fd_;
};

// ---------------------------------------------------------------------------------------------
// Directories

// Owns a directory stream. Destroying it closes the stream; a failure other than EINTR panics
// with "unexpected error during closedir: {:?}".
class KEEL_EXPORT Dir {
 public:
  explicit Dir(::__dirstream* d) noexcept : dir_(d) {}
  Dir(Dir&& o) noexcept : dir_(o.dir_) { o.dir_ = nullptr; }
  Dir(const Dir&) = delete;
  ~Dir() noexcept(false);
  ::__dirstream* get() const noexcept { return dir_; }

 private:
  ::__dirstream* dir_;
};

struct InnerReadDir {
  Dir dirp;
  PathBuf root;
};

class DirEntry;

// The entries of one directory ("." and ".." never), in the directory's own order.
class KEEL_EXPORT ReadDir {
 public:
  explicit ReadDir(::keel::alloc::sync::Arc<InnerReadDir> inner) noexcept : inner_(::std::move(inner)) {}
  Option<io::Result<DirEntry>> next();
  const PathBuf& root() const noexcept { return inner_->root; }

 private:
  ::keel::alloc::sync::Arc<InnerReadDir> inner_;
  bool end_of_stream_ = false;
};

class KEEL_EXPORT DirEntry {
 public:
  DirEntry(::keel::alloc::sync::Arc<InnerReadDir> dir, u64 ino, u8 type, const char* name, usize len) noexcept;
  PathBuf path() const { return dir_->root.join(Path(file_name_ref())); }
  OsString file_name() const { return file_name_ref().to_owned(); }
  OsStr file_name_ref() const noexcept { return OsStr::from_bytes(Slice<const u8>(name_, namlen_)); }
  u64 ino() const noexcept { return ino_; }
  u8 d_type() const noexcept { return type_; }
  // lstat of the full path: a link is described, not followed.
  io::Result<FileAttr> metadata() const;
  // From the entry's type when the directory reports one; otherwise lstat of the full path.
  io::Result<FileType> file_type() const;

 private:
  ::keel::alloc::sync::Arc<InnerReadDir> dir_;
  u64 ino_;
  u16 namlen_;
  u8 type_;
  u8 name_[256];
};

KEEL_EXPORT io::Result<ReadDir> readdir(Path path);

class KEEL_EXPORT DirBuilder {
 public:
  DirBuilder() noexcept = default;
  // mkdir(path, mode), no retry.
  io::Result<void> mkdir(Path path) const;
  void set_mode(u32 mode) noexcept { mode_ = static_cast<u16>(mode); }
  u16 mode() const noexcept { return mode_; }
  // Parent first, tolerating directories that exist or appear meanwhile.
  io::Result<void> create_dir_all(Path path) const;

 private:
  u16 mode_ = 0777;
};

KEEL_EXPORT io::Result<void> unlink(Path p);
KEEL_EXPORT io::Result<void> rmdir(Path p);
KEEL_EXPORT io::Result<void> rename(Path from, Path to);
KEEL_EXPORT io::Result<void> link(Path source, Path dest);
KEEL_EXPORT io::Result<void> symlink(Path target, Path link);
KEEL_EXPORT io::Result<PathBuf> readlink(Path p);
KEEL_EXPORT io::Result<PathBuf> canonicalize(Path p);
KEEL_EXPORT io::Result<void> set_perm(Path p, FilePermissions perm);
KEEL_EXPORT io::Result<void> chown(Path p, u32 uid, u32 gid);
KEEL_EXPORT io::Result<void> lchown(Path p, u32 uid, u32 gid);
KEEL_EXPORT io::Result<void> fchown(int fd, u32 uid, u32 gid);
KEEL_EXPORT io::Result<void> chroot(Path p);
// The number of bytes copied.
KEEL_EXPORT io::Result<u64> copy(Path from, Path to);
// stat: NotFound is false, any other error is returned.
KEEL_EXPORT io::Result<bool> try_exists(Path p);

namespace remove_dir_impl {
// Relative to open directory descriptors with O_NOFOLLOW: a link inside the tree is removed,
// never followed, even when the tree changes meanwhile.
KEEL_EXPORT io::Result<void> remove_dir_all(Path p);
// The path-based form, used when the descriptor calls are missing.
KEEL_EXPORT io::Result<void> remove_dir_all_by_path(Path p);
}  // namespace remove_dir_impl

}  // namespace keel::std::sys::unix::fs

namespace keel::core::fmt {
template <> struct Debug<::keel::std::sys::unix::fs::FileType> {
  static Result fmt(const ::keel::std::sys::unix::fs::FileType& t, Formatter& f) {
    return f.debug_struct(Str("FileType")).field(Str("mode"), t.mode).finish();
  }
};
template <> struct Debug<::keel::std::sys::unix::fs::FilePermissions> {
  static Result fmt(const ::keel::std::sys::unix::fs::FilePermissions& p, Formatter& f) {
    u32 m = p.mode();
    return f.debug_struct(Str("FilePermissions")).field(Str("mode"), m).finish();
  }
};
template <> struct Debug<::keel::std::sys::unix::fs::Timespec> {
  static Result fmt(const ::keel::std::sys::unix::fs::Timespec& t, Formatter& f) {
    return f.debug_struct(Str("timespec")).field(Str("tv_sec"), t.tv_sec).field(Str("tv_nsec"), t.tv_nsec).finish();
  }
};
template <> struct Debug<::keel::std::sys::unix::fs::FileTimes> {
  static Result fmt(const ::keel::std::sys::unix::fs::FileTimes& t, Formatter& f) {
    return f.debug_struct(Str("FileTimes")).field(Str("accessed"), t.accessed).field(Str("modified"), t.modified).finish();
  }
};
template <> struct Debug<::keel::std::sys::unix::fs::OpenOptions> {
  KEEL_EXPORT static Result fmt(const ::keel::std::sys::unix::fs::OpenOptions& o, Formatter& f);
};
template <> struct Debug<::keel::std::sys::unix::fs::File> {
  KEEL_EXPORT static Result fmt(const ::keel::std::sys::unix::fs::File& file, Formatter& f);
};
template <> struct Debug<::keel::std::sys::unix::fs::ReadDir> {
  static Result fmt(const ::keel::std::sys::unix::fs::ReadDir& r, Formatter& f) {
    return Debug<::keel::std::path::PathBuf>::fmt(r.root(), f);
  }
};
template <> struct Debug<::keel::std::sys::unix::fs::DirBuilder> {
  static Result fmt(const ::keel::std::sys::unix::fs::DirBuilder& b, Formatter& f) {
    u16 m = b.mode();
    return f.debug_struct(Str("DirBuilder")).field(Str("mode"), m).finish();
  }
};
}  // namespace keel::core::fmt
