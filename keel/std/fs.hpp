// Files, directories and metadata.
//
//   auto f = fs::File::create("out.txt").unwrap();           // write, create, truncate
//   f.write_all(Str("hello").as_bytes()).unwrap();
//   auto text = fs::read_to_string("out.txt").unwrap();      // String
//   auto f2 = fs::OpenOptions::new_().append(true).open("out.txt");
//   for (auto entry : fs::read_dir(".").unwrap())            // io::Result<DirEntry> each
//     use(entry.unwrap().path());
//   fs::create_dir_all("a/b/c").unwrap();
//   fs::remove_dir_all("a").unwrap();                        // never follows a link
//
// Every function taking a path accepts anything a `Path` converts from (text, OS strings,
// paths). A path with an interior NUL fails with InvalidInput "data provided contains a nul
// byte" before any system call; every other failure is the OS error of the failing call. Every
// descriptor opened here is close-on-exec.
#pragma once

#include "keel/std/sys/unix/fs.hpp"

namespace keel::std::fs {

namespace io = ::keel::std::io;
namespace sysfs = ::keel::std::sys::unix::fs;
using ::keel::alloc::string::String;
using ::keel::alloc::vec::Vec;
using ::keel::std::ffi::OsStr;
using ::keel::std::ffi::OsString;
using ::keel::std::path::Path;
using ::keel::std::path::PathBuf;
using ::keel::std::time::SystemTime;
using core::option::Option;
using core::slice::Slice;

// Devices, pipes and sockets are neither directory nor regular file, so a false is_dir() does not
// imply is_file(). A symbolic link shows up here when the type came from the link itself, as with
// symlink_metadata; fs::metadata describes the target instead.
class FileType {
 public:
  explicit FileType(sysfs::FileType t) noexcept : inner_(t) {}
  bool is_dir() const noexcept { return inner_.is_dir(); }
  bool is_file() const noexcept { return inner_.is_file(); }
  bool is_symlink() const noexcept { return inner_.is_symlink(); }
  bool is_block_device() const noexcept { return inner_.is_block_device(); }
  bool is_char_device() const noexcept { return inner_.is_char_device(); }
  bool is_fifo() const noexcept { return inner_.is_fifo(); }
  bool is_socket() const noexcept { return inner_.is_socket(); }
  const sysfs::FileType& as_inner() const noexcept { return inner_; }
  friend bool operator==(FileType a, FileType b) noexcept { return a.inner_ == b.inner_; }

 private:
  sysfs::FileType inner_;
};

// A value held in memory. Changing it has no effect on a file until it is passed to
// set_permissions.
class Permissions {
 public:
  explicit Permissions(sysfs::FilePermissions p) noexcept : inner_(p) {}
  static Permissions from_mode(u32 mode) noexcept { return Permissions(sysfs::FilePermissions(mode)); }
  bool readonly() const noexcept { return inner_.readonly(); }
  void set_readonly(bool ro) noexcept { inner_.set_readonly(ro); }
  u32 mode() const noexcept { return inner_.mode(); }
  void set_mode(u32 m) noexcept { inner_.set_mode(m); }
  const sysfs::FilePermissions& as_inner() const noexcept { return inner_; }
  friend bool operator==(Permissions a, Permissions b) noexcept { return a.inner_ == b.inner_; }

 private:
  sysfs::FilePermissions inner_;
};

// The times `File::set_times` sets; a fresh one changes nothing.
class FileTimes {
 public:
  FileTimes() noexcept = default;
  static FileTimes new_() noexcept { return FileTimes(); }
  // Returns the object itself so calls can be chained. Setting one time leaves the other as it
  // was.
  FileTimes& set_accessed(SystemTime t) noexcept {
    inner_.set_accessed(t);
    return *this;
  }
  FileTimes& set_modified(SystemTime t) noexcept {
    inner_.set_modified(t);
    return *this;
  }
  const sysfs::FileTimes& as_inner() const noexcept { return inner_; }

