// error!: the catalog object, the error prototype, making errors from codes, blocks and strings,
// and the helpers of the raiser, the evaluator and the argument checks.
#include "datatypes/error.hpp"

#include <cstring>

#include "datatypes/basic.hpp"
#include "datatypes/context.hpp"
#include "datatypes/evaluation.hpp"
#include "datatypes/object.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/assert.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::error {

namespace {
// Rooted slots: the catalog, the prototype and system/state (none! until handed over).
cell* catalog_slot = nullptr;
cell* prototype_slot = nullptr;
// Stays none! until set_state hands over an object; until then stack_trace_level answers 1 and
// loading_files answers none!.
cell* state_slot = nullptr;
// Filler for stack pushes, for missing arguments and for the prototype's empty fields.
const cell none_cell{type_id::none, 0, 0, 0};

cell word_of_symbol(u32 symbol) {
    return cell{type_id::word, 0, symbol, context::unbound};
}

// Decodes the UTF-8 bytes of the view into a fresh string! cell.
cell new_string(std::string_view text) {
    cell s{};
    string::decode_buffer(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()),
                          &s, string::encoding_utf8);
    return s;
}

// An object with one field per (symbol, value), in order.
cell new_object(u32 n) {
    // The context has room for n fields and gets a new class id, and its self cell is set to the
    // object itself.
    cell o{};
    object::init_cell_empty(&o, n);
    object::set_class(&o, object::next_class_id());
    *context::self_cell(context_node(&o)) = o;
    return o;
}

void add_field(const cell* object, u32 symbol, const cell* value) {
    cell w = word_of_symbol(symbol);
    context::put_word_value(context_node(object), &w, value);
}

// Each category holds `code` (category index times 100), `type` (the title), then one field per
// table entry of that category in table order, so an id's field position minus 2 is its code
// within the category: the third id of category 1 sits at field 4 and has code 102. The catalog,
// each category and the current message are pushed while the objects are built, so they stay on
// the data stack across the allocations that follow.
cell make_catalog() {
    cell* base = stack::top;
    cell* catalog = stack::push_value(&none_cell);
    *catalog = new_object(err::category_count);
    for (u16 c = 0; c < err::category_count; c++) {
        cell* category = stack::push_value(&none_cell);
        *category = new_object(4);
        cell code{};
        init_integer(&code, c * 100);
        add_field(category, sym::code, &code);
        cell* value = stack::push_value(&none_cell);
        *value = new_string(err::categories[c].title);
        add_field(category, sym::type_, value);
        for (const err::entry& e : err::entries) {
            if (e.category != c) continue;
            *value = message_from_source(e.message);
            add_field(category, symbol::intern_text(e.name), value);
        }
        add_field(catalog, symbol::intern_text(err::categories[c].name), category);
        // Drops this category's two slots (category and value); the catalog slot stays until the
        // final reset to base.
        stack::drop_values(2);
    }
    cell result = *catalog;
    stack::top = base;
    return result;
}

cell make_prototype() {
    cell* base = stack::top;
    cell* proto = stack::push_value(&none_cell);
    *proto = new_object(field::count);
    // The order must match the field enum, since field_of reads fields by position.
    const u32 names[field::count] = {sym::code, sym::type_, sym::id,    sym::arg1,  sym::arg2,
                                     sym::arg3, sym::near,  sym::where, sym::stack, sym::files};
    for (u32 name : names) add_field(proto, name, &none_cell);
    cell result = *proto;
    stack::top = base;
    return result;
}

u32 ctx_of(const cell* c) {
    return context_node(c);
}

// The catalog's category object named by a word, with its index; false when there is none.
bool find_category(const cell* word, u32* index, cell* category) {
    // Any word type is accepted; its symbol is looked up among the catalog's fields, and a field
    // whose value is not an object counts as missing.
    if (!is_any_word_type(type_of(word))) return false;
    i32 i = object::find_field(catalog(), symbol_of(word));
    if (i < 0) return false;
    cell c = context::values_base(ctx_of(catalog()))[i];
    if (type_of(&c) != type_id::object) return false;
    *index = static_cast<u32>(i);
    *category = c;
    return true;
}

