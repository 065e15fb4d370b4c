/*
 * Implements file system operations on top of a replaceable table of libc calls, turning -1 or
 * null results into io::Result errors built from errno. Path-based functions first convert the
 * path to a C string and run the system call inside a callback; File methods work on the
 * descriptor they own. Directory listing shares one open stream between the iterator and its
 * entries through an Arc, and copy and remove_dir_all are built from these pieces. Since errors
 * come from errno, it has to be read before another call can overwrite it.
 */
#include "keel/std/sys/unix/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "keel/core/panicking.hpp"
#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/stand_in.hpp"
#include "keel/std/sys/unix/weak.hpp"

// The project's own constants are used in place of the system macros, so a platform where they
// differ must fail to compile.
static_assert(keel::std::sys::unix::fs::UTIME_OMIT_ == UTIME_OMIT);
static_assert(keel::std::sys::unix::fs::S_IFDIR_ == S_IFDIR && keel::std::sys::unix::fs::S_IFLNK_ == S_IFLNK);

namespace keel::std::sys::unix::fs {

namespace {

using core::result::Err;
using core::result::Ok;

// The functions that older systems may lack, looked up once.
weak::DlsymWeak<int(int, const char*, int, ...)> OPENAT("openat");
// A null get() means the function is absent. The lookups only decide which route to take; the
// calls themselves go through libc::calls().
weak::DlsymWeak<DIR*(int)> FDOPENDIR("fdopendir");
weak::DlsymWeak<int(int, const char*, int)> UNLINKAT("unlinkat");
weak::DlsymWeak<int(int, const char*, int, const char*, int)> LINKAT("linkat");
weak::DlsymWeak<int(int, const struct timespec*)> FUTIMENS("futimens");

io::Error last() noexcept { return io::Error::last_os_error(); }

// Makes one attempt's result into an io::Result, without any retry; the calls that go through
// cvt_r are handled separately.
io::Result<void> cvt0(int r) noexcept {
  if (r == -1) return Err(last());
  return Ok();
}

// A path as a C string for `f`, which returns an io::Result.
template <class F>
auto with_path(Path p, F&& f) {
  return run_path_with_cstr(p.as_bytes(), ::std::forward<F>(f));
}

FileAttr from_stat(const stand_in::FileStat& s) noexcept {
  FileAttr a;
  a.dev = s.dev;
  a.ino = s.ino;
  a.mode = s.mode;
  a.nlink = s.nlink;
  a.uid = s.uid;
  a.gid = s.gid;
  a.rdev = s.rdev;
  a.size = s.size;
  a.blocks = s.blocks;
  a.blksize = s.blksize;
  a.atime = s.atime;
  a.atime_nsec = s.atime_nsec;
  a.mtime = s.mtime;
  a.mtime_nsec = s.mtime_nsec;
  a.ctime = s.ctime;
  a.ctime_nsec = s.ctime_nsec;
  a.birthtime = s.birthtime;
  a.birthtime_nsec = s.birthtime_nsec;
  a.has_birthtime = s.has_birthtime;
  return a;
}

// A null path asks about the descriptor fd; with a path, fd is passed as -1. nofollow decides
// whether a final symbolic link is described itself or followed.
io::Result<FileAttr> stat_c(int fd, const char* path, bool nofollow) {
  stand_in::FileStat s;
  if (stand_in::stat_file(fd, path, nofollow, &s) != 0) return Err(last());
  return Ok(from_stat(s));
}

SystemTime time_of(i64 sec, i64 nsec) noexcept { return SystemTime::from_timespec(sec, static_cast<u32>(nsec)); }

}  // namespace

// Copies the bytes plus a terminating zero into small when they fit, otherwise into the spare
// capacity of big. With small_len 8, a 7-byte path uses small and an 8-byte path reserves 9 bytes
// in big. The result points into whichever buffer was used, so both must outlive it. big's length
// is not changed, so the copy is invisible to its size.
io::Result<const char*> cstr_into(Slice<const u8> bytes, char* small, usize small_len, Vec<u8>& big) {
  usize n = bytes.len();
  // A zero byte inside the path would end the C string early and name a different file, so it is
  // rejected. The length check keeps a possibly null data pointer of an empty slice away from
  // memchr.
  if (n != 0 && __builtin_memchr(bytes.data(), 0, n) != nullptr)
    return Err(io::Error(io::error::const_io_error::NUL_IN_DATA));
  char* dst;
  if (n < small_len) {
    dst = small;
  } else {
    big.reserve_exact(n + 1);
    dst = reinterpret_cast<char*>(big.data());
  }
  if (n != 0) __builtin_memcpy(dst, bytes.data(), n);
  dst[n] = 0;
  return Ok(static_cast<const char*>(dst));
}

// ---------------------------------------------------------------------------------------------
// Metadata

io::Result<SystemTime> FileAttr::modified() const noexcept { return Ok(time_of(mtime, mtime_nsec)); }
io::Result<SystemTime> FileAttr::accessed() const noexcept { return Ok(time_of(atime, atime_nsec)); }
io::Result<SystemTime> FileAttr::created() const noexcept {
  // Not every file system records a creation time, so its absence is an error rather than a zero
  // timestamp.
  if (!has_birthtime) return Err(io::Error(io::ErrorKind::Unsupported));
  return Ok(time_of(birthtime, birthtime_nsec));
}

io::Result<FileAttr> stat(Path p) {
  return with_path(p, [](const char* c) { return stat_c(-1, c, false); });
}
io::Result<FileAttr> lstat(Path p) {
  return with_path(p, [](const char* c) { return stat_c(-1, c, true); });
}
io::Result<FileAttr> fstat(int fd) { return stat_c(fd, nullptr, false); }

// ---------------------------------------------------------------------------------------------
// OpenOptions and File

io::Result<i32> OpenOptions::get_access_mode() const noexcept {
  if (read_ && !write_ && !append_) return Ok(i32(O_RDONLY));
  if (!read_ && write_ && !append_) return Ok(i32(O_WRONLY));
  if (read_ && write_ && !append_) return Ok(i32(O_RDWR));
  if (!read_ && append_) return Ok(i32(O_WRONLY | O_APPEND));
  if (read_ && append_) return Ok(i32(O_RDWR | O_APPEND));
  return Err(io::Error::from_raw_os_error(EINVAL));
}

// Creating or truncating needs write or append access. Append together with truncate is refused
// too, unless create_new is set, because a newly created file has nothing to truncate.
io::Result<i32> OpenOptions::get_creation_mode() const noexcept {
  if (!write_ && !append_) {
    if (truncate_ || create_ || create_new_) return Err(io::Error::from_raw_os_error(EINVAL));
  } else if (append_ && truncate_ && !create_new_) {
    return Err(io::Error::from_raw_os_error(EINVAL));
  }
  // create_new overrides create and truncate: O_EXCL makes the open fail if the name already
  // exists, so O_TRUNC would have no effect.
  if (create_new_) return Ok(i32(O_CREAT | O_EXCL));
  return Ok(i32((create_ ? O_CREAT : 0) | (truncate_ ? O_TRUNC : 0)));
}

io::Result<i32> OpenOptions::flags() const noexcept {
  i32 access = KEEL_TRY(get_access_mode());
  i32 creation = KEEL_TRY(get_creation_mode());
  // The access bits are masked out of the custom flags, so these can add to the options but cannot
  // change the read or write mode chosen above.
  return Ok(i32(O_CLOEXEC | access | creation | (custom_flags_ & ~O_ACCMODE)));
}

io::Result<File> File::open(Path path, const OpenOptions& opts) {
  return with_path(path, [&](const char* c) { return open_c(c, opts); });
}

io::Result<File> File::open_c(const char* path, const OpenOptions& opts) {
  i32 flags = KEEL_TRY(opts.flags());
  // The mode is passed on every open, but the kernel uses it only when the flags cause a file to
  // be created.
  int fd = KEEL_TRY(cvt_r([&] { return libc::calls().open(path, flags, static_cast<unsigned>(opts.mode_)); }));
  return Ok(File(FileDesc::from_raw_fd(fd)));
}

// Estimates the bytes left from the current offset to the end: size 5000 at offset 1000 gives
// 4000, and an offset past the end gives 0. Failures also give 0, because the result only sizes a
// buffer and the file may change before it is read.
usize File::buffer_capacity_required() const noexcept {
  stand_in::FileStat s;
  if (stand_in::stat_file(fd_.as_raw_fd(), nullptr, false, &s) != 0) return 0;
  off_t pos = libc::calls().lseek(fd_.as_raw_fd(), 0, SEEK_CUR);
  if (pos < 0) return 0;
  u64 size = static_cast<u64>(s.size < 0 ? 0 : s.size);
  return static_cast<u64>(pos) > size ? 0 : static_cast<usize>(size - static_cast<u64>(pos));
}

io::Result<usize> File::read_to_end(Vec<u8>& buf) {
  usize hint = buffer_capacity_required();
  // Reserving up front saves regrowth while reading. The hint does not limit the read, so a file
  // reporting size 0 can still deliver data.
  buf.reserve(hint);
  return io::default_read_to_end(*this, buf);
}

io::Result<usize> File::read_to_string(String& buf) {
  usize hint = buffer_capacity_required();
  buf.reserve(hint);
  return io::default_read_to_string(*this, buf);
}

// Start carries an unsigned position while the other two carry a signed offset. The returned value
// is the new position measured from the start of the file, whichever base was used.
io::Result<u64> File::seek(io::SeekFrom pos) {
  int whence;
  off_t off;
  switch (pos.tag) {
    case io::SeekFrom::Tag::Start:
      whence = SEEK_SET;
      off = static_cast<off_t>(pos.start);
      break;
    case io::SeekFrom::Tag::End:
      whence = SEEK_END;
      off = pos.offset;
      break;
    default:
      whence = SEEK_CUR;
      off = pos.offset;
      break;
  }
  off_t n = libc::calls().lseek(fd_.as_raw_fd(), off, whence);
  if (n == -1) return Err(last());
  return Ok(static_cast<u64>(n));
}

io::Result<void> File::fsync() const {
  KEEL_TRY(cvt_r([&] { return stand_in::fcntl_fullfsync(fd_.as_raw_fd()); }));
  return Ok();
}
// Gives the same guarantee as fsync, metadata included, instead of a weaker data-only flush.
io::Result<void> File::datasync() const { return fsync(); }

io::Result<void> File::truncate(u64 size) const {
  // off_t is signed, so a larger value would turn negative in the cast below; it is refused before
  // any system call is made.
  if (size > static_cast<u64>(INT64_MAX))
    return Err(io::Error::make(io::ErrorKind::InvalidInput, Str("out of range integral type conversion attempted")));
  KEEL_TRY(cvt_r([&] { return libc::calls().ftruncate(fd_.as_raw_fd(), static_cast<off_t>(size)); }));
  return Ok();
}

io::Result<void> File::set_permissions(FilePermissions perm) const {
  KEEL_TRY(cvt_r([&] { return libc::calls().fchmod(fd_.as_raw_fd(), perm.mode()); }));
  return Ok();
}

io::Result<void> File::set_times(FileTimes t) const {
  // futimens keeps nanoseconds. Both interfaces expect the access time at index 0 and the
  // modification time at index 1, so the order matters.
  if (FUTIMENS.get() != nullptr) {
    struct timespec ts[2];
    ts[0].tv_sec = t.accessed.tv_sec;
    ts[0].tv_nsec = t.accessed.tv_nsec;
    ts[1].tv_sec = t.modified.tv_sec;
    ts[1].tv_nsec = t.modified.tv_nsec;
    return cvt0(libc::calls().futimens(fd_.as_raw_fd(), ts));
  }
  struct timeval tv[2];
  tv[0].tv_sec = t.accessed.tv_sec;
  // The fallback takes microseconds, so the remainder is dropped: 1999 ns becomes 1 us.
  tv[0].tv_usec = t.accessed.tv_nsec / 1000;
  tv[1].tv_sec = t.modified.tv_sec;
  tv[1].tv_usec = t.modified.tv_nsec / 1000;
  return cvt0(libc::calls().futimes(fd_.as_raw_fd(), tv));
}

io::Result<File> File::duplicate() const { return Ok(File(KEEL_TRY(fd_.duplicate()))); }

// ---------------------------------------------------------------------------------------------
// Directories

Dir::~Dir() noexcept(false) {
  if (dir_ == nullptr) return;
  int r = libc::calls().closedir(dir_);
  // Cleared before the result is examined, so the stream is not closed a second time whatever
  // follows.
  dir_ = nullptr;
  if (r != 0) {
    io::Error e = last();
    // An interrupted close is tolerated rather than repeated, since the descriptor may already be
    // gone and its number reused.
    if (e.kind() != io::ErrorKind::Interrupted)
      core::panicking::panic_at(KEEL_LOC("library/std/src/sys/unix/fs", 1673, 13),
                                "unexpected error during closedir: {:?}", e);
  }
}

// The name is copied because the dirent buffer may be overwritten by the next readdir on the same
// stream. No terminator is copied, so namlen_ is what marks its end. Holding the Arc keeps the
// stream and root path alive after the iterator is gone.
DirEntry::DirEntry(::keel::alloc::sync::Arc<InnerReadDir> dir, u64 ino, u8 type, const char* name, usize len) noexcept
    : dir_(::std::move(dir)), ino_(ino), namlen_(static_cast<u16>(len)), type_(type) {
  __builtin_memcpy(name_, name, len);
}

namespace {

// The next entry of `dir` other than "." and "..": 1 with `*out` set, 0 at the end, -1 with
// errno on failure.
int next_entry(DIR* dir, struct dirent** out) noexcept {
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Zeroing it before each call is what tells the two apart.
    libc::set_errno(0);
    struct dirent* e = libc::calls().readdir(dir);
    if (e == nullptr) return libc::errno_value() == 0 ? 0 : -1;
    const char* n = e->d_name;
    // Matches exactly "." and ".."; names such as ".git" or "..x" are returned. Without this, a
    // recursive removal would descend into the directory itself or its parent.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    *out = e;
    return 1;
  }
}

// The format bits for a directory entry's type, or 0 when it is not known.
u32 mode_of_dtype(u8 t) noexcept {
  switch (t) {
    case DT_FIFO: return S_IFIFO_;
    case DT_CHR: return S_IFCHR_;
    case DT_DIR: return S_IFDIR_;
    case DT_BLK: return S_IFBLK_;
    case DT_REG: return S_IFREG_;
    case DT_LNK: return S_IFLNK_;
    case DT_SOCK: return S_IFSOCK_;
    default: return 0;
  }
}

}  // namespace

