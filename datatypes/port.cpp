// port!: making ports from specs, printing them, and forwarding actions to the scheme's actor.
// The actor's functions run language code: arguments are copied before the call and nothing read
// before it is used after it.
#include "datatypes/port.hpp"

#include "datatypes/context.hpp"
#include "datatypes/evaluation.hpp"
#include "datatypes/object.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/assert.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::port {

namespace {
// Index of the field in a scheme object that holds its actor; `make` reads it only when the scheme
// has more than this many fields, and otherwise treats the actor as none.
constexpr u32 scheme_actor_field = 3;
const cell none_cell{type_id::none, 0, 0, 0};

// env() creates these three cells on first use and reaches the second and third through the
// first's pointer, so they are used as one run of three.
cell* environment = nullptr; // port prototype, spec prototype, schemes (rooted)

cell* env() {
    // Each cell starts as none and stays so until set_environment stores a value.
    if (!environment) {
        environment = roots::append(&none_cell);
        roots::append(&none_cell);
        roots::append(&none_cell);
    }
    return environment;
}

// The action words, interned on first use.
u32 action_symbol(u32 slot) {
    // Indexed directly by the 1-based action slot; entry 0 only pads the array so that slot
    // numbers need no offset.
    static u32 symbols[act::action_count + 1] = {};
    static const char* names[act::action_count + 1] = {
        "",
#define ACTION(n, member, text, handler_type) text,
#include "datatypes/actions.def"
#undef ACTION
    };
    // A zero entry counts as not yet interned, so each action's word is interned once, on the
    // first route through it.
    if (!symbols[slot]) symbols[slot] = symbol::intern_text(names[slot]);
    return symbols[slot];
}

// logic() and integer() build the refinement flags and counts that the handlers below pass
// positionally to the actor's functions.
cell logic(bool b) {
    cell c{};
    return *init_logic(&c, b);
}
cell integer(i32 n) {
    cell c{};
    return *init_integer(&c, n);
}
// An absent refinement arrives as a null pointer and is passed on as none.
cell value_or_none(const cell* c) {
    return c ? *c : none_cell;
}

// The value after a word naming the scheme, in an object or a block of name/value pairs.
cell select_scheme(const cell* schemes, const cell* word) {
    if (is_object_type(type_of(schemes))) return *object::field_value(schemes, symbol_of(word));
    if (type_of(schemes) != type_id::block) return none_cell;
    u32 wanted = symbol::canonical_id(symbol_of(word));
    series_buffer* b = buffer_of(node_of(schemes));
    for (u32 i = head_index(schemes); i + 1 < used_units(b); i++) {
        const cell* c = head_cell(b) + i;
        if (is_any_word_type(type_of(c)) && symbol::canonical_id(symbol_of(c)) == wanted)
            return head_cell(b)[i + 1];
    }
    return none_cell;
}
} // namespace

// A null argument stores none, so a later `make` falls back to its built-in layouts for that part.
// A missing scheme table makes every scheme unknown.
void set_environment(const cell* port_prototype, const cell* spec_prototype, const cell* schemes) {
    cell* e = env();
    e[0] = port_prototype ? *port_prototype : none_cell;
    e[1] = spec_prototype ? *spec_prototype : none_cell;
    e[2] = schemes ? *schemes : none_cell;
}

// Only an object! actor passes this check; a port whose actor field holds anything else raises
// access/invalid-port.
cell actor_of(const cell* port) {
    ZEL_ASSERT(is(port, type_id::port));
    cell actor = context::values_base(context_node(port))[field::actor];
    if (type_of(&actor) != type_id::object) error::raise(err::E("access", "invalid-port"));
    return actor;
}