// Takes the context's own key word at that position and makes it a plain word!, so `type` and `id`
// name the catalog's keys.
inline cell bound_key(u32 ctx, u32 index) {
    cell w = *context::key_word(ctx, index);
    w.header = type_id::word;
    return w;
}

[[noreturn]] void invalid_spec_field(u32 symbol) {
    cell w = context::global_word(symbol);
    raise(err::E("script", "invalid-spec-field"), &w);
}

// A new error! (pushed): a copy of the prototype with type id 34, class 1 and no handlers. Every
// raise makes one: its values are copied as they are, unless a function among them must be made
// anew for the copy (the general copy does that then).
cell* push_new_error() {
    // The values are copied cell by cell into the cloned key context, and the tail is set so that
    // the values series holds exactly n cells. If any value is a function, the stack is cut back
    // to e and the general object copy is pushed in that same slot instead. The result is
    // rewrapped as an error! of the error class.
    const cell* proto = prototype();
    cell* e = stack::push_value(&none_cell);
    cell copy = *proto;
    context::clone_keys(&copy, context::kind::object);
    u32 n = context::key_count(context_node(proto));
    const cell* from = context::values_base(context_node(proto));
    series_buffer* vb = buffer_of(context_values(context::context_cell(context_node(&copy))));
    cell* to = head_cell(vb);
    bool functions = false;
    for (u32 i = 0; i < n; i++) {
        to[i] = from[i];
        functions |= type_of(from + i) == type_id::function;
    }
    vb->tail = vb->head + n * sizeof(cell);
    if (functions) {
        stack::top = e;
        e = object::push_copy(proto, false, nullptr, false);
        copy = *e;
    }
    *e = object::make_cell(context_node(&copy), object::error_class, 0, type_id::error);
    return e;
}

// The code is stored before it is checked, so the raised out-of-range error carries it as its
// argument. The code splits into a category (code / 100) and a field (code % 100 + 2): code 305
// reads field 7 of category 3. A negative code, a missing category or a category with too few
// fields is out of range.
cell* make_from_code(cell* e, i32 code) {
    cell code_cell{};
    init_integer(&code_cell, code);
    *field_of(e, field::code) = code_cell;
    u32 categories = object::field_count(catalog());
    if (code < 0 || static_cast<u32>(code / 100) >= categories)
        raise(err::E("script", "out-of-range"), &code_cell);
    u32 c = static_cast<u32>(code / 100);
    cell category = context::values_base(ctx_of(catalog()))[c];
    u32 index = static_cast<u32>(code % 100) + 2;
    if (type_of(&category) != type_id::object || index >= object::field_count(&category))
        raise(err::E("script", "out-of-range"), &code_cell);
    *field_of(e, field::type) = bound_key(ctx_of(catalog()), c);
    *field_of(e, field::id) = bound_key(context_node(&category), index);
    return e;
}

// Checks `type` and `id` of an error made from a block and sets its code.
void classify(cell* e) {
    // find_field answers a negative index for an unknown id, so the `index < 2` test rejects that
    // case as well as `code` and `type`.
    cell type = *field_of(e, field::type);
    u32 c;
    cell category{};
    if (!find_category(&type, &c, &category)) invalid_spec_field(sym::type_);
    cell id = *field_of(e, field::id);
    if (is_none(&id) || is_unset(&id)) invalid_spec_field(sym::id);
    if (type_of(&id) != type_id::word) raise(err::E("script", "invalid-arg"), &id);
    i32 index = object::find_field(&category, symbol_of(&id));
    // `code` and `type` are not ids: their positions would give another category's codes.
    if (index < 2) invalid_spec_field(sym::id);
    *field_of(e, field::type) = bound_key(ctx_of(catalog()), c);
    *field_of(e, field::id) = bound_key(context_node(&category), static_cast<u32>(index));
    cell code{};
    // This is the inverse of make_from_code: category 1, field 4 gives code 102.
    init_integer(&code, static_cast<i32>(c * 100) + index - 2);
    *field_of(e, field::code) = code;
}