// None means the listing is over, while Some holding an error means that reading failed, so
// callers have to check both layers.
Option<io::Result<DirEntry>> ReadDir::next() {
  if (end_of_stream_) return core::option::None;
  struct dirent* e = nullptr;
  int r = next_entry(inner_->dirp.get(), &e);
  if (r == 0) return core::option::None;
  if (r < 0) {
    // Report the error once, then end instead of failing forever.
    end_of_stream_ = true;
    return io::Result<DirEntry>(Err(last()));
  }
  return io::Result<DirEntry>(
      Ok(DirEntry(inner_, e->d_ino, e->d_type, e->d_name, __builtin_strlen(e->d_name))));
}

// Describes the entry itself, so a symbolic link is reported as a link and not as its target.
io::Result<FileAttr> DirEntry::metadata() const { return lstat(path()); }

io::Result<FileType> DirEntry::file_type() const {
  // The type delivered with the listing saves a system call per entry. Some file systems report it
  // as unknown, which gives 0 here and falls back to lstat.
  u32 m = mode_of_dtype(type_);
  if (m != 0) return Ok(FileType(m));
  FileAttr a = KEEL_TRY(lstat(path()));
  return Ok(a.file_type());
}

io::Result<ReadDir> readdir(Path path) {
  // The root is copied because entries may build their full paths from it long after the borrowed
  // argument has gone.
  PathBuf root = path.to_path_buf();
  DIR* d = KEEL_TRY(with_path(path, [](const char* c) -> io::Result<DIR*> {
    DIR* d = libc::calls().opendir(c);
    if (d == nullptr) return Err(last());
    return Ok(d);
  }));
  return Ok(ReadDir(::keel::alloc::sync::Arc<InnerReadDir>::make(InnerReadDir{Dir(d), ::std::move(root)})));
}