// The actor and its function are pushed so that they stay on the stack while language code runs.
// The action's symbol is looked up in the actor's context, and anything other than a function!
// there raises no-port-action. The arguments fill the frame in list order. The result is copied
// out of the first argument slot before the frame closes. Resetting the top to `base` then drops
// both pushed cells.
cell call_actor(const cell* actor, const cell* action, std::initializer_list<cell> args) {
    cell* base = stack::top;
    cell a = *actor;
    stack::push_value(&a);
    i32 slot = context::find_symbol_index(context_node(&a), symbol_of(action), true);
    cell fn = slot < 0 ? none_cell : context::values_base(context_node(&a))[slot];
    if (type_of(&fn) != type_id::function) error::raise(err::E("access", "no-port-action"), action);
    stack::push_value(&fn);
    // This line is reached only with slot >= 0, because a negative slot gives none and raises
    // above. The word labels the frame and is bound to the actor's context at that slot.
    cell name{type_id::word, context_node(&a), symbol_of(action), static_cast<u32>(slot)};
    stack::open_function_frame(&name, context_node(&fn));
    for (const cell& c : args) stack::push_value(&c);
    evaluation::invoke_function(&fn);
    cell result = *stack::arguments;
    stack::close_function_frame();
    stack::top = base;
    return result;
}

cell route(const cell* port, u32 slot, std::initializer_list<cell> args) {
    cell actor = actor_of(port);
    // Only the symbol of this word is used: call_actor looks it up in the actor's own context.
    cell action{type_id::word, 0, action_symbol(slot), context::unbound};
    return call_actor(&actor, &action, args);
}

namespace {
namespace s = act::slot;

// A port is opened around `body` and closed afterwards, also when `body` fails.
template <class F> cell with_open_port(const cell& port, std::initializer_list<cell> open, F body) {
    // A failure in `open` propagates before `body` runs, and then no close is attempted.
    route(&port, s::open, open);
    cell result{};
    try {
        result = body();
    } catch (const unwind&) {
        // When the body fails, close is still tried. A failure inside close is dropped after the
        // stack is restored to its mark, so the caller sees the body's error with the stack top it
        // had.
        cell* top = stack::top;
        stack::mark m = stack::save();
        try {
            route(&port, s::close, {port});
        } catch (const unwind&) {
            stack::restore(m);
        }
        stack::top = top;
        throw;
    }
    // On the normal path, a failure in close propagates to the caller.
    route(&port, s::close, {port});
    return result;
}

// The handlers that turn an action's arguments into the actor's, each named after its slot.
struct handlers {
    // bind<handlers> binds each member to the action slot of the same name, so a member's name
    // must match its entry in actions.def. append reuses `insert` and is set in register_type.
    static act::make_handler make;
    static act::form_handler form;
    static act::mold_handler mold;
    static act::change_handler change;
    static act::copy_handler copy;
    static act::find_handler find;
    static act::insert_handler insert;
    static act::length_handler length_q;
    static act::move_handler move;
    static act::pick_handler pick;
    static act::poke_handler poke;
    static act::put_handler put;
    static act::remove_handler remove;
    static act::reverse_handler reverse;
    static act::select_handler select;
    static act::sort_handler sort;
    static act::take_handler take;
    static act::trim_handler trim;
    static act::modify_handler modify;
    static act::open_handler open;
    static act::read_handler read;
    static act::write_handler write;
};

cell* handlers::make(cell* proto, cell* spec, u32) {
    cell* base = stack::top;
    // The spec is pushed twice: the first copy keeps the original argument on the stack, and the
    // second becomes the spec object. The second is replaced only when the argument is not already
    // an object.
    cell argument = *spec;
    stack::push_value(&argument);
    cell* spec_object = stack::push_value(&argument);
    if (type_of(&argument) != type_id::object) {
        // A non-object spec is built into an object using the registered spec prototype, or a
        // plain object! when no prototype is set. The object `make` handler does the building.
        cell prototype = env()[1];
        if (type_of(&prototype) != type_id::object) init_datatype(&prototype, type_id::object);
        *spec_object = prototype;
        cell s = argument;
        object::handlers::make(spec_object, &s, type_id::object);
    }
    // The scheme is the value of the spec's first field, so field order matters. A spec with no
    // fields, or whose first value is not a word!, raises no-scheme.
    cell scheme = object::field_count(spec_object) > 0 ? *object::first_value_address(spec_object)
                                                       : none_cell;
    if (type_of(&scheme) != type_id::word) error::raise(err::E("access", "no-scheme"), &argument);
    cell* port;
    // Without a port prototype, a three-field context is built with spec, scheme and actor
    // declared in that order and set to none. field::spec, field::scheme and field::actor index
    // this layout.
    if (type_of(&env()[0]) == type_id::object) {
        port = object::push_copy(&env()[0], false, nullptr, false);
    } else {
        port = stack::reserve_slot();
        object::init_cell_empty(port, 3);
        for (u32 name : {sym::spec, sym::scheme, sym::actor}) {
            cell w{type_id::word, 0, name, context::unbound};
            context::put_word_value(context_node(port), &w, &none_cell);
        }
    }
    *port = object::make_cell(context_node(port), object::port_class, 0, type_id::port);
    context::values_base(context_node(port))[field::spec] = *spec_object;
    context::values_base(context_node(port))[field::scheme] = scheme;
    // The scheme word must select an object! in the schemes table, else unknown-scheme is raised.
    // That object's actor must be an object! or handle!, else invalid-actor is raised.
    cell schemes = env()[2];
    cell found = select_scheme(&schemes, &scheme);
    if (type_of(&found) != type_id::object)
        error::raise(err::E("access", "unknown-scheme"), &argument);
    cell actor = object::field_count(&found) > scheme_actor_field
                     ? context::values_base(context_node(&found))[scheme_actor_field]
                     : none_cell;
    if (type_of(&actor) != type_id::object && type_of(&actor) != type_id::handle)
        error::raise(err::E("access", "invalid-actor"), &argument);
    context::values_base(context_node(port))[field::actor] = actor;
    *proto = *port;
    // Dropping the pushed temporaries is safe because the finished port has already been copied
    // into `proto`.
    stack::top = base;
    return proto;
}

// form always writes one field per line, with no indent.
i32 handlers::form(cell* value, cell* buffer, cell* part, i32 limit) {
    return object::write_fields(
        value, buffer, {.prefix = "make port! [", .wrap = true, .lines = true}, part, limit, 0);
}

i32 handlers::mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
                   i32 indent) {
    // mold/only turns off the per-field lines; /all and /flat pass straight through.
    return object::write_fields(value, buffer,
                                {.prefix = "make port! [",
                                 .wrap = true,
                                 .lines = !flags.only,
                                 .all = flags.all,
                                 .flat = flags.flat},
                                part, limit, indent);
}