// An empty block, or one whose head is at or past its tail, is an invalid error. A leading word
// takes the form [type id], with none! as the id when only one word is given, so classify then
// raises. A leading set-word binds the block to the error's own context and evaluates it, so its
// set-words fill the fields; the stack is restored afterwards, dropping what evaluation left.
cell* make_from_block(cell* e, cell* block) {
    series_buffer* b = buffer_of(node_of(block));
    u32 n = used_units(b);
    if (head_index(block) >= n) raise(err::E("internal", "invalid-error"));
    cell first = head_cell(b)[head_index(block)];
    if (type_of(&first) == type_id::word) {
        *field_of(e, field::type) = first;
        *field_of(e, field::id) = head_index(block) + 1 < n
                                      ? head_cell(buffer_of(node_of(block)))[head_index(block) + 1]
                                      : none_cell;
        classify(e);
    } else if (type_of(&first) == type_id::set_word) {
        context::bind_block_words(block, context_node(e), false);
        cell* mark = stack::top;
        evaluation::evaluate_block(block);
        stack::top = mark;
        classify(e);
    } else {
        raise(err::E("internal", "invalid-error"));
    }
    return e;
}
} // namespace

// The roots are appended as none! before the builders run, and catalog_slot doubles as the done
// flag, so calls after the first return at once.
void set_up() {
    if (catalog_slot) return;
    catalog_slot = roots::append(&none_cell);
    prototype_slot = roots::append(&none_cell);
    state_slot = roots::append(&none_cell);
    *catalog_slot = make_catalog();
    *prototype_slot = make_prototype();
}

const cell* catalog() {
    set_up();
    return catalog_slot;
}
const cell* prototype() {
    set_up();
    return prototype_slot;
}
// Every raised error is a copy of this prototype, so its key table is fitted once here rather than
// on each copy.
void set_prototype(const cell* p) {
    set_up();
    *prototype_slot = *p;
    // Every error raised is a copy of it.
    context::fit_key_table(context_node(p));
}
void set_state(const cell* s) {
    set_up();
    *state_slot = *s;
}

// One pair of surrounding double quotes is stripped: source "\"Oops\"" gives Oops. A lone quote
// character is shorter than 2 and is kept as it stands.
cell message_from_source(std::string_view source) {
    if (source.size() >= 2 && source.front() == '"' && source.back() == '"')
        return new_string(source.substr(1, source.size() - 2));
    return new_string(source);
}

namespace {
// The name of a catalog id, from the built-in table.
std::string_view id_name(err::id id) {
    // Starts at 2 so that the count matches field positions in a category. Only entries of the
    // id's category are counted, and an index past them answers "invalid-error".
    u16 index = 2;
    for (const err::entry& entry : err::entries) {
        if (entry.category != id.category) continue;
        if (index++ == id.index) return entry.name;
    }
    return "invalid-error";
}

// Classifies an error the runtime raises. A catalog that a program has changed must not make the
// raising raise again (and so without end): when the catalog no longer holds the category or the
// id, `type` and `id` are plain words of their built-in names, which the report shows as an
// invalid error.
void classify_id(cell* e, err::id id) {
    // The code is always set. Bound keys are used only when the catalog still has the category and
    // enough keys; otherwise plain unbound words of the built-in names are used.
    cell code{};
    init_integer(&code, static_cast<i32>(id.code()));
    *field_of(e, field::code) = code;
    const cell* c = catalog();
    if (id.category < context::key_count(ctx_of(c))) {
        cell category = context::values_base(ctx_of(c))[id.category];
        if (type_of(&category) == type_id::object &&
            id.index < context::key_count(context_node(&category))) {
            cell* fields = field_of(e, 0);
            fields[field::type] = bound_key(ctx_of(c), id.category);
            fields[field::id] = bound_key(context_node(&category), id.index);
            return;
        }
    }
    *field_of(e, field::type) =
        word_of_symbol(symbol::intern_text(err::categories[id.category].name));
    *field_of(e, field::id) = word_of_symbol(symbol::intern_text(id_name(id)));
}
} // namespace