io::Result<void> DirBuilder::mkdir(Path p) const {
  return with_path(p, [&](const char* c) { return cvt0(libc::calls().mkdir(c, mode_)); });
}

// Tries the whole path first and climbs only when a parent is missing. For a/b/c with just a
// present, the first mkdir reports NotFound, the recursion creates a/b, and the second mkdir
// creates c. Directories created before a later failure are left in place.
io::Result<void> DirBuilder::create_dir_all(Path path) const {
  if (path.is_empty()) return Ok();
  auto first = mkdir(path);
  if (first.is_ok()) return Ok();
  if (first.unwrap_err().kind() != io::ErrorKind::NotFound) {
    // Any failure other than a missing parent is acceptable if the directory is there already;
    // is_dir follows links, so a link to a directory counts.
    if (path.is_dir()) return Ok();
    return first;
  }
  Option<Path> parent = path.parent();
  if (parent.is_none()) return Err(io::Error(io::error::const_io_error::CREATE_WHOLE_TREE));
  KEEL_TRY(create_dir_all(*parent));
  auto again = mkdir(path);
  // Another process may create the directory between the two attempts, so an existing directory is
  // success here as well.
  if (again.is_ok() || path.is_dir()) return Ok();
  return again;
}

io::Result<void> unlink(Path p) {
  return with_path(p, [](const char* c) { return cvt0(libc::calls().unlink(c)); });
}
io::Result<void> rmdir(Path p) {
  return with_path(p, [](const char* c) { return cvt0(libc::calls().rmdir(c)); });
}
// The conversions are nested so that both C strings exist at the moment of the call; the other
// two-path functions do the same.
io::Result<void> rename(Path from, Path to) {
  return with_path(from, [&](const char* a) {
    return with_path(to, [&](const char* b) { return cvt0(libc::calls().rename(a, b)); });
  });
}
io::Result<void> link(Path source, Path dest) {
  return with_path(source, [&](const char* a) {
    return with_path(dest, [&](const char* b) {
      // linkat with no flags links a symbolic link itself; link() may follow it.
      if (LINKAT.get() != nullptr) return cvt0(libc::calls().linkat(AT_FDCWD, a, AT_FDCWD, b, 0));
      return cvt0(libc::calls().link(a, b));
    });
  });
}
io::Result<void> symlink(Path target, Path link_path) {
  return with_path(target, [&](const char* a) {
    return with_path(link_path, [&](const char* b) { return cvt0(libc::calls().symlink(a, b)); });
  });
}

