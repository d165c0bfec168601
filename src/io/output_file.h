// The one way the programs write a file they produce (corrsum's results
// file, corrsum-count's -o, corrsum-d2's figure). docs/files.md has the
// whole policy; in short:
//
// - The name is resolved here, one component at a time from a directory
//   descriptor, and nothing is opened through a name the kernel could
//   resolve differently later. A symbolic link is followed, except one that
//   the kernel's protected-symlinks rule would refuse, whatever the sysctl
//   says: in a sticky world-writable directory, a link whose owner is
//   neither the effective user nor the directory's owner is refused with
//   EACCES (also as a directory on the way).
// - A regular file, or a new name, is written into a file without a name
//   (O_TMPFILE) in the target's directory, so that a run killed before
//   commit() leaves nothing; commit() (after fsync) links it as the
//   temporary file ".NAME.XXXXXX" beside the target and renames that over
//   it. Where the file system has no such files, the temporary file is made
//   at open(). It takes the permission bits and, where allowed, the owner
//   of the file it replaces; a new file gets new_file_mode & ~umask.
// - An existing regular file that may not be written is refused (EACCES,
//   unwritable_target() set), never replaced.
// - A file that may be written but not replaced (its directory closed to
//   writing, another user's file in a sticky directory, a mount point) is
//   written in place: emptied at the first write(), or copied into at
//   commit() when the temporary file exists but the rename is refused.
// - A pipe, a device or a socket is written directly; its open waits for a
//   reader as the shell's ">" does. In a sticky world-writable directory, one
//   owned by neither the user nor the directory's owner is refused (EACCES).
// - A directory is refused (EISDIR).
// - While a file is open, SIGPIPE and SIGXFSZ are ignored (a write fails
//   with EPIPE or EFBIG instead); while a temporary file exists, SIGHUP,
//   SIGINT, SIGQUIT, SIGTERM and SIGXCPU remove it and then end the process
//   as the signal would. The destructor removes it too (an exception,
//   std::bad_alloc included, that unwinds past the file).
//
// Every function returns 0 or an errno value; none throws.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace io {

class OutputFile {
 public:
  enum class Kind {
    replace,   // through a temporary file, renamed at commit()
    in_place,  // an existing regular file written as it stands
    direct,    // a pipe, a device, a socket
  };
  struct Settings {
    mode_t new_file_mode = 0666;  // before the umask
  };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Decides how `path` is written and opens it for writing.
  int open(const std::string& path, Settings settings);
  int open(const std::string& path) { return open(path, Settings{}); }

  // After a failed open(): the target exists, is a regular file and may not
  // be written.
  bool unwritable_target() const { return unwritable_target_; }

  Kind kind() const { return kind_; }
  // The descriptor to write to (-1 when not open). Owned by this object.
  int fd() const { return fd_; }

  // Writes all of `bytes`, retrying short writes. An in-place target is
  // emptied before the first write.
  int write(std::string_view bytes);
  // Cuts an in-place target to length 0 (once); nothing for other kinds.
  int empty_in_place();

  // Completes the file: fsync, close and rename for a temporary file; close
  // otherwise. On failure the temporary file is removed and an existing
  // target keeps its content.
  int commit();
  // Closes and removes the temporary file; the target stays as it was.
  void discard() noexcept;

 private:
  int open_regular(const std::string& base, const struct stat& st, bool exists,
                   mode_t new_mode);
  int link_temp(const std::string& base, int unnamed);
  int open_in_place(const std::string& base);
  int copy_into_target();
  void release_directory() noexcept;

  int fd_ = -1;
  int dir_fd_ = -1;  // the target's directory (an O_PATH descriptor)
  Kind kind_ = Kind::replace;
  std::string base_;      // the target's name in that directory
  std::string temp_;      // the temporary file's name there; empty: none
  int slot_ = -1;         // its entry for the signal handler
  bool unnamed_ = false;  // fd_ is a file without a name (linked at commit)
  bool emptied_ = false;
  bool unwritable_target_ = false;
  bool signals_held_ = false;
};

// 0 when `path` could be opened by OutputFile::open (the target exists, or
// its directory may be written and entered), else the errno it would give,
// without creating anything.
int probe(const std::string& path);

// Opens the existing file `path`, resolved under the same link policy, with
// `flags` (O_NOFOLLOW and O_CLOEXEC added): a descriptor, or -errno.
int open_existing(const std::string& path, int flags);

// True when both names exist and are one file (links followed).
bool same_file(const std::string& a, const std::string& b);
// True when `path` names the file open as `fd` (/dev/stdin for descriptor
// 0), a regular file or a pipe: writing it would destroy or block what is
// read from the descriptor. False for a terminal or another device, which
// a process may well read and write.
bool same_file(const std::string& path, int fd);
// The same for two descriptors (standard input and standard output), for a
// regular file only.
bool same_file(int a, int b);

// For a program's entry: SIGPIPE and SIGXFSZ make writes fail (EPIPE,
// EFBIG) for the rest of the run instead of ending it without a report.
void ignore_write_signals();

}  // namespace io