 private:
  sysfs::FileTimes inner_;
};

// A snapshot of one stat result: the accessors read the stored copy, so later changes to the file
// don't show until the metadata is fetched again.
class KEEL_EXPORT Metadata {
 public:
  explicit Metadata(sysfs::FileAttr a) noexcept : inner_(a) {}
  FileType file_type() const noexcept { return FileType(inner_.file_type()); }
  bool is_dir() const noexcept { return inner_.file_type().is_dir(); }
  bool is_file() const noexcept { return inner_.file_type().is_file(); }
  bool is_symlink() const noexcept { return inner_.file_type().is_symlink(); }
  u64 len() const noexcept { return inner_.len(); }
  Permissions permissions() const noexcept { return Permissions(inner_.perm()); }
  io::Result<SystemTime> modified() const noexcept { return inner_.modified(); }
  io::Result<SystemTime> accessed() const noexcept { return inner_.accessed(); }
  // The birth time (Unsupported where the file system keeps none).
  io::Result<SystemTime> created() const noexcept { return inner_.created(); }
  // The raw fields.
  u64 dev() const noexcept { return inner_.dev; }
  // Identifies a file only together with dev(), since inode numbers repeat across file systems.
  u64 ino() const noexcept { return inner_.ino; }
  u32 mode() const noexcept { return inner_.mode; }
  u64 nlink() const noexcept { return inner_.nlink; }
  u32 uid() const noexcept { return inner_.uid; }
  u32 gid() const noexcept { return inner_.gid; }
  u64 rdev() const noexcept { return inner_.rdev; }
  // The same value as len().
  u64 size() const noexcept { return inner_.len(); }
  // Whole seconds since 1970, negative for earlier times, with the fraction in the matching _nsec
  // accessor: 1.5 seconds after the epoch is 1 and 500000000.
  i64 atime() const noexcept { return inner_.atime; }
  i64 atime_nsec() const noexcept { return inner_.atime_nsec; }
  i64 mtime() const noexcept { return inner_.mtime; }
  i64 mtime_nsec() const noexcept { return inner_.mtime_nsec; }
  // The last change to the inode, such as its mode, owner or link count. It is not the creation
  // time, which is created().
  i64 ctime() const noexcept { return inner_.ctime; }
  i64 ctime_nsec() const noexcept { return inner_.ctime_nsec; }
  u64 blksize() const noexcept { return static_cast<u64>(inner_.blksize); }
  // Linux counts these in units of 512 bytes whatever blksize() says, so 8 blocks are 4096 bytes.
  // A sparse file can occupy less than size() suggests.
  u64 blocks() const noexcept { return static_cast<u64>(inner_.blocks); }
  // A plain number with no room for an error; created() is the form that can report a missing
  // birth time.
  i64 st_birthtime() const noexcept { return inner_.birthtime; }
  i64 st_birthtime_nsec() const noexcept { return inner_.birthtime_nsec; }
  const sysfs::FileAttr& as_inner() const noexcept { return inner_; }

 private:
  sysfs::FileAttr inner_;
};

// Declared early because File::options() names it as its return type, while OpenOptions itself
// needs File.
class OpenOptions;

// Owns one open file through inner_. Declaring the moves removes the implicit copies, so a second
// handle has to be asked for with try_clone(), which can fail.
class KEEL_EXPORT File final : public io::Read, public io::Write, public io::Seek {
 public:
  explicit File(sysfs::File f) noexcept : inner_(::std::move(f)) {}
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  // Read only.
  static io::Result<File> open(Path path);
  // Write, create, truncate.
  static io::Result<File> create(Path path);
  // Read and write, failing with AlreadyExists if the file exists.
  static io::Result<File> create_new(Path path);
  static inline OpenOptions options() noexcept;

  io::Result<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
  // The const form lets a shared handle be read. The position lives in the kernel and not in this
  // object, so reads through one handle still advance it for other users of that handle.
  io::Result<usize> read(Slice<u8> buf) const { return inner_.read(buf); }
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return inner_.read_vectored(bufs); }
  // Tells generic readers that passing several buffers in one call is worthwhile.
  bool is_read_vectored() const noexcept override { return true; }
  io::Result<void> read_buf(io::BorrowedCursor c) override { return inner_.read_buf(c); }
  io::Result<usize> read_to_end(Vec<u8>& buf) override { return inner_.read_to_end(buf); }
  io::Result<usize> read_to_string(String& buf) override { return inner_.read_to_string(buf); }
  io::Result<usize> read_at(Slice<u8> buf, u64 offset) const { return inner_.read_at(buf, offset); }
  // May accept fewer bytes than offered and returns the number taken; write_all is the call that
  // continues until everything is written.
  io::Result<usize> write(Slice<const u8> buf) override { return inner_.write(buf); }
  io::Result<usize> write(Slice<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return inner_.write_vectored(bufs); }
  bool is_write_vectored() const noexcept override { return true; }
  // The position comes from the caller, so nothing has to be seeked first.
  io::Result<usize> write_at(Slice<const u8> buf, u64 offset) const { return inner_.write_at(buf, offset); }
  // There is no buffer in this class to empty. Success says nothing about the data having reached
  // the device; that takes sync_all() or sync_data().
  io::Result<void> flush() override { return core::result::Ok(); }
  // The position belongs to the open file, so moving it also moves it for handles made with
  // try_clone().
  io::Result<u64> seek(io::SeekFrom pos) override { return inner_.seek(pos); }