// Actions whose arguments the handler reads from the frame: the port and at most one more.
template <u32 Slot, u32 Args> void stack_action() {
    // Args is 1 for actions taking only the port, and 2 when the frame's second argument goes
    // along, as with `at` and `skip`. The actor's answer replaces the first argument.
    cell port = *stack::arg(0);
    cell r = Args == 1 ? route(&port, Slot, {port}) : route(&port, Slot, {port, *stack::arg(1)});
    *stack::arg(0) = r;
}

template <u32 Slot> void value_action(cell* value) {
    cell port = *value;
    *value = route(&port, Slot, {port});
}

i32 handlers::length_q(cell* series) {
    cell port = *series;
    cell r = route(&port, s::length_q, {port});
    // An actor answer that is not an integer! reports a length of -1.
    return type_of(&r) == type_id::integer ? int_of(&r) : -1;
}

void handlers::insert(cell* series, cell* value, const act::insert_options& options) {
    // The append flag picks the actor's `append` or `insert` function. Both receive the same seven
    // arguments: port, value, /part flag and count, /only, /dup flag and count. part -1 and dup 1
    // count as absent. For example, /dup 3 sends true and 3, while no /dup sends false and none.
    cell port = *series;
    *series = route(&port, options.append ? s::append : s::insert,
                    {port, *value, logic(options.part >= 0),
                     options.part >= 0 ? integer(options.part) : none_cell, logic(options.only),
                     logic(options.dup != 1), options.dup != 1 ? integer(options.dup) : none_cell});
}

