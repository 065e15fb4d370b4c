/*
 * Turns the calls of the public file API into calls on the platform layer and wraps the raw
 * results in the public types. KEEL_TRY passes a platform error straight up to the caller, so the
 * wrapping happens only on success. Opening runs through OpenOptions::_open, which the File
 * constructors and the whole-file read and write helpers all reach. Directory creation likewise
 * runs through DirBuilder::_create.
 */
#include "keel/std/fs.hpp"

#include "keel/std/sync/debug.hpp"

namespace keel::std::fs {

using core::result::Err;
using core::result::Ok;

namespace {
// Returned by value, because the setters hand back a reference to a temporary that ends with this
// statement.
OpenOptions read_only() noexcept { return OpenOptions().read(true); }
OpenOptions write_create_truncate() noexcept { return OpenOptions().write(true).create(true).truncate(true); }
// Unchanged ids are passed as -1.
u32 id_or_keep(Option<u32> id) noexcept { return id.is_some() ? *id : static_cast<u32>(-1); }
}  // namespace

io::Result<File> OpenOptions::_open(Path path) const { return Ok(File(KEEL_TRY(sysfs::File::open(path, inner_)))); }

io::Result<File> File::open(Path path) { return read_only().open(path); }
io::Result<File> File::create(Path path) { return write_create_truncate().open(path); }
io::Result<File> File::create_new(Path path) { return OpenOptions().read(true).write(true).create_new(true).open(path); }
io::Result<Metadata> File::metadata() const { return Ok(Metadata(KEEL_TRY(inner_.file_attr()))); }
io::Result<File> File::try_clone() const { return Ok(File(KEEL_TRY(inner_.duplicate()))); }

io::Result<Metadata> DirEntry::metadata() const { return Ok(Metadata(KEEL_TRY(inner_.metadata()))); }
io::Result<FileType> DirEntry::file_type() const { return Ok(FileType(KEEL_TRY(inner_.file_type()))); }

// None means the directory is exhausted. A failed read is delivered as an item holding the error,
// so callers can tell it from the end.
Option<io::Result<DirEntry>> ReadDir::next() {
  auto r = inner_.next();
  if (r.is_none()) return core::option::None;
  if (r->is_err()) return io::Result<DirEntry>(Err(::std::move(*r).unwrap_err()));
  return io::Result<DirEntry>(Ok(DirEntry(::std::move(*r).unwrap())));
}

// Without recursion just the last component is created, so a missing parent is an error.
io::Result<void> DirBuilder::_create(Path path) const {
  if (recursive_) return inner_.create_dir_all(path);
  return inner_.mkdir(path);
}

io::Result<Vec<u8>> read(Path path) {
  File f = KEEL_TRY(File::open(path));
  // Reserves room up front to avoid regrowing the buffer. It is just a capacity: the vector starts
  // empty, and the read below decides the final length.
  Vec<u8> bytes = Vec<u8>::with_capacity(f.as_inner().buffer_capacity_required());
  KEEL_TRY(io::default_read_to_end(f, bytes));
  return Ok(::std::move(bytes));
}

io::Result<String> read_to_string(Path path) {
  File f = KEEL_TRY(File::open(path));
  String s = String::with_capacity(f.as_inner().buffer_capacity_required());
  // On failure the local string is dropped with whatever was read, so the caller gets the error
  // and no partial text.
  KEEL_TRY(io::default_read_to_string(f, s));
  return Ok(::std::move(s));
}

io::Result<void> write(Path path, Slice<const u8> contents) {
  // Opening already empties an existing file, so if the write then fails the old contents are gone
  // and the new ones may be partial.
  File f = KEEL_TRY(File::create(path));
  return f.write_all(contents);
}

io::Result<Metadata> metadata(Path path) { return Ok(Metadata(KEEL_TRY(sysfs::stat(path)))); }
io::Result<Metadata> symlink_metadata(Path path) { return Ok(Metadata(KEEL_TRY(sysfs::lstat(path)))); }
io::Result<ReadDir> read_dir(Path path) { return Ok(ReadDir(KEEL_TRY(sysfs::readdir(path)))); }
io::Result<void> create_dir(Path path) { return DirBuilder().create(path); }
io::Result<void> create_dir_all(Path path) { return DirBuilder().recursive(true).create(path); }
io::Result<void> remove_file(Path path) { return sysfs::unlink(path); }
io::Result<void> remove_dir(Path path) { return sysfs::rmdir(path); }
io::Result<void> remove_dir_all(Path path) { return sysfs::remove_dir_impl::remove_dir_all(path); }
io::Result<void> rename(Path from, Path to) { return sysfs::rename(from, to); }
io::Result<void> hard_link(Path original, Path link) { return sysfs::link(original, link); }
io::Result<void> soft_link(Path original, Path link) { return sysfs::symlink(original, link); }
io::Result<PathBuf> read_link(Path path) { return sysfs::readlink(path); }
io::Result<PathBuf> canonicalize(Path path) { return sysfs::canonicalize(path); }
io::Result<u64> copy(Path from, Path to) { return sysfs::copy(from, to); }
io::Result<bool> try_exists(Path path) { return sysfs::try_exists(path); }
io::Result<void> set_permissions(Path path, Permissions perm) { return sysfs::set_perm(path, perm.as_inner()); }
io::Result<void> chown(Path path, Option<u32> uid, Option<u32> gid) {
  // An absent id becomes 4294967295, which chown takes as "leave unchanged". With uid 1000 and no
  // gid, the owner changes and the group stays; an id of 0 is a real one, root.
  return sysfs::chown(path, id_or_keep(uid), id_or_keep(gid));
}
io::Result<void> lchown(Path path, Option<u32> uid, Option<u32> gid) {
  return sysfs::lchown(path, id_or_keep(uid), id_or_keep(gid));
}
io::Result<void> fchown(const File& f, Option<u32> uid, Option<u32> gid) {
  return sysfs::fchown(f.as_raw_fd(), id_or_keep(uid), id_or_keep(gid));
}
io::Result<void> chroot(Path path) { return sysfs::chroot(path); }

}  // namespace keel::std::fs

namespace keel::core::fmt {

Result Debug<::keel::std::fs::Metadata>::fmt(const ::keel::std::fs::Metadata& m, Formatter& f) {
  auto t = m.file_type();
  bool d = m.is_dir(), fl = m.is_file();
  auto p = m.permissions();
  // The times are kept as results, so an unavailable creation time is shown as an error in its
  // field and does not stop the output.
  auto mo = m.modified(), ac = m.accessed(), cr = m.created();
  return f.debug_struct(Str("Metadata"))
      .field(Str("file_type"), t)
      .field(Str("is_dir"), d)
      .field(Str("is_file"), fl)
      .field(Str("permissions"), p)
      .field(Str("modified"), mo)
      .field(Str("accessed"), ac)
      .field(Str("created"), cr)
      .finish_non_exhaustive();
}

}  // namespace keel::core::fmt