  // Data and metadata reach the device (EINTR retried).
  io::Result<void> sync_all() const { return inner_.fsync(); }
  // May leave out metadata that isn't needed to read the data back, such as the modification time,
  // which can make it cheaper than sync_all().
  io::Result<void> sync_data() const { return inner_.datasync(); }
  // Truncates or extends (with zeros); a size above 2^63 - 1 is InvalidInput.
  io::Result<void> set_len(u64 size) const { return inner_.truncate(size); }
  // Describes the open file itself, even if its path has since been renamed or replaced.
  io::Result<Metadata> metadata() const;
  io::Result<void> set_permissions(Permissions perm) const { return inner_.set_permissions(perm.as_inner()); }
  io::Result<void> set_times(FileTimes times) const { return inner_.set_times(times.as_inner()); }
  // Starts from fresh times, so the access time is left alone.
  io::Result<void> set_modified(SystemTime t) const { return set_times(FileTimes().set_modified(t)); }
  // A second handle on the same open file (close-on-exec, numbered 3 or more).
  io::Result<File> try_clone() const;

  const sysfs::File& as_inner() const noexcept { return inner_; }
  // Callable only on an rvalue, as in std::move(f).into_inner(). The handle passes to the result
  // and this object must not be used as an open file afterwards.
  sysfs::File into_inner() && noexcept { return ::std::move(inner_); }
  ::keel::std::os::fd::RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  ::keel::std::os::fd::RawFd into_raw_fd() && noexcept { return ::std::move(inner_).into_raw_fd(); }
  // The new File takes over fd, so the caller must own it and must not close it or wrap it a
  // second time.
  static File from_raw_fd(::keel::std::os::fd::RawFd fd) {
    return File(sysfs::File(::keel::std::sys::unix::fd::FileDesc::from_raw_fd(fd)));
  }
  ::keel::std::os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }

 private:
  sysfs::File inner_;
};

// A set of choices that open() reads without changing, so one object can open several files. The
// setters return a reference to the object: chaining on a temporary is fine within one expression,
// but keeping that reference is not.
class KEEL_EXPORT OpenOptions {
 public:
  OpenOptions() noexcept = default;
  static OpenOptions new_() noexcept { return OpenOptions(); }
  OpenOptions& read(bool v) noexcept { inner_.read(v); return *this; }
  OpenOptions& write(bool v) noexcept { inner_.write(v); return *this; }
  OpenOptions& append(bool v) noexcept { inner_.append(v); return *this; }
  OpenOptions& truncate(bool v) noexcept { inner_.truncate(v); return *this; }
  OpenOptions& create(bool v) noexcept { inner_.create(v); return *this; }
  // Fails on an existing path instead of opening it, so success means this call made the file.
  OpenOptions& create_new(bool v) noexcept { inner_.create_new(v); return *this; }
  OpenOptions& custom_flags(i32 flags) noexcept { inner_.custom_flags(flags); return *this; }
  // Matters only when the open creates a file, and the process umask is taken away from it: 0666
  // with umask 022 gives 0644.
  OpenOptions& mode(u32 m) noexcept { inner_.mode(m); return *this; }
  io::Result<File> open(Path path) const { return _open(path); }
  io::Result<File> _open(Path path) const;
  const sysfs::OpenOptions& as_inner() const noexcept { return inner_; }

 private:
  sysfs::OpenOptions inner_;
};

// Defined down here because returning by value needs the complete OpenOptions.
inline OpenOptions File::options() noexcept { return OpenOptions(); }

class KEEL_EXPORT DirEntry {
 public:
  explicit DirEntry(sysfs::DirEntry e) noexcept : inner_(::std::move(e)) {}
  // The directory's path joined with the entry's name.
  PathBuf path() const { return inner_.path(); }
  OsString file_name() const { return inner_.file_name(); }
  // A view into this entry, valid while the entry lives. file_name() gives an owned copy to keep.
  OsStr file_name_ref() const noexcept { return inner_.file_name_ref(); }
  u64 ino() const noexcept { return inner_.ino(); }
  // lstat of the entry: a link is described, not followed.
  io::Result<Metadata> metadata() const;
  // Without a system call when the directory reports the type.
  io::Result<FileType> file_type() const;
  const sysfs::DirEntry& as_inner() const noexcept { return inner_; }