io::Result<PathBuf> readlink(Path p) {
  return with_path(p, [](const char* c) -> io::Result<PathBuf> {
    Vec<u8> buf = Vec<u8>::with_capacity(256);
    for (;;) {
      ssize_t n = libc::calls().readlink(c, reinterpret_cast<char*>(buf.data()), buf.capacity());
      if (n == -1) return Err(last());
      usize got = static_cast<usize>(n);
      // readlink cuts off long targets silently, so a completely filled buffer is ambiguous. A
      // 300-byte target first returns 256 and goes round again; a target of exactly 256 bytes also
      // costs one extra call.
      if (got == buf.capacity()) {
        // Possibly truncated: grow and ask again.
        buf.set_len(got);
        buf.reserve(1);
        buf.set_len(0);
        continue;
      }
      buf.set_len(got);
      buf.shrink_to_fit();
      return Ok(PathBuf(OsString(os_str::Buf(::std::move(buf)))));
    }
  });
}

io::Result<PathBuf> canonicalize(Path p) {
  return with_path(p, [](const char* c) -> io::Result<PathBuf> {
    // With a null second argument realpath allocates the result itself. It is copied into a Vec
    // and then released with the matching free, so the two allocators do not mix.
    char* r = libc::calls().realpath(c, nullptr);
    if (r == nullptr) return Err(last());
    usize n = __builtin_strlen(r);
    Vec<u8> v = Vec<u8>::with_capacity(n);
    v.extend_from_slice(Slice<const u8>(reinterpret_cast<const u8*>(r), n));
    libc::calls().free(r);
    return Ok(PathBuf(OsString(os_str::Buf(::std::move(v)))));
  });
}