cell build(err::id id, const cell* arg1, const cell* arg2, const cell* arg3) {
    // Before set_up has made the catalog, the answer is a bare error! cell that carries only the
    // code.
    if (!catalog_slot) return cell{type_id::error, 0, id.code(), 0};
    cell* base = stack::top;
    // The arguments stay on the data stack while the error is made: it allocates.
    const cell* args[3] = {arg1, arg2, arg3};
    // n is the position of the last non-null argument: with arg3 given and arg2 null, n is 3 and
    // arg2's slot is pushed as none!, but the loop below skips it, leaving the prototype's none!.
    u32 n = arg3 ? 3 : arg2 ? 2 : arg1 ? 1 : 0;
    for (u32 i = 0; i < n; i++) stack::push_value(args[i] ? args[i] : &none_cell);
    cell* e = push_new_error();
    classify_id(e, id);
    cell* fields = field_of(e, 0);
    for (u32 i = 0; i < n; i++)
        if (args[i]) fields[field::arg1 + i] = base[i];
    cell result = *e;
    stack::top = base;
    return result;
}

// The spec is copied to a stack slot first, so the block path evaluates that slot and the value
// survives allocation. A string! becomes user/message with the string as arg1. Any other type
// raises bad-make-arg with error! and the spec.
cell* make(cell* proto, cell* spec, u32) {
    cell* base = stack::top;
    cell s = *spec;
    cell* spec_slot = stack::push_value(&s);
    cell* e = push_new_error();
    switch (type_of(&s)) {
    case type_id::integer:
        make_from_code(e, int_of(&s));
        break;
    case type_id::block:
        make_from_block(e, spec_slot);
        break;
    case type_id::string:
        make_from_code(e, static_cast<i32>(err::E("user", "message").code()));
        *field_of(e, field::arg1) = s;
        break;
    default: {
        cell type{};
        init_datatype(&type, type_id::error);
        raise(err::E("script", "bad-make-arg"), &type, &s);
    }
    }
    *proto = *e;
    stack::top = base;
    return proto;
}

// Only the first `where` is kept; later calls see the field is no longer none! and leave it.
void set_where_once(cell* error, const cell* value) {
    if (is_none(field_of(error, field::where))) *field_of(error, field::where) = *value;
}

// Answers 0 when `type` holds no word, for example after a block spec set it to another value.
u32 category_symbol(const cell* error) {
    const cell* t = field_of(error, field::type);
    return is_any_word_type(type_of(t)) ? symbol_of(t) : 0;
}

u32 id_symbol(const cell* error) {
    const cell* t = field_of(error, field::id);
    return is_any_word_type(type_of(t)) ? symbol_of(t) : 0;
}

// A stack-trace field that is not an integer gives 0, which form_report takes as "no Stack line",
// since it requires a level above 0.
i32 stack_trace_level() {
    set_up();
    if (type_of(state_slot) != type_id::object) return 1;
    const cell* v = object::field_value(state_slot, sym::stack_trace);
    return type_of(v) == type_id::integer ? int_of(v) : 0;
}

// The file list is read by position, as the fourth value (index 3), and only from an object with
// at least four fields.
cell loading_files() {
    set_up();
    if (type_of(state_slot) != type_id::object || object::field_count(state_slot) < 4)
        return none_cell;
    return context::values_base(context_node(state_slot))[3];
}