 private:
  sysfs::DirEntry inner_;
};

// A one-way stream over a directory: next() and range-for draw from the same position, so entries
// already taken don't come again.
class KEEL_EXPORT ReadDir {
 public:
  explicit ReadDir(sysfs::ReadDir r) noexcept : inner_(::std::move(r)) {}
  Option<io::Result<DirEntry>> next();
  const sysfs::ReadDir& as_inner() const noexcept { return inner_; }

  // Range-for: each item is an io::Result<DirEntry>.
  struct Sentinel {};
  // Holds one entry fetched ahead, which is how the loop can tell that it is done before running
  // the body.
  class Cursor {
   public:
    // The first entry is read here, so merely calling begin() already consumes it.
    explicit Cursor(ReadDir* r) : r_(r), cur_(r->next()) {}
    // Moves the entry out, so dereference once per step. The option itself stays filled, which
    // keeps the end test correct afterwards.
    io::Result<DirEntry> operator*() { return ::std::move(*cur_); }
    Cursor& operator++() {
      cur_ = r_->next();
      return *this;
    }
    // An error item is not the end; the loop hands it to the body and goes on to the next one.
    friend bool operator==(const Cursor& c, Sentinel) noexcept { return c.cur_.is_none(); }

   private:
    // Not owned: the ReadDir must outlive the cursor and must not be moved while it is in use.
    ReadDir* r_;
    Option<io::Result<DirEntry>> cur_;
  };
  Cursor begin() { return Cursor(this); }
  Sentinel end() noexcept { return {}; }

 private:
  sysfs::ReadDir inner_;
};

class KEEL_EXPORT DirBuilder {
 public:
  DirBuilder() noexcept = default;
  static DirBuilder new_() noexcept { return DirBuilder(); }
  DirBuilder& recursive(bool r) noexcept {
    recursive_ = r;
    return *this;
  }
  // Applies to directories made by create(), after the process umask is taken away: 0777 with
  // umask 022 gives 0755.
  DirBuilder& mode(u32 m) noexcept {
    inner_.set_mode(m);
    return *this;
  }
  io::Result<void> create(Path path) const { return _create(path); }
  io::Result<void> _create(Path path) const;
  const sysfs::DirBuilder& as_inner() const noexcept { return inner_; }
  bool is_recursive() const noexcept { return recursive_; }

 private:
  sysfs::DirBuilder inner_;
  // By default one level is made, so an existing directory or a missing parent is reported as an
  // error.
  bool recursive_ = false;
};

// Whole files.
KEEL_EXPORT io::Result<Vec<u8>> read(Path path);
KEEL_EXPORT io::Result<String> read_to_string(Path path);
// Creates the file if needed and replaces its whole contents. It is not atomic: a reader may see
// it empty or half written.
KEEL_EXPORT io::Result<void> write(Path path, Slice<const u8> contents);
// Writes just the bytes of the text, without a terminating NUL or a newline.
inline io::Result<void> write(Path path, core::str::Str contents) { return write(path, contents.as_bytes()); }

