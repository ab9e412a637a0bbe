// Test fixture of the file I/O tests: a fresh temporary folder per test, source text evaluated
// with its result described, and the Python view of the folder (file_oracle.py).
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datatypes/actions.hpp"
#include "datatypes/context.hpp"
#include "datatypes/date.hpp"
#include "datatypes/file.hpp"
#include "datatypes/file_paths.hpp"
#include "datatypes/function.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/text_out.hpp"
#include "evaluator/interp.hpp"
#include "evaluator/load_text.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"
#include "tests/unit/command_output.hpp"

namespace zel::test {

// "-" stands for an empty value. Otherwise each two hex digits make one byte, and an odd last
// digit is dropped.
inline std::string hex_decode(const std::string& hex) {
    if (hex == "-") return {};
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// What an evaluation gave.
struct outcome {
    // The other fields are filled only when no error occurs, and the date fields only for a date!.
    // ms_of_day stays -1 otherwise.
    u32 error = 0; // the code of the error raised, 0 when none
    u32 type = 0;
    std::string bytes;              // text (UTF-8, OS bytes kept) or binary bytes
    std::vector<std::string> items; // a block's texts
    std::string mold;
    i32 year = 0, month = 0, day = 0;
    i64 ms_of_day = -1; // a date's time in milliseconds
};

// A binary's bytes run from its head (w1) to the used end, and a head past the end gives an empty
// string. String types are encoded to UTF-8 with OS bytes kept. Any other type gives an empty
// string.
inline std::string text_of(const cell* c) {
    if (is(c, type_id::binary)) {
        series_buffer* b = buffer_of(c->w2);
        u32 n = used_units(b) > c->w1 ? used_units(b) - c->w1 : 0;
        return std::string(reinterpret_cast<const char*>(head_ptr(b)) + c->w1, n);
    }
    if (is_any_string_type(type_of(c))) return utf8::encode_string(c, -1, utf8::flag::lossless);
    return {};
}

// The Python facts about a folder.
struct folder_facts {
    struct entry {
        bool dir = false;
        i64 size = 0;
        i32 year = 0, month = 0, day = 0;
        i64 ms_of_day = 0;
    };
    // Every map is keyed by the path after it is decoded from hex.
    std::map<std::string, entry> entries;
    std::map<std::string, std::string> bytes, text;
    std::map<std::string, std::set<std::string>> lists;
};

class file_test : public ::testing::Test {
  protected:
    std::string dir; // ends with "/"

    void SetUp() override {
        // mkdtemp replaces the X's with a new, unique folder name.
        char name[] = "/tmp/zel-files-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = std::string(name) + "/";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing in TearDown.
        std::filesystem::remove_all(dir, ec);
    }

    static std::string oracle(const std::string& args) {
        std::string command = std::string("python3 ") + ZEL_SOURCE_DIR +
                              "/tests/unit/datatypes/file_oracle.py " + args;
        return command_output(command);
    }
    // bin.dat existing is taken as proof that the oracle script ran.
    void make_fixtures() {
        oracle("setup " + dir);
        ASSERT_TRUE(std::filesystem::exists(dir + "bin.dat")) << "python3 oracle did not run";
    }
    // Each line holds a kind and a hex path, then fields that depend on the kind. An entry carries
    // a kind word, a size, a date and h m s ms. A "list" line carries any number of hex names.
    folder_facts facts() {
        folder_facts f;
        std::istringstream in(oracle("facts " + dir));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, path;
            words >> kind >> path;
            path = hex_decode(path);
            if (kind == "entry") {
                folder_facts::entry e;
                std::string what;
                i32 h, m, s, ms;
                words >> what >> e.size >> e.year >> e.month >> e.day >> h >> m >> s >> ms;
                e.dir = what == "dir";
                // Example: 01:02:03.004 gives ((1*60+2)*60+3)*1000+4 = 3723004 ms.
                e.ms_of_day = ((h * 60 + m) * 60 + s) * 1000LL + ms;
                f.entries[path] = e;
            } else if (kind == "bytes" || kind == "text") {
                std::string hex;
                words >> hex;
                (kind == "bytes" ? f.bytes : f.text)[path] = hex_decode(hex);
            } else if (kind == "list") {
                std::set<std::string>& names = f.lists[path];
                std::string hex;
                while (words >> hex) names.insert(hex_decode(hex));
            }
        }
        return f;
    }

    // Binds a global word to a file! of the OS name.
    static void bind(const char* word, const std::string& os_name) {
        cell value;
        file::init_cell_os_name(&value, os_name, false);
        // The file! value sits on the data stack while the word is set, then the stack is cut back
        // to where it was.
        cell* held = stack::push_value(&value);
        cell w = context::global_word(symbol::intern_text(word));
        context::set_word_value(&w, held);
        stack::top = held;
    }
    // Binds `f` to a name inside the test folder.
    void bind_in(const char* word, const std::string& name) { bind(word, dir + name); }

    // Loads the source and evaluates it, then reads the result at top-1: its text or bytes, a
    // block's item texts, a date's parts and its mold. On an unwind the stack goes back to the
    // saved mark and only the error code is kept.
    static outcome run(const std::string& source) {
        outcome o;
        cell code;
        if (!load_text::block_from_text(source, &code)) {
            ADD_FAILURE() << "does not load: " << source;
            return o;
        }
        cell* holder = stack::push_value(&code);
        stack::mark m = stack::save();
        try {
            interp::evaluate_block(holder, false);
            cell* value = stack::top - 1;
            o.type = type_of(value);
            o.bytes = text_of(value);
            if (is(value, type_id::block)) {
                // The buffer is looked up again on every step, and items run from the block's head
                // index to the used end.
                for (u32 i = value->w1;; i++) {
                    series_buffer* b = buffer_of(value->w2);
                    if (i >= used_units(b)) break;
                    cell item = head_cell(b)[i];
                    o.items.push_back(text_of(&item));
                }
            }
            if (is(value, type_id::date)) {
                o.year = date::packed::year(value->w1);
                o.month = date::packed::month(value->w1);
                o.day = date::packed::day(value->w1);
                // The date's float is the time of day in seconds, so it is scaled to milliseconds
                // and rounded.
                o.ms_of_day = std::llround(float_of(value) * 1000.0);
            }
            cell out;
            out::new_string(&out);
            cell* molded = stack::push_value(&out);
            actions::mold_typed(value, molded, {}, nullptr, 1 << 20, 0);
            o.mold = utf8::encode_string(molded);
        } catch (const unwind&) {
            stack::restore(m);
            o.error = error::last_code();
        }
        // The stack is cut back to holder, which drops the code block and everything pushed after
        // it.
        stack::top = holder;
        return o;
    }

    static u32 code(err::id id) { return id.code(); }

    // Gives an empty string when the file cannot be opened.
    std::string contents(const std::string& name) {
        std::string out;
        if (FILE* f = std::fopen((dir + name).c_str(), "rb")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
            std::fclose(f);
        }
        return out;
    }
    void put(const std::string& name, const std::string& bytes) {
        FILE* f = std::fopen((dir + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

} // namespace zel::test