io::Result<void> set_perm(Path p, FilePermissions perm) {
  return with_path(p, [&](const char* c) -> io::Result<void> {
    KEEL_TRY(cvt_r([&] { return libc::calls().chmod(c, perm.mode()); }));
    return Ok();
  });
}
io::Result<void> chown(Path p, u32 uid, u32 gid) {
  return with_path(p, [&](const char* c) { return cvt0(libc::calls().chown(c, uid, gid)); });
}
io::Result<void> lchown(Path p, u32 uid, u32 gid) {
  return with_path(p, [&](const char* c) { return cvt0(libc::calls().lchown(c, uid, gid)); });
}
io::Result<void> fchown(int fd, u32 uid, u32 gid) { return cvt0(libc::calls().fchown(fd, uid, gid)); }
io::Result<void> chroot(Path p) {
  return with_path(p, [](const char* c) { return cvt0(libc::calls().chroot(c)); });
}

// Only NotFound means false; other errors, such as a denied search permission, are passed on
// because existence is then unknown. Links are followed, so a dangling link gives false.
io::Result<bool> try_exists(Path p) {
  auto r = stat(p);
  if (r.is_ok()) return Ok(true);
  if (r.unwrap_err().kind() == io::ErrorKind::NotFound) return Ok(false);
  return Err(::std::move(r).unwrap_err());
}