// Only an integer `stack` (a recorded frame position) is turned into a block; a block already
// there is left as it is, so a second call changes nothing. The level is raised to at least 1, and
// the position is clamped to [0, current depth]: position 12 with 8 live frames lists 8.
void record_call_stack(cell* error) {
    cell e = *error;
    cell* base = stack::push_value(&e);
    cell recorded = *field_of(&e, field::stack);
    if (type_of(&recorded) == type_id::integer) {
        i32 level = stack_trace_level();
        if (level < 1) level = 1;
        // A position recorded by an unwound call may lie above the frames alive now.
        i32 position = int_of(&recorded);
        u32 end = position < 0 ? 0 : static_cast<u32>(position);
        if (end > stack::frame_depth()) end = stack::frame_depth();
        cell* block = stack::push_value(&none_cell);
        *block = cell{type_id::block, 0, memory::new_cell_series(20), 0};
        evaluation::list_calls(level, block, end);
        *field_of(&e, field::stack) = *block;
    }
    cell files = loading_files();
    // The files from the list's head to its tail are copied into a new block, with a head past the
    // tail taken as the tail. The copy keeps the error's list apart from later changes to the
    // loading list, and files is pushed to stay on the stack while the copy allocates.
    if (type_of(&files) == type_id::block) {
        u32 n = used_units(buffer_of(node_of(&files)));
        u32 head = head_index(&files) < n ? head_index(&files) : n;
        if (n > head) {
            stack::push_value(&files);
            cell copy{type_id::block, 0, memory::new_cell_series(n - head), 0};
            series_buffer* b = buffer_of(node_of(&copy));
            std::memcpy(head_cell(b), head_cell(buffer_of(node_of(&files))) + head,
                        (n - head) * sizeof(cell));
            b->tail = b->head + (n - head) * sizeof(cell);
            *field_of(&e, field::files) = copy;
        }
    }
    stack::top = base;
}

// The callable is found by the frame's symbol in its word context, or in the global context when
// that context is on the stack. Only word, lit-word, get-word and refinement entries of its spec
// are counted: in spec [a "doc" /b c], n = 2 gives c.
cell spec_argument_word(u32 n) {
    call_frame* f = stack::current_frame();
    if (!f || !f->word_context) return none_cell;
    u32 ctx = f->word_context;
    if (context::is_stack(ctx)) ctx = context::global_node();
    i32 slot = context::find_symbol_index(ctx, frame_symbol(f), true);
    const cell* base = context::values_base(ctx);
    if (slot < 0 || !base) return none_cell;
    cell callable = base[slot];
    u32 t = type_of(&callable);
    if (!is_any_function_type(t)) return none_cell;
    series_buffer* b = buffer_of(spec_node(&callable));
    u32 seen = 0;
    for (u32 i = 0; i < used_units(b); i++) {
        cell entry = head_cell(b)[i];
        u32 et = type_of(&entry);
        if (et != type_id::word && et != type_id::lit_word && et != type_id::get_word &&
            et != type_id::refinement)
            continue;
        if (seen++ == n) return entry;
    }
    return none_cell;
}

namespace {
i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
         i32 indent) {
    return object::mold_fields("make error! [", value, buffer, flags, part, limit, indent);
}

i32 compare(cell* a, cell* b, i32 op) {
    // A right side that is not an error! answers -2 without comparing the objects.
    if (type_of(b) != type_id::error) return -2;
    return object::compare_objects(a, b, op);
}
} // namespace

void register_type() {
    // The row starts bare on object!, so only the four actions listed in the inherit call come
    // from the parent; every other action is left unset apart from the four set here.
    action_row row = action_row::bare(type_id::error, type_id::object, "error!");
    row.make = make;
    row.form = form_report;
    row.mold = mold;
    row.compare = compare;
    namespace s = act::slot;
    row.inherit<s::reflect, s::eval_path, s::copy, s::select>();
    datatype::register_row(row);
}

} // namespace zel::error
