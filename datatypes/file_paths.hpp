// The file layer under the file! actions: reading, listing, writing, removing, dating and
// renaming files named by file! values, with the language errors their failures raise. The OS
// work is runtime/file_io's; this unit turns names into OS text and bytes into values.
#pragma once
#include <string>

#include "runtime/file_io.hpp"

namespace zel::fs {

// Each answers a cell on the data stack.
// `read_path` lists a folder name, else reads the file (/part and /seek cells or null) as
// string!, binary! or a block of lines; it raises access/cannot-open when the file cannot be
// read.
// What bytes read in become: binary! with `binary`, else a block of lines with `lines`, else text.
struct read_shape {
    bool binary = false;
    bool lines = false;
};
cell* read_path(const cell* file, const cell* part, const cell* seek, read_shape shape);
// Bytes read in, as `read_path` gives them: a binary!, a block of lines, or text with CR LF and a
// lone CR turned into LF (invalid UTF-8 raises access/invalid-utf8; a sequence cut off at the
// end is invalid only when `whole`). Answers the cell on the data stack.
cell* push_read_bytes(const std::string& bytes, read_shape shape, bool whole = true);
// Raises access/cannot-open when the folder cannot be listed.
cell* list_directory(const cell* file);
// `file` null writes to standard output. A string! goes out as UTF-8 with its line ends as they
// are (so `binary` changes nothing), a binary! as its bytes, any other value molded; with `lines`
// each value of a block, or the one value, is followed by LF. Everything is converted before the
// file is opened. Answers the count of bytes written, -1 when nothing could be written or a write
// failed (`why` tells the two failures apart). A /part that is not an integer! of 0 or more
// raises script/invalid-refine-arg.
i64 write_path(const cell* file, const cell* data, const cell* part, const cell* seek, bool binary,
               bool append, bool lines, write_failure* why = nullptr);
bool remove_path(const cell* file);
// The last-write time as a date! in UTC to the millisecond, or none! (also for "name/" when
// name is no folder).
cell* stat_path(const cell* file);
bool move_path(const cell* from, const cell* to);
// The size of a file in bytes, -1 when it is a folder or cannot be opened or sized.
i64 file_size(const cell* file);

// The routines `create-dir` and `exists?`, as functions of their argument. `create_dir` raises
// access/no-create when the OS refuses.
void create_dir(const cell* path);
bool exists(const cell* path);

} // namespace zel::fs