// ---------------------------------------------------------------------------------------------
// copy

namespace {
// Cleared the first time the kernel says it has no clone call at all.
::std::atomic<bool> HAS_FCLONEFILEAT{true};
}  // namespace

// Copies contents and permission bits, returning the byte count. Type, mode and identity come from
// the opened descriptors rather than the paths, so renaming either name midway does not change
// which files are compared or written.
io::Result<u64> copy(Path from, Path to) {
  OpenOptions ro;
  ro.read(true);
  File reader = KEEL_TRY(File::open(from, ro));
  FileAttr src = KEEL_TRY(reader.file_attr());
  if (!src.file_type().is_file()) return Err(io::Error(io::error::const_io_error::COPY_NOT_REGULAR));

  // Opened without O_TRUNC, and truncated only once it is known not to be the source itself:
  // truncating on open would empty the source when both names lead to one file.
  OpenOptions wo;
  wo.write(true).create(true).mode(src.perm().mode());
  File writer = KEEL_TRY(File::open(to, wo));
  FileAttr dst = KEEL_TRY(writer.file_attr());
  // Device and inode together identify a file, so this catches hard links and symbolic links as
  // well as equal paths.
  if (dst.dev == src.dev && dst.ino == src.ino)
    return Err(io::Error::make(io::ErrorKind::InvalidInput, Str("the source and destination are the same file")));
  // A destination such as /dev/null is not a regular file: it is neither truncated nor given new
  // permissions, and the data goes straight to the plain copy.
  bool regular = dst.file_type().is_file();
  if (regular) {
    KEEL_TRY(writer.truncate(0));
    // The file may have existed with other bits.
    KEEL_TRY(writer.set_permissions(src.perm()));
  }

  // The clone: shares the blocks where the file system can.
  if (regular && HAS_FCLONEFILEAT.load(::std::memory_order_relaxed)) {
    if (stand_in::clone_file(reader.as_raw_fd(), writer.as_raw_fd()) == 0) return Ok(static_cast<u64>(src.size));
    // ENOSYS switches cloning off for the rest of the process. The errors listed below concern
    // this pair of files, for example EXDEV for different file systems, and lead to the plain copy
    // without clearing the flag. Anything else is returned.
    int e = libc::errno_value();
    if (e == ENOSYS) {
      HAS_FCLONEFILEAT.store(false, ::std::memory_order_relaxed);
    } else if (e != EOPNOTSUPP && e != EXDEV && e != EINVAL && e != ENOTTY && e != EBADF && e != EEXIST &&
               e != EPERM) {
      return Err(io::Error::from_raw_os_error(e));
    }
  }
  u64 copied = 0;
  // Both files were just opened, so reading and writing start at offset 0.
  if (stand_in::copy_file_data(reader.as_raw_fd(), writer.as_raw_fd(), &copied) != 0) return Err(last());
  return Ok(copied);
}

