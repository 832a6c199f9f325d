#pragma once
// Whole small files: a read with a size bound, and the atomic replacement of a file's contents.
// One file per OS: file_replace_posix.cpp and file_replace_windows.cpp; the temporary files'
// names and the removal of leftovers are shared (file_replace.cpp).
//
// A replacement writes a new file beside the target under a temporary name, makes it durable
// and puts it in the target's place in one step (POSIX: rename, then the folder is synced;
// Windows: ReplaceFileW, or MoveFileExW for a new file), so that a reader, a full disk or a
// kill at any moment leaves the old contents or the new ones, never a mix. Symbolic links are
// written through: their final target is replaced (or created, for a link to nothing) and the
// links stay. Paths are taken as the system spells them (bytes on Linux, UTF-16 on Windows).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kalvor {

// Why a read found nothing; meaningful only when the read failed.
enum class ReadFailure {
  other,      // not a regular file, no right to read, an I/O error, a loop of links, ...
  missing,    // nothing at the path (or a symbolic link to nothing)
  too_large,  // the file is larger than the bound; nothing was read
};

// Run as root (POSIX), a path is used only when no other user can change where it leads: every
// folder on the way to it (links resolved) must be root's and closed to group and others, or
// root's and sticky (like /tmp), in which case what the path takes from it (a folder, a link,
// the file itself) must be root's; every symbolic link followed must be root's. Otherwise the
// path is refused with the component named: "<component>: <one of the texts below>". Success
// for other users, on Windows, and where the path ends early (a part that does not exist yet).
Result check_path_owners(const std::filesystem::path& path);

// Why check_path_owners refuses a component, after its path and ": ".
inline constexpr std::string_view kForeignLinkText =
    "symbolic link of another user, not followed as root";
inline constexpr std::string_view kForeignFolderText = "folder of another user, not used as root";
inline constexpr std::string_view kOpenFolderText =
    "folder that others may write, not used as root";
inline constexpr std::string_view kForeignEntryText =
    "another user's, in a folder that others may write: not used as root";

// Makes `file` ready to be opened for appending by its path: run as root (POSIX), checks it as
// check_path_owners does and creates it when missing (exclusively, never through a link), so
// that the path then leads to a file that no other user can swap. Success elsewhere, where the
// open creates the file.
Result make_append_target(const std::filesystem::path& file);

// Reads the whole regular file `file` (through symbolic links) into `bytes`. A file larger than
// `max_bytes` bytes is not read (`why` = too_large). Never waits on a FIFO or a device; run as
// root, refuses a path as check_path_owners does. On failure `bytes` is empty and the result
// carries the system's reason text.
Result read_whole_file(const std::filesystem::path& file, std::uintmax_t max_bytes,
                       std::string& bytes, ReadFailure& why);

// Replaces the contents of `file` with `bytes`, creating the file and its folders when missing.
// Fails, leaving the old file as it was and no temporary file behind, when the file is a
// folder, a FIFO or a device; when the file or its folder may not be written (a file or folder
// without any write permission bit counts as read-only, even for root); when a write fails
// (full disk, file-size limit); when links loop; and, run as root (POSIX), at a path that
// another user could change (check_path_owners). The new file keeps the old one's permission
// bits (POSIX; its owner too where the system allows) or attributes and security (Windows).
// Leftover temporary files of `file` (from a write that was killed) older than kStaleTemporaryAge
// are removed first.
Result replace_file_contents(const std::filesystem::path& file, std::string_view bytes);

// The line end of a new text file on this OS: "\r\n" on Windows (Notepad and the profile
// functions expect it), "\n" elsewhere.
std::string_view native_line_end();

// Whether a new file could be created in `folder`: success, or why not. A folder without any
// write permission bit counts as not writable, even for root (POSIX).
Result check_folder_writable(const std::filesystem::path& folder);

// A temporary file of a replacement lives at most this long unless its writer was killed; older
// ones are leftovers. Far longer than a write of a small file takes, even on a slow disk.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// A fresh name for a temporary file beside `target`: "." + the target's file name +
// ".kalvor-" + 16 random lowercase hexadecimal digits + ".tmp", in the target's folder.
std::filesystem::path temporary_name_for(const std::filesystem::path& target);

// Whether `name` (a file name without folder) is a temporary name of `target`, as
// temporary_name_for makes them.
bool is_temporary_name_of(const std::filesystem::path& name, const std::filesystem::path& target);

// Removes the temporary files of `target` that are older than kStaleTemporaryAge (regular
// files only; a link of that name stays). Failures are ignored: they only leave a leftover.
void remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace kalvor
