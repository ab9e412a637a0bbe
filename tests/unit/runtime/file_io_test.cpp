// The file layer under the actions: transfers that arrive in pieces, streams that cannot seek,
// files that report no size, failed writes, standard output, and the folder-name rule.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "datatypes/binary.hpp"
#include "datatypes/file_paths.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/text_codec.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

using namespace zel;

namespace {

// Each test gets its own fresh directory from mkdtemp, and TearDown deletes it. The stored name
// ends in a slash, so tests can append file names directly.
class file_layer : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // array rather than a string literal.
        char name[] = "/tmp/zel-fs-XXXXXX";
        // A fatal failure in SetUp skips the test body, so no test runs without a directory.
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = std::string(name) + "/";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload of remove_all reports failure instead of throwing, so a
        // directory that is already gone or only partly removable does not fail TearDown.
        std::filesystem::remove_all(dir, ec);
    }
};

// A writer that hands the bytes over in small pieces with pauses, so that every read returns
// short.
std::thread slow_writer(const std::string& fifo, const std::string& bytes) {
    // The lambda captures the path and the bytes by value, so the thread keeps its own copies
    // after the caller's strings go away.
    return std::thread([fifo, bytes] {
        // Opening a FIFO for writing blocks until some reader opens it, so the writer waits here
        // until read_file_bytes opens the pipe.
        int fd = ::open(fifo.c_str(), O_WRONLY);
        // The reader may stop early (a /part read): the writer then stops too.
        for (std::size_t i = 0; i < bytes.size(); i += 1000) {
            std::string piece = bytes.substr(i, 1000);
            // SIGPIPE is ignored, so a write after the reader has closed fails with an error
            // instead of ending the process, and the loop stops.
            if (::write(fd, piece.data(), piece.size()) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
}

// Builds deterministic bytes from the low byte of i*131 + i/97. For example, offset 97 gives 12708
// & 0xFF = 164. Bytes taken from the wrong offset therefore rarely match.
std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; i++) s += static_cast<char>((i * 131 + i / 97) & 0xFF);
    return s;
}

// Each row reads the whole pattern through the FIFO from a new writer. Here -1 means no limit for
// part and no offset for seek, as the expected value is built from them.
TEST_F(file_layer, short_reads_are_joined) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string fifo = dir + "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct row {
        i64 part, seek;
    } rows[] = {{-1, -1}, {25000, -1}, {-1, 12345}, {700, 40000}};
    std::string all = pattern(50000);
    for (const row& r : rows) {
        // The writer closing its end is what ends a read, so every row needs a new writer.
        std::thread writer = slow_writer(fifo, all);
        std::string bytes;
        bool whole = false;
        EXPECT_EQ(fs::read_file_bytes(fifo, r.part, r.seek, bytes, whole), fs::read_status::done);
        writer.join();
        std::string expected = all.substr(r.seek < 0 ? 0 : r.seek);
        if (r.part >= 0) expected = expected.substr(0, r.part);
        EXPECT_EQ(bytes, expected) << r.part << " " << r.seek;
        // whole is expected only when no part limit was given, even for the row that starts from
        // an offset.
        EXPECT_EQ(whole, r.part < 0);
    }
}

// stat reports size 0 for /proc/self/maps even though reading it yields text. The reader therefore
// cannot rely on the reported size and must read until end of file.
TEST_F(file_layer, files_that_report_no_size_are_read_whole) {
    struct stat st;
    ASSERT_EQ(::stat("/proc/self/maps", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    std::string bytes;
    bool whole = false;
    EXPECT_EQ(fs::read_file_bytes("/proc/self/maps", -1, -1, bytes, whole), fs::read_status::done);
    // More than 1000 bytes ending in a newline shows that reading did not stop at the reported
    // size of zero.
    EXPECT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes.back(), '\n');
}

TEST_F(file_layer, handles) {
    // Opening a directory for reading fails and returns -1, just as opening a missing path does.
    EXPECT_EQ(fs::open_handle(dir, fs::mode::read), -1); // a folder is no file to read
    EXPECT_EQ(fs::open_handle(dir + "missing", fs::mode::read), -1);
    int fd = fs::open_handle(dir + "f", fs::mode::write);
    ASSERT_GE(fd, 0);
    // 3 << 20 is 3145728 bytes, large enough that the transfer is not a single small block.
    std::string data = pattern(3 << 20);
    EXPECT_EQ(fs::write_handle(fd, reinterpret_cast<const u8*>(data.data()), data.size()),
              static_cast<i64>(data.size()));
    EXPECT_EQ(fs::handle_size(fd), static_cast<i64>(data.size()));
    EXPECT_TRUE(fs::close_handle(fd));
    fd = fs::open_handle(dir + "f", fs::mode::read);
    ASSERT_GE(fd, 0);
    // After seeking to 100, the read asks for the full size but returns only the size minus 100,
    // because that is all that remains.
    EXPECT_EQ(fs::seek_handle(fd, 100), 100);
    std::string back(data.size(), '\0');
    EXPECT_EQ(fs::read_handle(fd, reinterpret_cast<u8*>(back.data()), back.size()),
              static_cast<i64>(data.size()) - 100);
    EXPECT_EQ(back.substr(0, data.size() - 100), data.substr(100));
    EXPECT_TRUE(fs::close_handle(fd));
    EXPECT_TRUE(fs::create_directory(dir + "sub"));
    // Creating a directory that already exists returns false.
    EXPECT_FALSE(fs::create_directory(dir + "sub"));
    EXPECT_TRUE(fs::path_exists(dir + "sub"));
    EXPECT_FALSE(fs::path_exists(dir + "none"));
}

// /dev/full opens for writing but fails every write, so the call returns -1 rather than a byte
// count.
TEST_F(file_layer, failed_writes_are_failures) {
    EXPECT_EQ(fs::write_file_bytes(&(const std::string&)std::string("/dev/full"), "x", {}, false),
              -1);
    std::string folder = dir;
    // A directory as the target, and a path under a missing parent (even with the last argument
    // true), both give -1.
    EXPECT_EQ(fs::write_file_bytes(&folder, "x", {}, false), -1);
    std::string missing = dir + "no/such";
    EXPECT_EQ(fs::write_file_bytes(&missing, "x", {}, true), -1);
    std::string good = dir + "ok";
    EXPECT_EQ(fs::write_file_bytes(&good, "four", {}, false), 4);
    // Writing empty content to an existing file returns 0 and leaves the file at zero bytes.
    EXPECT_EQ(fs::write_file_bytes(&good, "", {}, false), 0);
    EXPECT_EQ(std::filesystem::file_size(good), 0u);
}

// By these rows a name is a folder if it ends in a slash, or if its last part is exactly "." or
// "..". Names such as "a.", "..." and "a/..." are not folders, the empty name is not one, and a
// backslash does not count as a separator.
TEST(file_names, folder_names) {
    struct row {
        const char* name;
        bool folder;
    } rows[] = {
        {"dir/", true}, {"/", true},    {".", true},    {"..", true},    {"a/.", true},
        {"a/..", true}, {"a", false},   {"", false},    {"a.", false},   {"a/...", false},
        {"a/b", false}, {"a\\", false}, {"...", false}, {"/x/y/", true},
    };
    for (const row& r : rows) EXPECT_EQ(fs::names_dir(r.name), r.folder) << r.name;
}

} // namespace
