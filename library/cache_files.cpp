/*
 * Replaces a file's contents by writing a temporary file beside it and renaming it over the
 * target. It also exposes this, and a reader that turns bytes into text, as routines. The
 * temporary's name is handed to a pending-removal guard while signals are held.
 */
#include "library/cache_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "datatypes/file.hpp"
#include "datatypes/file_paths.hpp"
#include "datatypes/formed.hpp"
#include "library/routine_table.hpp"
#include "runtime/pending_removal.hpp"
#include "runtime/stack.hpp"

namespace zel::cache_files {

// Answers true only when every byte is written, close succeeds and rename succeeds. Otherwise the
// temporary, such as "cache.bin.part-4242-0", is unlinked and the answer is false.
bool replace_file(const std::string& os_name, std::string_view bytes) {
    // Unique per process and per call, so two writers of one entry never share a file.
    static std::atomic<unsigned> serial{0};
    std::string temp =
        os_name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    int fd = -1;
    pending_removal::guard pending;
    {
        pending_removal::signals_held held;
        // O_EXCL refuses an existing file rather than reuse it. An open interrupted by a signal is
        // retried.
        do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) pending.hold(temp);
    }
    if (fd < 0) return false;
    bool written = fs::write_handle(fd, reinterpret_cast<const u8*>(bytes.data()), bytes.size()) ==
                   static_cast<i64>(bytes.size());
    // A failed close counts as a failed write.
    bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temp.c_str(), os_name.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

void replace_file_routine() {
    std::optional<std::string> name = file::to_os_text(stack::arg(0));
    // A name with no OS form answers false without writing anything.
    routines::answer_logic(name && replace_file(*name, formed::bytes_of(stack::arg(1))));
}

void text_of_bytes_routine() {
    cell* text = fs::push_read_bytes(formed::bytes_of(stack::arg(0)), {});
    routines::answer(*text);
}

} // namespace zel::cache_files
