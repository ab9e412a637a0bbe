// Test helpers for objects, errors and ports: value makers, mold and form into UTF-8 and the code
// of a raised error. The series and objects the makers answer are kept (see kept_cells.hpp): the
// fixtures release them in TearDown.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "datatypes/actions.hpp"
#include "datatypes/context.hpp"
#include "datatypes/object.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"
#include "tests/unit/kept_cells.hpp"
#include "tests/unit/raised.hpp"

namespace zel::test {

inline cell block_of(std::initializer_list<cell> cells, u32 type = type_id::block) {
    cell b = keep(cell{type, 0, memory::new_cell_series(static_cast<u32>(cells.size()) + 1), 0});
    for (const cell& c : cells) *memory::append_cell_slot(&b) = c;
    return b;
}
inline cell word(const char* text, u32 type = type_id::word) {
    return cell{type, 0, symbol::intern_text(text), context::unbound};
}
inline cell set_word(const char* text) {
    return word(text, type_id::set_word);
}
inline cell integer(i32 n) {
    cell c;
    return *init_integer(&c, n);
}
inline cell none_value() {
    return cell{type_id::none, 0, 0, 0};
}
inline cell text(const char* s) {
    cell c;
    string::init_cell_bytes(&c, 16);
    keep(c);
    string::append_c_text(&c, s);
    return c;
}
inline const cell* block_at(const cell& b, u32 i) {
    return head_cell(buffer_of(b.w2)) + b.w1 + i;
}
inline u32 block_length(const cell& b) {
    return used_units(buffer_of(b.w2)) - b.w1;
}

inline std::string molded(cell v, bool only = false, bool all = false, bool flat = false,
                          cell* part = nullptr, i32 limit = 1000000) {
    gc::root keep_value(&v);
    cell out;
    gc::root keep_out(&out);
    out::new_string(&out);
    actions::mold_typed(&v, &out, {.only = only, .all = all, .flat = flat}, part, limit, 0);
    return utf8::encode_string(&out);
}
inline std::string formed(cell v) {
    gc::root keep_value(&v);
    cell out;
    gc::root keep_out(&out);
    out::new_string(&out);
    actions::form_typed(&v, &out, nullptr, 1000000);
    return utf8::encode_string(&out);
}

template <class F> bool raises(err::id id, F&& f) {
    return raised(f) == id.code();
}

// An object from set-word / value pairs, without evaluation, kept.
inline cell object_of(std::initializer_list<cell> spec, const cell* proto = nullptr) {
    cell b = block_of(spec);
    cell* base = stack::top;
    cell o = *object::new_from_proto(&b, proto, true);
    stack::top = base;
    return keep(o);
}

// What a make function answers for the prototype and the block it is made from, put on the data
// stack as the action takes them; the stack is put back and the result kept.
template <class Make> cell made(Make make, u32 type, cell proto, cell spec) {
    cell* base = stack::top;
    cell* p = stack::push_value(&proto);
    cell* s = stack::push_value(&spec);
    make(p, s, type);
    cell r = *p;
    stack::top = base;
    return keep(r);
}

// Puts the data stack back and lets the kept values go after each test.
class kept_values_test : public testing::Test {
  protected:
    void SetUp() override { base = stack::top; }
    void TearDown() override {
        stack::top = base;
        release_kept();
    }
    cell* base = nullptr;
};

} // namespace zel::test