KEEL_EXPORT io::Result<Metadata> metadata(Path path);
// Describes a symbolic link itself, so it succeeds on a dangling link, where metadata() fails
// because it follows the link.
KEEL_EXPORT io::Result<Metadata> symlink_metadata(Path path);
// An error here means the directory could not be opened; errors while reading entries arrive later
// as items.
KEEL_EXPORT io::Result<ReadDir> read_dir(Path path);
KEEL_EXPORT io::Result<void> create_dir(Path path);
// Parents first; directories that exist already (or appear meanwhile) are fine.
KEEL_EXPORT io::Result<void> create_dir_all(Path path);
// Removes the name. The data stays while another hard link or an open handle refers to it.
KEEL_EXPORT io::Result<void> remove_file(Path path);
// The directory must be empty; remove_dir_all() is for the others.
KEEL_EXPORT io::Result<void> remove_dir(Path path);
// The directory and everything in it; a link (at the top or inside) is removed, never followed.
KEEL_EXPORT io::Result<void> remove_dir_all(Path path);
// An existing file at the destination is replaced in one step. Both paths must be on the same file
// system, or the call fails.
KEEL_EXPORT io::Result<void> rename(Path from, Path to);
// A second name for `original` (a symbolic link is linked itself, not followed).
KEEL_EXPORT io::Result<void> hard_link(Path original, Path link);
// A symbolic link at `link` holding `original` unchanged (not checked).
KEEL_EXPORT io::Result<void> soft_link(Path original, Path link);
inline io::Result<void> symlink(Path original, Path link) { return soft_link(original, link); }
// Returns the stored target as it is. A relative one is meant from the link's directory, not from
// the current one.
KEEL_EXPORT io::Result<PathBuf> read_link(Path path);
// Resolves links, "." and ".." to an absolute path, which requires the path to exist.
KEEL_EXPORT io::Result<PathBuf> canonicalize(Path path);
// Contents and permission bits; the number of bytes copied. A source that is not a regular file
// (after following links) is InvalidInput.
KEEL_EXPORT io::Result<u64> copy(Path from, Path to);
KEEL_EXPORT io::Result<bool> try_exists(Path path);
// A plain bool cannot say that the check itself failed, for example for lack of permission. Use
// try_exists() where that matters.
inline bool exists(Path path) { return path.exists(); }
KEEL_EXPORT io::Result<void> set_permissions(Path path, Permissions perm);
// An absent id leaves that owner or group unchanged. Links are followed; lchown() changes the link
// itself.
KEEL_EXPORT io::Result<void> chown(Path path, Option<u32> uid, Option<u32> gid);
KEEL_EXPORT io::Result<void> lchown(Path path, Option<u32> uid, Option<u32> gid);
KEEL_EXPORT io::Result<void> fchown(const File& f, Option<u32> uid, Option<u32> gid);
// Leaves the current directory where it was, so relative paths may still lead outside the new root
// until the caller changes directory.
KEEL_EXPORT io::Result<void> chroot(Path path);

}  // namespace keel::std::fs

namespace keel::core::fmt {
template <> struct Debug<::keel::std::fs::FileType> {
  static Result fmt(const ::keel::std::fs::FileType& t, Formatter& f) {
    return f.debug_tuple(Str("FileType")).field(t.as_inner()).finish();
  }
};
template <> struct Debug<::keel::std::fs::Permissions> {
  static Result fmt(const ::keel::std::fs::Permissions& p, Formatter& f) {
    return f.debug_tuple(Str("Permissions")).field(p.as_inner()).finish();
  }
};
template <> struct Debug<::keel::std::fs::FileTimes> {
  static Result fmt(const ::keel::std::fs::FileTimes& t, Formatter& f) {
    // Forwards without adding a name of its own, unlike the wrappers that print one around the
    // inner value.
    return Debug<::keel::std::sys::unix::fs::FileTimes>::fmt(t.as_inner(), f);
  }
};
template <> struct Debug<::keel::std::fs::OpenOptions> {
  static Result fmt(const ::keel::std::fs::OpenOptions& o, Formatter& f) {
    return f.debug_tuple(Str("OpenOptions")).field(o.as_inner()).finish();
  }
};
template <> struct Debug<::keel::std::fs::File> {
  static Result fmt(const ::keel::std::fs::File& file, Formatter& f) {
    return Debug<::keel::std::sys::unix::fs::File>::fmt(file.as_inner(), f);
  }
};
template <> struct Debug<::keel::std::fs::Metadata> {
  KEEL_EXPORT static Result fmt(const ::keel::std::fs::Metadata& m, Formatter& f);
};
template <> struct Debug<::keel::std::fs::DirEntry> {
  static Result fmt(const ::keel::std::fs::DirEntry& e, Formatter& f) {
    // path() builds a new value, and the local keeps it alive until the formatting is finished.
    auto p = e.path();
    return f.debug_tuple(Str("DirEntry")).field(p).finish();
  }
};
template <> struct Debug<::keel::std::fs::ReadDir> {
  static Result fmt(const ::keel::std::fs::ReadDir& r, Formatter& f) {
    // Formats the reader's state through a const reference, so printing takes no entries from it.
    return f.debug_tuple(Str("ReadDir")).field(r.as_inner()).finish();
  }
};
template <> struct Debug<::keel::std::fs::DirBuilder> {
  static Result fmt(const ::keel::std::fs::DirBuilder& b, Formatter& f) {
    bool r = b.is_recursive();
    return f.debug_struct(Str("DirBuilder")).field(Str("inner"), b.as_inner()).field(Str("recursive"), r).finish();
  }
};
}  // namespace keel::core::fmt