// ---------------------------------------------------------------------------------------------
// remove_dir_all

namespace remove_dir_impl {

namespace {

// Removes `name` (a directory's whole tree, or anything else when there is a parent) relative
// to `parent` (AT_FDCWD for none).
io::Result<void> remove_dir_all_recursive(int parent, const char* name) {
  bool has_parent = parent != AT_FDCWD;
  if (OPENAT.get() == nullptr || FDOPENDIR.get() == nullptr || UNLINKAT.get() == nullptr)
    return Err(io::Error::from_raw_os_error(ENOSYS));
  // O_NOFOLLOW and O_DIRECTORY make the open itself check that the name is a real directory, even
  // if it was replaced by a link after being listed.
  auto opened = cvt_r([&] { return libc::calls().openat(parent, name, O_CLOEXEC | O_RDONLY | O_NOFOLLOW | O_DIRECTORY); });
  if (opened.is_err()) {
    io::Error e = ::std::move(opened).unwrap_err();
    auto code = e.raw_os_error();
    // The entry is a file or a link, so it is unlinked. At the top level there is no parent and
    // the error is returned instead, so calling this on a plain file fails without deleting it.
    if (has_parent && code.is_some() && (*code == ENOTDIR || *code == ELOOP))
      return cvt0(libc::calls().unlinkat(parent, name, 0));
    return Err(::std::move(e));
  }
  int fd = *opened;
  DIR* d = libc::calls().fdopendir(fd);
  if (d == nullptr) {
    // The error is saved before closing, which may change errno. A failed fdopendir has not taken
    // over the descriptor, so it must be closed here.
    io::Error e = last();
    fd::close_nocancel(fd);
    return Err(::std::move(e));
  }
  {
    Dir dir(d);  // owns the descriptor from here
    for (;;) {
      struct dirent* e = nullptr;
      int r = next_entry(d, &e);
      if (r == 0) break;
      if (r < 0) return Err(last());
      // An unknown type is treated as a directory at first; if the open then fails with ENOTDIR or
      // ELOOP, the recursive call unlinks it.
      if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
        KEEL_TRY(remove_dir_all_recursive(fd, e->d_name));
      } else {
        KEEL_TRY(cvt0(libc::calls().unlinkat(fd, e->d_name, 0)));
      }
    }
  }
  // Reached only after the scope above has closed the stream; AT_REMOVEDIR makes unlinkat act like
  // rmdir, which requires the directory to be empty.
  return cvt0(libc::calls().unlinkat(parent, name, AT_REMOVEDIR));
}

}  // namespace

io::Result<void> remove_dir_all(Path p) {
  if (OPENAT.get() == nullptr) return remove_dir_all_by_path(p);
  FileAttr attr = KEEL_TRY(lstat(p));
  // A link is removed itself: the tree behind it is never entered.
  if (attr.file_type().is_symlink()) return unlink(p);
  return with_path(p, [](const char* c) { return remove_dir_all_recursive(AT_FDCWD, c); });
}