void handlers::change(cell* series, cell* value, const act::insert_options& options) {
    cell port = *series;
    *series = route(&port, s::change,
                    {port, *value, logic(options.part >= 0),
                     options.part >= 0 ? integer(options.part) : none_cell, logic(options.only),
                     logic(options.dup != 1), options.dup != 1 ? integer(options.dup) : none_cell});
}

cell* handlers::copy(cell* value, cell* out, cell* part, bool deep, cell* types) {
    // Each pointer refinement is sent as a pair: a logic! that is true when the pointer is
    // non-null, then its value or none. The answer goes to `out`, not to `value`.
    cell port = *value;
    *out = route(
        &port, s::copy,
        {port, logic(part), value_or_none(part), logic(deep), logic(types), value_or_none(types)});
    return out;
}

cell* handlers::find(cell* series, cell* value, const act::search_options& options) {
    // The argument order here is the order of the actor's `find` parameters. Reordering it shifts
    // every refinement after the change.
    cell port = *series;
    *series = route(&port, s::find,
                    {port, *value, logic(options.part), value_or_none(options.part),
                     logic(options.only), logic(options.case_), logic(options.same),
                     logic(options.any), logic(options.with), value_or_none(options.with),
                     logic(options.skip), value_or_none(options.skip), logic(options.last),
                     logic(options.reverse), logic(options.tail), logic(options.match)});
    return series;
}

cell* handlers::select(cell* series, cell* value, const act::search_options& options) {
    // These are the same arguments as `find`, without /tail and /match at the end.
    cell port = *series;
    *series =
        route(&port, s::select,
              {port, *value, logic(options.part), value_or_none(options.part), logic(options.only),
               logic(options.case_), logic(options.same), logic(options.any), logic(options.with),
               value_or_none(options.with), logic(options.skip), value_or_none(options.skip),
               logic(options.last), logic(options.reverse)});
    return series;
}

cell* handlers::move(cell* origin, cell* target, cell* part) {
    cell port = *origin;
    *origin = route(&port, s::move, {port, *target, logic(part), value_or_none(part)});
    return origin;
}

cell* handlers::pick(cell* series, i32, cell* index) {
    // Only the index cell is sent; the integer index the caller computed is ignored.
    cell port = *series;
    *series = route(&port, s::pick, {port, *index});
    return series;
}

void handlers::poke(cell* series, i32, cell* value, cell* index) {
    cell port = *series;
    *series = route(&port, s::poke, {port, *index, *value});
}

cell* handlers::put(cell* series, cell* key, cell* value, bool case_) {
    cell port = *series;
    *series = route(&port, s::put, {port, *key, *value, logic(case_)});
    return series;
}

void handlers::remove(cell* series, cell* part, cell* key) {
    cell port = *series;
    *series = route(&port, s::remove,
                    {port, logic(part), value_or_none(part), logic(key), value_or_none(key)});
}

void handlers::reverse(cell* series, cell* part, cell* skip) {
    cell port = *series;
    *series = route(&port, s::reverse,
                    {port, logic(part), value_or_none(part), logic(skip), value_or_none(skip)});
}

cell* handlers::sort(cell* series, const act::sort_options& options) {
    cell port = *series;
    *series = route(&port, s::sort,
                    {port, logic(options.case_), logic(options.skip), value_or_none(options.skip),
                     logic(options.compare), value_or_none(options.compare), logic(options.part),
                     value_or_none(options.part), logic(options.all), logic(options.reverse),
                     logic(options.stable)});
    return series;
}

// The second value is sent as the actor's second argument, and the actor's answer replaces the
// first.
template <u32 Slot> void pair_action(cell* first, cell* second) {
    cell port = *first;
    *first = route(&port, Slot, {port, *second});
}

