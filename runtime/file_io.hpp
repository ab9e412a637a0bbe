// File and directory I/O over POSIX: handles, whole-file reads and writes, listings, removal,
// dates and renaming. Every transfer loops over EINTR and short counts, sizes and offsets are
// 64-bit, and a failed transfer is never reported as done. OS failures come back as -1, false or
// none; the operations on file! values (datatypes/file_paths.hpp) decide which of them become
// language errors.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cell.hpp"

namespace zel::fs {

// Open modes (bit set).
namespace mode {
constexpr u32 read = 1, write = 2, append = 4, seek = 8;
}

// Handle level. A read opens an existing file (a directory is refused, as no file can be read
// from it); a write creates the file and truncates it unless append or seek is asked for.
int open_handle(const std::string& os_name, u32 modes); // -1 on failure
i64 handle_size(int handle);                            // -1 on failure or for a directory
i64 seek_handle(int handle, i64 offset);                // from the beginning; -1 on failure
// Reads until n bytes or the end of the file; answers the count, -1 on failure.
i64 read_handle(int handle, u8* buffer, u64 n);
// Writes all n bytes; answers n, or -1 when any of them could not be written.
i64 write_handle(int handle, const u8* bytes, u64 n);
bool close_handle(int handle);
// Closes a descriptor on every way out.
struct handle_guard {
    int fd;
    ~handle_guard() {
        if (fd >= 0) close_handle(fd);
    }
};
bool create_directory(const std::string& os_path);
bool path_exists(const std::string& os_path);

// The most bytes one read gives: every series index must fit in 31 bits.
constexpr u64 max_read_bytes = 0x7FFFFFFF;

// Byte level. `part` < 0 reads to the end of the file, `seek` < 0 reads from its start; a seek
// at or past the end gives no bytes. `whole` tells whether the read stopped at the end of the
// file rather than at the part limit.
enum class read_status { done, failed, too_large };
read_status read_file_bytes(const std::string& os_name, i64 part, i64 seek, std::string& bytes,
                            bool& whole);
// Why a write failed: the file could not be opened or made (`opened` false), or it did not take
// every byte (the OS error number).
struct write_failure {
    bool opened = false;
    int error = 0;
};
// Writes the bytes to the file (to standard output when `os_name` is null): after moving to
// `seek` when given (the file is then not truncated), or to the end with `append`. A write that
// fails leaves the file as it was (file_io_write.cpp says how). Answers the byte count, -1 when
// the file could not be opened or a byte could not be written (`why` says which).
i64 write_file_bytes(const std::string* os_name, std::string_view bytes, std::optional<i64> seek,
                     bool append, write_failure* why = nullptr);
// Whether the name names a folder: it ends with "/", is "." or "..", or ends with "/." or "/..".
bool names_dir(std::string_view os_name);

// Listing, removal, dates and renaming by OS name.
struct dir_entry {
    std::string name;
    bool folder; // a link counts as what it leads to
};
// Appends the folder's entries but "." and ".."; false when it cannot be listed.
bool list_dir(const std::string& os_path, std::vector<dir_entry>& entries);
// A folder name (`names_dir`) removes an empty folder, anything else a file.
bool remove_os_path(const std::string& os_name);
// The last-write time in UTC to the millisecond; none also for "name/" when name is no folder.
struct utc_stamp {
    i32 year, month, day, hour, minute, second;
    i64 nanoseconds;
};
std::optional<utc_stamp> last_write(const std::string& os_name);
// Never replaces an existing target.
bool move_os_path(const std::string& from, const std::string& to);
// The size of a file in bytes, -1 when it is a folder or cannot be opened or sized.
i64 os_file_size(const std::string& os_name);

// Raises access/cannot-write with the file (the word `stdout` when null) and the OS reason. The
// error's values are made above this floor (datatypes/file_paths.cpp).
[[noreturn]] void raise_write_failure(const cell* file, int error_number);

} // namespace zel::fs