namespace {
// The variant for systems without openat: it resolves full paths at each step. Entry types
// describe links themselves, so a link to a directory is unlinked and not entered.
io::Result<void> remove_by_path_recursive(Path p) {
  ReadDir rd = KEEL_TRY(readdir(p));
  while (auto item = rd.next()) {
    DirEntry entry = KEEL_TRY(::std::move(*item));
    FileType t = KEEL_TRY(entry.file_type());
    if (t.is_dir()) {
      KEEL_TRY(remove_by_path_recursive(entry.path()));
    } else {
      KEEL_TRY(unlink(entry.path()));
    }
  }
  return rmdir(p);
}
}  // namespace

io::Result<void> remove_dir_all_by_path(Path p) {
  FileAttr attr = KEEL_TRY(lstat(p));
  if (attr.file_type().is_symlink()) return unlink(p);
  return remove_by_path_recursive(p);
}

}  // namespace remove_dir_impl

}  // namespace keel::std::sys::unix::fs

namespace keel::std::path {

// Any stat failure, including denied access, gives false; is_dir treats errors the same way. Both
// follow links, whereas is_symlink looks at the link itself.
bool Path::is_file() const {
  auto a = sys::unix::fs::stat(*this);
  return a.is_ok() && a->file_type().is_file();
}
bool Path::is_dir() const {
  auto a = sys::unix::fs::stat(*this);
  return a.is_ok() && a->file_type().is_dir();
}
bool Path::is_symlink() const {
  auto a = sys::unix::fs::lstat(*this);
  return a.is_ok() && a->file_type().is_symlink();
}
bool Path::exists() const {
  // An error counts as not existing here; callers who need to tell the two apart use try_exists.
  auto r = sys::unix::fs::try_exists(*this);
  return r.is_ok() && *r;
}
::keel::std::io::Result<bool> Path::try_exists() const { return sys::unix::fs::try_exists(*this); }

}  // namespace keel::std::path

namespace keel::core::fmt {

Result Debug<::keel::std::sys::unix::fs::OpenOptions>::fmt(const ::keel::std::sys::unix::fs::OpenOptions& o,
                                                           Formatter& f) {
  u16 mode = o.mode_;
  return f.debug_struct(Str("OpenOptions"))
      .field(Str("read"), o.read_)
      .field(Str("write"), o.write_)
      .field(Str("append"), o.append_)
      .field(Str("truncate"), o.truncate_)
      .field(Str("create"), o.create_)
      .field(Str("create_new"), o.create_new_)
      .field(Str("custom_flags"), o.custom_flags_)
      .field(Str("mode"), mode)
      .finish();
}

// Asks the system about the open descriptor while printing, so path, read and write appear only
// when the corresponding query succeeds. The descriptor number is printed regardless.
Result Debug<::keel::std::sys::unix::fs::File>::fmt(const ::keel::std::sys::unix::fs::File& file, Formatter& f) {
  namespace su = ::keel::std::sys::unix;
  int fd = file.as_raw_fd();
  auto b = f.debug_struct(Str("File"));
  b.field(Str("fd"), fd);
  char buf[1024];
  // Declared outside the if so that the path is still alive when finish runs.
  Option<::keel::std::path::PathBuf> path;
  if (su::stand_in::fcntl_getpath(fd, buf) == 0) {
    usize n = __builtin_strlen(buf);
    path = ::keel::std::path::PathBuf(::keel::std::path::Path::from_bytes(core::slice::Slice<const u8>(reinterpret_cast<const u8*>(buf), n)));
    b.field(Str("path"), *path);
  }
  int mode = su::libc::calls().fcntl(fd, F_GETFL);
  if (mode != -1) {
    bool r = false, w = false, valid = true;
    // The access mode is a small number inside the flags, not independent bits: O_RDONLY is
    // commonly 0, so it has to be compared after masking. An unrecognised value leaves both fields
    // out.
    switch (mode & O_ACCMODE) {
      case O_RDONLY: r = true; break;
      case O_WRONLY: w = true; break;
      case O_RDWR: r = w = true; break;
      default: valid = false;
    }
    if (valid) {
      b.field(Str("read"), r);
      b.field(Str("write"), w);
    }
  }
  return b.finish();
}

}  // namespace keel::core::fmt