cell* handlers::take(cell* series, cell* part, const act::take_flags& flags) {
    cell port = *series;
    *series = route(&port, s::take,
                    {port, logic(part), value_or_none(part), logic(flags.deep), logic(flags.last)});
    return series;
}

void handlers::trim(cell* series, const act::trim_options& options) {
    cell port = *series;
    *series = route(&port, s::trim,
                    {port, logic(options.head), logic(options.tail), logic(options.auto_),
                     logic(options.lines), logic(options.all), logic(options.with),
                     value_or_none(options.with)});
}

void handlers::modify(cell* target, cell* field_word, cell* value, bool case_) {
    cell port = *target;
    *target = route(&port, s::modify, {port, *field_word, *value, logic(case_)});
}

cell* handlers::open(cell* port, const act::open_options& options) {
    // Each open refinement is sent as a logic!, with /allow's value or none last.
    cell p = *port;
    *port = route(&p, s::open,
                  {p, logic(options.new_), logic(options.read), logic(options.write),
                   logic(options.seek), logic(options.allow), value_or_none(options.allow)});
    return port;
}

cell* handlers::read(cell* source, const act::read_options& options) {
    cell* part = options.part;
    cell port = *source;
    // The port and the part value are pushed so that they stay on the stack across the open, copy
    // and close calls. The stack is reset to `base` once the result has been stored.
    cell* base = stack::push_value(&port);
    cell part_value = value_or_none(part);
    stack::push_value(&part_value);
    *source = with_open_port(
        port,
        {port, logic(false), logic(false), logic(false), logic(false), logic(false), none_cell},
        [&] {
            return route(&port, s::copy,
                         {port, logic(part), part_value, logic(false), logic(false), none_cell});
        });
    stack::top = base;
    return source;
}

cell* handlers::write(cell* destination, cell* data, const act::write_options& options) {
    cell* part = options.part;
    cell port = *destination;
    cell* base = stack::push_value(&port);
    cell value = *data;
    stack::push_value(&value);
    // /part is passed as an insert count only when it is an integer!; any other /part sends false
    // and none.
    bool counted = part && type_of(part) == type_id::integer;
    cell count = counted ? *part : none_cell;
    *destination = with_open_port(
        port,
        {port, logic(false), logic(false), logic(true), logic(false), logic(false), none_cell},
        [&] {
            route(&port, s::insert,
                  {port, value, logic(counted), count, logic(false), logic(false), none_cell});
            return route(&port, s::copy,
                         {port, logic(false), none_cell, logic(false), logic(false), none_cell});
        });
    stack::top = base;
    return destination;
}
} // namespace

void register_type() {
    // The row starts bare, so every slot not set below stays null and the action is undefined for
    // ports. reflect, eval-path and compare come from object!.
    action_row row = action_row::bare(type_id::port, type_id::object, "port!");
    row.bind<handlers>();
    row.inherit<s::reflect, s::eval_path, s::compare>();
    // The append and insert slots share one handler, which tells them apart by `options.append`.
    row.append = handlers::insert;
    // The second template argument is the number of frame arguments sent: 2 adds the offset for
    // `at` and `skip`.
    row.at = stack_action<s::at, 2>;
    row.back = stack_action<s::back, 1>;
    row.clear = value_action<s::clear>;
    row.head = stack_action<s::head, 1>;
    row.head_q = stack_action<s::head_q, 1>;
    row.index_q = stack_action<s::index_q, 1>;
    row.next = stack_action<s::next, 1>;
    row.skip = stack_action<s::skip, 2>;
    row.swap = pair_action<s::swap>;
    row.tail = stack_action<s::tail, 1>;
    row.tail_q = stack_action<s::tail_q, 1>;
    row.create = value_action<s::create>;
    row.close = value_action<s::close>;
    row.delete_ = value_action<s::delete_>;
    row.query = value_action<s::query>;
    row.rename = pair_action<s::rename>;
    row.update = value_action<s::update>;
    datatype::register_row(row);
}

} // namespace zel::port
