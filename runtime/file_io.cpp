// File and directory I/O over POSIX. Transfers loop until every byte has moved or the OS reports
// a failure, so a short count never passes for a whole file.
#include "runtime/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace zel::fs {

int open_handle(const std::string& os_name, u32 modes) {
    int flags = O_CLOEXEC;
    if (modes == mode::read) {
        flags |= O_RDONLY;
    } else {
        flags |= O_WRONLY | O_CREAT;
        if (!(modes & (mode::append | mode::seek))) flags |= O_TRUNC;
    }
    int fd;
    do {
        fd = ::open(os_name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (modes == mode::read && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

i64 handle_size(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
}

i64 seek_handle(int handle, i64 offset) {
    off_t at = ::lseek(handle, static_cast<off_t>(offset), SEEK_SET);
    return at < 0 ? -1 : static_cast<i64>(at);
}

namespace {
// The most one read or write call is given: larger counts are not portable.
constexpr u64 piece_limit = 0x40000000;

// Moves n bytes piece by piece through `move(done, want)`, one read or write call that answers
// the bytes it moved (0: no more, -1: failed, errno set); a piece that a signal interrupted is
// tried again. Answers the bytes moved, or -1.
template <class Move> i64 in_pieces(u64 n, Move move) {
    u64 done = 0;
    while (done < n) {
        ssize_t moved = move(done, std::min(n - done, piece_limit));
        if (moved < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (moved == 0) break;
        done += static_cast<u64>(moved);
    }
    return static_cast<i64>(done);
}
} // namespace

i64 read_handle(int handle, u8* buffer, u64 n) {
    return in_pieces(n, [&](u64 at, u64 want) { return ::read(handle, buffer + at, want); });
}

i64 write_handle(int handle, const u8* bytes, u64 n) {
    i64 done = in_pieces(n, [&](u64 at, u64 want) {
        for (;;) {
            ssize_t put = ::write(handle, bytes + at, want);
            if (put >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return put;
            // A descriptor in non-blocking mode (a terminal or pipe shared with another
            // program) is waited for rather than given up on.
            pollfd ready{handle, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return ssize_t{-1};
        }
    });
    // A write that moves nothing of a non-empty rest would loop for ever: it fails.
    if (done >= 0 && static_cast<u64>(done) < n) {
        errno = EIO;
        return -1;
    }
    return done;
}

bool close_handle(int handle) {
    // A close interrupted by a signal has still released the descriptor: never retry it.
    return ::close(handle) == 0 || errno == EINTR;
}

bool create_directory(const std::string& os_path) {
    return ::mkdir(os_path.c_str(), 0777) == 0;
}

bool path_exists(const std::string& os_path) {
    struct stat st;
    return ::stat(os_path.c_str(), &st) == 0;
}

namespace {
// Skips n bytes of a stream that cannot seek.
bool skip_bytes(int fd, i64 n) {
    u8 scrap[65536];
    while (n > 0) {
        i64 got = read_handle(fd, scrap, static_cast<u64>(n < 65536 ? n : 65536));
        if (got < 0) return false;
        if (got == 0) break;
        n -= got;
    }
    return true;
}
} // namespace

read_status read_file_bytes(const std::string& os_name, i64 part, i64 seek, std::string& bytes,
                            bool& whole) {
    bytes.clear();
    whole = true;
    handle_guard h{open_handle(os_name, mode::read)};
    if (h.fd < 0) return read_status::failed;
    struct stat st;
    if (::fstat(h.fd, &st) != 0) return read_status::failed;
    // Files of the proc and sys kinds report a size of 0 and still have content: the reported
    // size is only a first guess at the buffer.
    i64 expected = S_ISREG(st.st_mode) && st.st_size > 0 ? st.st_size : -1;
    if (seek > 0) {
        if (expected >= 0 && seek >= expected) return read_status::done;
        if (seek_handle(h.fd, seek) < 0) {
            if (errno != ESPIPE || !skip_bytes(h.fd, seek)) return read_status::failed;
        }
        if (expected >= 0) expected -= seek;
    }
    if (part == 0) {
        whole = false;
        return read_status::done;
    }
    // A part beyond what a series can hold is no limit at all.
    if (part > static_cast<i64>(max_read_bytes)) part = -1;
    u64 limit = part > 0 ? static_cast<u64>(part) : max_read_bytes + 1;
    if (expected >= 0 && part < 0 && static_cast<u64>(expected) > max_read_bytes)
        return read_status::too_large;
    u64 chunk = expected > 0 ? static_cast<u64>(expected) : 65536;
    // The first read goes straight into the bytes; later ones (mostly the one that finds the end
    // of a file read whole) into a buffer of their own, so that no room is cleared for nothing.
    u8 more[65536];
    for (bool first = true;; first = false) {
        u64 want = std::min<u64>(chunk, limit - bytes.size());
        if (first) bytes.resize(want);
        u8* into = first ? reinterpret_cast<u8*>(bytes.data()) : more;
        i64 got = read_handle(h.fd, into, want);
        if (got < 0) return read_status::failed;
        if (first)
            bytes.resize(static_cast<std::size_t>(got));
        else
            bytes.append(reinterpret_cast<const char*>(more), static_cast<std::size_t>(got));
        if (static_cast<u64>(got) < want) break; // the end of the file
        if (bytes.size() >= limit) {
            if (part < 0) return read_status::too_large;
            whole = false;
            break;
        }
        chunk = 65536;
    }
    return read_status::done;
}

bool names_dir(std::string_view name) {
    auto ends = [&](std::string_view tail) {
        return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
    };
    return ends("/") || name == "." || name == ".." || ends("/.") || ends("/..");
}

bool list_dir(const std::string& os_path, std::vector<dir_entry>& entries) {
    std::string path = os_path.empty() ? std::string("./") : os_path;
    if (path.back() != '/') path += '/';
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    struct dir_guard {
        DIR* d;
        ~dir_guard() { ::closedir(d); }
    } guard{dir};
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) return errno == 0;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // A link counts as what it leads to.
            struct stat st;
            std::string full = path + std::string(name);
            folder = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({std::string(name), folder});
    }
}

bool remove_os_path(const std::string& os_name) {
    if (names_dir(os_name)) return ::rmdir(os_name.c_str()) == 0;
    return ::unlink(os_name.c_str()) == 0;
}

std::optional<utc_stamp> last_write(const std::string& os_name) {
    struct stat st;
    struct tm t;
    if (::stat(os_name.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) && !os_name.empty() && os_name.back() == '/') return std::nullopt;
    if (!::gmtime_r(&st.st_mtim.tv_sec, &t)) return std::nullopt;
    utc_stamp when{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0};
    when.nanoseconds = st.st_mtim.tv_nsec / 1000000 * 1000000; // to the millisecond
    return when;
}

bool move_os_path(const std::string& from, const std::string& to) {
    // An existing target is kept: renaming never destroys another file.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

i64 os_file_size(const std::string& os_name) {
    if (names_dir(os_name)) return -1;
    // Opened without waiting: a named pipe with no writer would otherwise block for ever.
    int fd;
    do {
        fd = ::open(os_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    handle_guard h{fd};
    if (h.fd < 0) return -1;
    return handle_size(h.fd);
}

} // namespace zel::fs
