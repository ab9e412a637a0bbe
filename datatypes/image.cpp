// image!: making, pixel and path access, change, copy, comparison and mold. Language pixels are
// tuples red.green.blue.alpha whose alpha is a transparency (255 minus the stored alpha). Images
// compare by size first, so a 2x3 and a 3x2 image holding the same bytes differ. Pixel addresses
// are taken afresh after anything that allocates: the buffer moves when the collector compacts.
#include "datatypes/image.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/context.hpp"
#include "datatypes/evaluation.hpp"
#include "datatypes/face_image.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/string_common.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/tuple.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/memory.hpp"
#include "runtime/owner.hpp"
#include "runtime/stack.hpp"

namespace zel::image {

namespace {
namespace cop = compare_op;

u32 count_of(const cell* c) {
    return width_of(c) * height_of(c);
}
u32* words_of(const cell* c) {
    return reinterpret_cast<u32*>(head_ptr(buffer_of(node_of(c))));
}
// The head is clamped to the pixel count, so a head past the end acts as the tail: a head of 10 on
// a 2x3 image reads as 6.
u32 head_of(const cell* c) {
    return std::min(head_index(c), count_of(c));
}

[[noreturn]] void invalid_arg(const cell* value) {
    cell v = *value;
    error::raise(err::E("script", "invalid-arg"), &v);
}
[[noreturn]] void not_done() {
    error::raise(err::E("internal", "not-done"));
}
[[noreturn]] void bad_media() {
    error::raise(err::E("access", "bad-media"));
}

// A new image of a size whose pixels are all `fill`. A size over the limits is refused before
// anything is allocated.
cell* init_filled(cell* slot, i64 width, i64 height, u32 fill, const cell* size_value) {
    // Negative sides become zero, so -3x2 makes a 0x2 image with no pixels.
    width = std::max<i64>(width, 0);
    height = std::max<i64>(height, 0);
    // A refused size with a side over max_side is reported as an invalid argument naming the size
    // cell; any other refused size raises no-memory.
    if (!imaging::size_allowed(u64(width), u64(height))) {
        if (width > imaging::max_side || height > imaging::max_side) invalid_arg(size_value);
        error::raise(err::E("internal", "no-memory"));
    }
    u32 n = static_cast<u32>(width * height);
    // At least one unit is allocated, so a zero-sized image still owns a node.
    u32 node = memory::new_series(n ? n : 1, 4, 0);
    series_buffer* b = buffer_of(node);
    u32* p = reinterpret_cast<u32*>(head_ptr(b));
    std::fill(p, p + n, fill);
    // The tail is set n units past the head, so the used units equal the pixel count; for a
    // zero-sized image it stays at the head and the buffer reads as empty.
    b->tail = b->head + n * 4;
    *slot = cell{type_id::image, 0, node, static_cast<u32>(height) << 16 | static_cast<u32>(width)};
    return slot;
}

cell* init_empty(cell* slot) {
    cell none{type_id::none, 0, 0, 0};
    // The none cell is only what invalid_arg would name if a 0x0 size were refused.
    return init_filled(slot, 0, 0, 0, &none);
}

// The stored word is alpha<<24 | red<<16 | green<<8 | blue, with the stored alpha 255 minus the
// tuple's fourth byte. A three-byte tuple is fully opaque, so 10.20.30 gives 0xFF0A141E.
u32 word_of_tuple(const cell* t) {
    const u8* b = tuple::bytes_of(t);
    u32 alpha = tuple::length_of(t) >= 4 ? 255u - b[3] : 255u;
    return alpha << 24 | u32(b[0]) << 16 | u32(b[1]) << 8 | b[2];
}

cell* tuple_of_word(cell* out, u32 w) {
    // This is the reverse of word_of_tuple. The answer is always a four-byte tuple, so an opaque
    // pixel comes back with a trailing 0.
    u8 bytes[4] = {u8(w >> 16), u8(w >> 8), u8(w), u8(255 - (w >> 24))};
    init_none(out);
    return tuple::init_cell(out, bytes, 4);
}

// A copy of the rectangle at x, y of w x h, clipped to the image; an empty image when nothing is
// left of it.
cell* copy_rect(cell* out, const cell* source, i64 x, i64 y, i64 w, i64 h) {
    i64 W = width_of(source), H = height_of(source);
    // A negative origin shrinks the rectangle by the same amount, so x -2 with w 5 becomes x 0
    // with w 3.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min(w, W - x);
    h = std::min(h, H - y);
    if (w <= 0 || h <= 0) return init_empty(out);
    cell src = *source;
    // The source is held on the data stack while init_filled allocates. Its pixel address is
    // therefore read through `kept` only after that allocation.
    cell* kept = stack::push_value(&src);
    cell made{};
    init_filled(&made, w, h, 0, kept);
    const u32* from = words_of(kept);
    u32* to = words_of(&made);
    for (i64 row = 0; row < h; row++)
        std::memcpy(to + row * w, from + (y + row) * W + x, std::size_t(w) * 4);
    stack::drop_values(1);
    *out = made;
    return out;
}

// The target index of a position (image/index-of): base 1 for pick, poke and at, 0 for skip.
u32 index_of(const cell* image, const cell* position, i64 base, bool& out_of_range) {
    // Integer positions count linearly from the head. A pair gives a column and a row, which are
    // also added linearly to the head. With base 1 on a 3-wide image, 2x1 gives e 2 and, from head
    // 0, target 1.
    i64 W = width_of(image), H = height_of(image), count = W * H;
    i64 e;
    out_of_range = false;
    if (is(position, type_id::integer)) {
        e = int_of(position);
    } else if (is(position, type_id::pair)) {
        i64 x = pair::x_of(position), y = pair::y_of(position);
        if (base == 1) {
            e = x + W * (y - 1);
            out_of_range = x > W || x < 1 || y > H || y < 1;
        } else {
            e = x + W * y;
            out_of_range = x >= W || x < 0 || y >= H || y < 0;
        }
    } else {
        invalid_arg(position);
    }
    i64 target = e + head_of(image) - base;
    // With base 1, a position at or below zero is moved up by one. So -1 from head 5 targets 4,
    // the pixel just before the head.
    if (base == 1 && e <= 0) target += 1;
    // For pick and poke, position 0 is always out of range. For at and skip, only the clamped
    // index below is used and this flag is ignored.
    if (e == 0 || target < 0 || target >= count) out_of_range = true;
    // The answer is clamped to 0..count, so at and skip beyond either end stop at the head or the
    // tail.
    return static_cast<u32>(std::clamp<i64>(target, 0, count));
}

// ---- making --------------------------------------------------------------------------------

cell* copy(cell* value, cell* out, cell* part, bool, cell*);

// Whether an object is a face, as the GUI's `face?` judges it; none is without the GUI. False
// too when the test left a non-local exit pending, which the caller then passes on.
bool is_face(const cell* object, bool& pending) {
    pending = false;
    // face? is looked up as a global word. When it is unset or not a function, nothing is called
    // and the answer is false.
    cell word = context::global_word(symbol::intern_text("face?"));
    cell* test = context::word_value_address(&word);
    if (!test || !is(test, type_id::function)) return false;
    cell fn = *test, held = *object;
    cell name{type_id::word, 0, symbol::intern_text("face?"), context::unbound};
    stack::top_scope scope;
    stack::push_value(&fn);
    stack::push_value(&held);
    if (!evaluation::call(&fn, 1, &name)) {
        pending = true;
        return false;
    }
    // The call's result is read from the top of the stack while still inside the scope.
    return is_truthy(stack::top - 1);
}

cell* to(cell* proto, cell* spec, u32) {
    // Converting an image makes a copy from its head.
    if (is(spec, type_id::image)) return copy(spec, proto, nullptr, false, nullptr);
    if (is(spec, type_id::object)) {
        bool pending = false;
        if (is_face(spec, pending)) {
            cell face = *spec;
            face_image::face_to_image(&face, proto);
            return proto;
        }
        // When the face test left a non-local exit pending, proto is answered unchanged, so that
        // exit is what reaches the caller.
        if (pending) return proto;
    }
    cell type{}, value = *spec;
    init_datatype(&type, type_id::image);
    error::raise(err::E("script", "bad-to-arg"), &type, &value);
}

cell* make(cell* proto, cell* spec, u32 type) {
    if (is(spec, type_id::pair)) {
        cell size = *spec;
        // A bare size makes every pixel 0xFFFFFFFF: white and opaque, which the language shows as
        // 255.255.255.0.
        return init_filled(proto, pair::x_of(&size), pair::y_of(&size), 0xFFFFFFFFu, &size);
    }
    if (!is(spec, type_id::block)) return to(proto, spec, type);
    u32 length = used_units(buffer_of(node_of(spec)));
    u32 at = std::min(head_index(spec), length);
    // A block with nothing at its head copies proto when proto is an image; otherwise it is
    // refused.
    if (at == length) {
        if (is(proto, type_id::image)) return copy(proto, proto, nullptr, false, nullptr);
        invalid_arg(spec);
    }
    stack::top_scope scope;
    cell* block = stack::push_value(spec);
    auto item = [&](u32 i) { return head_cell(buffer_of(node_of(block)))[at + i]; };
    u32 n = length - at;
    // The block form is [size colour alpha], where colour is a tuple fill or a binary of RGB
    // triples and alpha is a binary of transparencies. Items are copied out before init_filled
    // allocates.
    cell size = item(0);
    if (!is(&size, type_id::pair)) invalid_arg(&size);
    cell colour{type_id::none, 0, 0, 0}, alpha{type_id::none, 0, 0, 0};
    if (n > 1) {
        colour = item(1);
        if (!is(&colour, type_id::binary) && !is(&colour, type_id::tuple)) invalid_arg(&colour);
    }
    if (n > 2) {
        alpha = item(2);
        if (!is(&alpha, type_id::binary)) invalid_arg(&alpha);
    }
    // Colour and alpha are pushed so their buffers survive the allocation. Their bytes are then
    // read through these stack cells.
    cell* kept_colour = stack::push_value(&colour);
    cell* kept_alpha = stack::push_value(&alpha);
    // A binary colour starts from opaque white, so pixels beyond its bytes stay white.
    u32 fill = is(&colour, type_id::tuple) ? word_of_tuple(&colour) : 0xFFFFFFFFu;
    cell made{};
    init_filled(&made, pair::x_of(&size), pair::y_of(&size), fill, &size);
    u32* p = words_of(&made);
    u32 count = count_of(&made);
    if (is(kept_colour, type_id::binary)) {
        series_buffer* b = buffer_of(node_of(kept_colour));
        u32 bytes =
            used_bytes(b) > head_index(kept_colour) ? used_bytes(b) - head_index(kept_colour) : 0;
        const u8* rgb = head_ptr(b) + head_index(kept_colour);
        // Three bytes make one pixel, and surplus bytes are ignored. On a 2x2 image, 9 bytes set
        // three pixels and the fourth stays white.
        u32 pixels = std::min(bytes / 3, count);
        for (u32 i = 0; i < pixels; i++)
            p[i] = 0xFF000000u | u32(rgb[i * 3]) << 16 | u32(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    }
    if (is(kept_alpha, type_id::binary)) {
        series_buffer* b = buffer_of(node_of(kept_alpha));
        u32 bytes =
            used_bytes(b) > head_index(kept_alpha) ? used_bytes(b) - head_index(kept_alpha) : 0;
        const u8* a = head_ptr(b) + head_index(kept_alpha);
        // Each alpha byte is a transparency, so the stored alpha is 255 minus it. Pixels past the
        // binary's end keep theirs.
        for (u32 i = 0; i < std::min(bytes, count); i++)
            p[i] = (p[i] & 0xFFFFFF) | u32(255 - a[i]) << 24;
    }
    *proto = made;
    return proto;
}

// ---- form and mold -------------------------------------------------------------------------

void write_indent(std::string& text, i32 level) {
    // Each level is four spaces; zero or negative levels add nothing.
    if (level > 0) text.append(static_cast<std::size_t>(level) * 4, ' ');
}

const char hex[] = "0123456789ABCDEF";

// Only the low eight bits are written, as two uppercase digits.
void put_hex(std::string& text, u32 byte) {
    text += hex[(byte >> 4) & 15];
    text += hex[byte & 15];
}

// One hex run of the pixels from the head, `digits` of each pixel given by `put`. A long run
// (`lines`) has ten pixels a line; the closing brace goes one level back unless the pixels filled
// their last line, whose line feed already stands. Answers false when a part limit cut the run.
template <class Put>
bool write_run(std::string& text, const u32* p, u32 head, u32 n, bool lines, i32 indent, cell* part,
               i32& limit, i32 digits, Put put) {
    text += " #{";
    // The limit is charged for the three characters of " #{".
    limit -= 3;
    if (lines) {
        text += '\n';
        write_indent(text, indent);
    }
    for (u32 i = 0; i < n; i++) {
        put(p[head + i]);
        limit -= digits;
        // A line feed with indent follows every tenth pixel.
        if (lines && (i + 1) % 10 == 0) {
            text += '\n';
            write_indent(text, indent);
        }
        // The limit is only enforced when a part is given. A cut run stops without its closing
        // brace.
        if (part && limit < 1) return false;
    }
    if (lines && n % 10 != 0) {
        text += '\n';
        write_indent(text, indent - 1);
    }
    text += '}';
    return true;
}

// The colours from the head, then the transparencies of the same pixels when any is not opaque:
// text that makes the same image back. The run is broken into lines when its colour bytes
// number 31 or more and the mold is not flat.
i32 mold_pixels(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
                i32 indent) {
    std::string text;
    if (!flags.only) {
        text += "make image! [";
        // Thirteen is the length of "make image! [".
        limit -= 13;
    }
    std::string size = std::to_string(width_of(value)) + "x" + std::to_string(height_of(value));
    text += size;
    limit -= static_cast<i32>(size.size());
    u32 count = count_of(value), head = head_of(value);
    bool cut = false;
    if (count == 0) {
        text += " #{}";
        limit -= 4;
    } else {
        const u32* p = words_of(value);
        u32 n = count - head;
        // Three bytes a pixel against 31 means a run of 11 or more pixels is broken into lines, 10
        // or fewer stay on one line.
        bool lines = u64{n} * 3 >= 31 && !flags.flat;
        bool translucent = false;
        // The colour run writes six digits a pixel and notes any pixel whose stored alpha is not
        // 255.
        cut = !write_run(text, p, head, n, lines, indent, part, limit, 6, [&](u32 w) {
            put_hex(text, w >> 16);
            put_hex(text, w >> 8);
            put_hex(text, w);
            if ((w >> 24) != 255) translucent = true;
        });
        if (!cut && translucent) {
            // The transparency run is never cut. Its cost goes to a copy of the limit, so the
            // limit returned leaves it out.
            i32 no_limit = limit;
            write_run(text, p, head, n, lines, indent, nullptr, no_limit, 2,
                      [&](u32 w) { put_hex(text, 255 - (w >> 24)); });
        }
    }
    // The closing bracket is left off when only the pixels are asked for, when the run was cut, or
    // when a part limit is used up.
    if (!flags.only && !cut && !(part && limit < 1)) text += ']';
    string::append_c_text(buffer, text);
    return limit;
}

i32 form(cell* value, cell* buffer, cell* part, i32 limit) {
    // Form gives the same text as mold, at indent 1.
    return mold_pixels(value, buffer, {}, part, limit, 1);
}

i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
         i32 indent) {
    // The pixel lines sit one level deeper than the mold's own indent.
    return mold_pixels(value, buffer, flags, part, limit, indent + 1);
}

// ---- byte views ----------------------------------------------------------------------------

enum view : int { alpha_view = 0, rgb_view = 1, argb_view = 2 };

// Each view covers the whole image, ignoring the head. The alpha view gives one transparency byte
// a pixel, rgb three colour bytes, and argb each stored word's four bytes in the machine's byte
// order.
cell* push_view(const cell* image, int mode) {
    u32 count = count_of(image);
    const u32* p = words_of(image);
    std::string bytes;
    bytes.reserve(std::size_t(count) * (mode == alpha_view ? 1 : mode == rgb_view ? 3 : 4));
    for (u32 i = 0; i < count; i++) {
        u32 w = p[i];
        if (mode == alpha_view) {
            bytes += char(255 - (w >> 24));
        } else if (mode == rgb_view) {
            bytes += char(w >> 16);
            bytes += char(w >> 8);
            bytes += char(w);
        } else {
            bytes.append(reinterpret_cast<const char*>(&w), 4);
        }
    }
    return binary::push_from_bytes(reinterpret_cast<const u8*>(bytes.data()),
                                   static_cast<u32>(bytes.size()));
}

// The owner is told before and after the store. The second notice is sent only when the first
// answered that it wants one.
void store_view(cell* image, const cell* value, int mode) {
    u32 count = count_of(image);
    bool told =
        owner::notify_change(image, owner::event::change, value, 0, static_cast<i32>(count));
    // Writes stay within the buffer's used units even when the size word claims more.
    count = std::min(count, used_units(buffer_of(node_of(image))));
    u32* p = words_of(image);
    if (is(value, type_id::binary)) {
        series_buffer* b = buffer_of(node_of(value));
        u32 n = used_bytes(b) > head_index(value) ? used_bytes(b) - head_index(value) : 0;
        const u8* from = head_ptr(b) + head_index(value);
        if (mode == argb_view) {
            // The argb view copies raw bytes, at most four a pixel; a shorter binary leaves the
            // rest untouched.
            std::memcpy(p, from, std::min<u64>(n, u64(count) * 4));
        } else if (mode == rgb_view) {
            // The rgb view keeps each pixel's alpha and the alpha view keeps its colour.
            for (u32 i = 0; i < std::min(n / 3, count); i++)
                p[i] = (p[i] & 0xFF000000u) | u32(from[i * 3]) << 16 | u32(from[i * 3 + 1]) << 8 |
                       from[i * 3 + 2];
        } else {
            for (u32 i = 0; i < std::min(n, count); i++)
                p[i] = (p[i] & 0xFFFFFF) | u32(255 - from[i]) << 24;
        }
    } else if (is(value, type_id::tuple) || is(value, type_id::integer)) {
        u8 c[4] = {0, 0, 0, 0};
        if (is(value, type_id::tuple)) {
            std::memcpy(c, tuple::bytes_of(value), 4);
            // A three-byte tuple counts as transparency 0.
            if (tuple::length_of(value) < 4) c[3] = 0;
        } else {
            u32 v = static_cast<u32>(int_of(value));
            // An integer is read from its low byte up, so 0x04030201 gives red 1, green 2, blue 3
            // and transparency 4.
            c[0] = u8(v), c[1] = u8(v >> 8), c[2] = u8(v >> 16), c[3] = u8(v >> 24);
        }
        u32 colour = u32(c[0]) << 16 | u32(c[1]) << 8 | c[2];
        for (u32 i = 0; i < count; i++) {
            // Through argb a single value sets the whole pixel, through rgb only its colour.
            if (mode == argb_view)
                p[i] = u32(255 - c[3]) << 24 | colour;
            else if (mode == rgb_view)
                p[i] = (p[i] & 0xFF000000u) | colour;
            else
                p[i] = (p[i] & 0xFFFFFF) | u32(255 - c[0]) << 24;
        }
    } else {
        invalid_arg(value);
    }
    if (told) owner::notify_change(image, owner::event::changed, value, 0, static_cast<i32>(count));
}

// ---- pixel access --------------------------------------------------------------------------

cell* pick(cell* series, i32, cell* index_cell) {
    bool out = false;
    u32 at = index_of(series, index_cell, 1, out);
    // An out-of-range pick answers none rather than raising. The result overwrites the image cell
    // passed in.
    if (out) return init_none(series);
    return tuple_of_word(series, words_of(series)[at]);
}

void poke(cell* series, i32, cell* value, cell* index_cell) {
    bool out = false;
    u32 at = index_of(series, index_cell, 1, out);
    if (out) {
        cell position = *index_cell;
        error::raise(err::E("script", "out-of-range"), &position);
    }
    // Only tuples can be poked. The range is checked first, so an out-of-range position is
    // reported before a wrong value.
    if (!is(value, type_id::tuple)) invalid_arg(value);
    bool told = owner::notify_change(series, owner::event::poke, value, static_cast<i32>(at), 1);
    if (at < used_units(buffer_of(node_of(series)))) words_of(series)[at] = word_of_tuple(value);
    if (told) owner::notify_change(series, owner::event::poked, value, static_cast<i32>(at), 1);
}

bool word_is(const cell* word, const char* name) {
    u32 s = series::name_symbol(name);
    // Words match by canonical symbol. A name with no symbol never matches.
    return s && hash_index::canonical_symbol(symbol_of(word)) == hash_index::canonical_symbol(s);
}

cell* eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    // The answer lives in one static cell, so each path read overwrites the last one's result.
    static cell answer;
    if (is(element, type_id::integer) || is(element, type_id::pair)) {
        if (!value) {
            // pick writes its result into its first argument, so it works on a copy and the parent
            // cell is left intact.
            answer = *parent;
            return pick(&answer, 0, element);
        }
        poke(parent, 0, value, element);
        return value;
    }
    cell path{}, elem = *element;
    if (step.path)
        path = *step.path;
    else
        init_none(&path);
    if (!is(element, type_id::word)) error::raise(err::E("script", "invalid-path"), &path, &elem);
    int mode = word_is(element, "alpha")  ? alpha_view
               : word_is(element, "rgb")  ? rgb_view
               : word_is(element, "argb") ? argb_view
                                          : -1;
    // size can only be read; setting it falls through to invalid-path.
    if (word_is(element, "size") && !value) {
        pair::init_cell(&answer, static_cast<i32>(width_of(parent)),
                        static_cast<i32>(height_of(parent)));
        return &answer;
    }
    if (mode < 0) error::raise(err::E("script", "invalid-path"), &path, &elem);
    if (!value) {
        // The view binary is pushed, copied into the answer and dropped again.
        answer = *push_view(parent, mode);
        stack::drop_values(1);
        return &answer;
    }
    store_view(parent, value, mode);
    return value;
}

// ---- series actions ------------------------------------------------------------------------

void at() {
    cell* s = stack::arg(0);
    bool out = false;
    // The out-of-range flag is ignored, so at beyond the end lands on the tail.
    set_head_index(s, index_of(s, stack::arg(1), 1, out));
}

void skip() {
    cell* s = stack::arg(0);
    bool out = false;
    set_head_index(s, index_of(s, stack::arg(1), 0, out));
}

void next() {
    cell* s = stack::arg(0);
    // The head moves on only up to the tail; the sum is widened so it cannot wrap.
    if (u64(head_index(s)) + 1 <= count_of(s)) set_head_index(s, head_index(s) + 1);
}

void tail() {
    set_head_index(stack::arg(0), count_of(stack::arg(0)));
}

void tail_q() {
    cell* s = stack::arg(0);
    init_logic(s, head_index(s) >= count_of(s));
}

i32 length_q(cell* series) {
    return static_cast<i32>(count_of(series));
}

i32 compare(cell* value1, cell* value2, i32 op) {
    // -2 means the two values cannot be compared: it answers for a non-image and for any ordering.
    if (!is(value2, type_id::image)) return -2;
    // Two cells are the same image only when they share a node and a head.
    bool same = node_of(value1) == node_of(value2) && head_index(value1) == head_index(value2);
    if (op == cop::same) return same ? 0 : -1;
    if (op == cop::lesser || op == cop::lesser_or_equal || op == cop::greater ||
        op == cop::greater_or_equal)
        return -2;
    // The same node and head are equal without looking at the pixels.
    if (same && (op == cop::equal || op == cop::not_equal || op == cop::strict_equal)) return 0;
    u32 n1 = count_of(value1), n2 = count_of(value2);
    // Pixel counts order first, so a 2x2 image is less than a 1x5 one.
    if (n1 != n2) return n1 < n2 ? -1 : 1;
    // Equal counts: the sizes next, then the bytes.
    if (size_of(value1) != size_of(value2)) return width_of(value1) < width_of(value2) ? -1 : 1;
    if (n1 == 0) return 0;
    // The whole buffers are compared in memory byte order from pixel 0, whatever the heads.
    i32 r = std::memcmp(words_of(value1), words_of(value2), std::size_t(n1) * 4);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void change(cell* series, cell* value, const act::insert_options& options) {
    // /part and /dup with a count of two or more raise not-done.
    if (options.part >= 0 || options.dup >= 2) not_done();
    u32 head = head_of(series), count = count_of(series);
    if (is(value, type_id::tuple)) {
        // A tuple replaces the pixel at the head and advances the head. At the tail nothing
        // changes.
        if (head >= count) return;
        bool told =
            owner::notify_change(series, owner::event::change, value, static_cast<i32>(head), 1);
        if (head < used_units(buffer_of(node_of(series))))
            words_of(series)[head] = word_of_tuple(value);
        set_head_index(series, head + 1);
        if (told)
            owner::notify_change(series, owner::event::changed, value, static_cast<i32>(head), 1);
        return;
    }
    if (!is(value, type_id::image)) {
        cell type{};
        init_datatype(&type, type_of(value));
        error::raise(err::E("script", "invalid-type"), &type);
    }
    if (head >= count) return;
    u32 W = width_of(series), H = height_of(series);
    // The head becomes a column and a row: on a 4-wide image, head 6 is x 2, y 1.
    u32 x = head % W, y = head / W;
    u32 sw = width_of(value), sh = height_of(value);
    // The pasted image is clipped at the right and bottom edges.
    u32 w = std::min(sw, W - x), h = std::min(sh, H - y);
    bool told = owner::notify_change(series, owner::event::change, value, static_cast<i32>(head),
                                     static_cast<i32>(w * h));
    // Pixels are copied only when both buffers hold exactly their pixel counts.
    if (count_of(series) == used_units(buffer_of(node_of(series))) &&
        count_of(value) == used_units(buffer_of(node_of(value)))) {
        u32* to = words_of(series);
        const u32* from = words_of(value);
        // memmove: the pasted image may be this very one.
        for (u32 row = 0; row < h; row++)
            std::memmove(to + std::size_t(y + row) * W + x, from + std::size_t(row) * sw,
                         std::size_t(w) * 4);
    }
    u32 last_row = h ? y + h - 1 : y;
    // The head ends on the paste's last row, at column x plus the source width, clipped to W.
    // Pasting 3x2 at head 6 of a 4x3 image gives 2*4 + 4 = 12.
    set_head_index(series, last_row * W + std::min(x + sw, W));
    if (told) owner::notify_change(series, owner::event::changed, value, static_cast<i32>(head), 0);
}

cell* copy(cell* value, cell* out, cell* part, bool, cell*) {
    cell v = *value;
    i64 W = width_of(&v), H = height_of(&v);
    // A zero-sized image always copies as an empty image.
    if (W == 0 || H == 0) return init_empty(out);
    i64 head = head_of(&v), x = head % W, y = head / W;
    if (!part) {
        if (head == 0) return copy_rect(out, &v, 0, 0, W, H);
        // Without a part, the copy is the rectangle from the head's column and row to the
        // bottom-right corner, not the linear rest. From head 6 of a 4x3 image it is 2x2.
        return copy_rect(out, &v, x, y, W - x, H - y);
    }
    // An integer part raises not-done.
    if (is(part, type_id::integer)) not_done();
    if (is(part, type_id::pair)) {
        i64 a = pair::x_of(part), b = pair::y_of(part);
        // A positive pair copies an a x b rectangle starting at the head.
        if (a >= 1 && b >= 1 && head < W * H) return copy_rect(out, &v, x, y, a, b);
        // A negative pair copies a rectangle ending just before the head. On a 4x3 image, head 6
        // with -2x-1 copies the 2x1 strip at column 0, row 1.
        if (a < 0 && b < 0 && head > 0) {
            i64 ea = -a, eb = -b;
            i64 xx = x == 0 ? W : x, yy = y < H ? y + 1 : y;
            return copy_rect(out, &v, xx - ea, yy - eb, ea, eb);
        }
        return init_empty(out);
    }
    if (is(part, type_id::image)) {
        // The part must be a position in the same image.
        if (node_of(part) != node_of(&v)) series::raise_refine_arg("part", part);
        i64 other = std::min<i64>(head_index(part), W * H);
        i64 lo = std::min(head, other), hi = std::max(head, other);
        i64 x1 = lo % W, y1 = lo / W, x2 = hi % W, y2 = hi / W;
        // The rectangle spans the columns between the two positions and the rows from the first up
        // to, but not including, the second. Heads 1 and 10 on a 4-wide image give a 1x2 rectangle
        // at column 1, row 0.
        return copy_rect(out, &v, std::min(x1, x2), y1, std::abs(x2 - x1), y2 - y1);
    }
    series::raise_refine_arg("part", part);
}

} // namespace

cell* init_cell(cell* slot, const imaging::pixels& pixels) {
    cell none{type_id::none, 0, 0, 0};
    // The size comes from the decoded pixels and the words are copied in afterwards.
    init_filled(slot, pixels.width, pixels.height, 0, &none);
    if (!pixels.words.empty())
        std::memcpy(words_of(slot), pixels.words.data(), pixels.words.size() * 4);
    return slot;
}

cell* push_decoded(const u8* bytes, std::size_t n) {
    cell result{type_id::none, 0, 0, 0};
    // Bytes of no known format push none instead of raising.
    if (!imaging::known_format(bytes, n)) return stack::push_value(&result);
    imaging::pixels pixels;
    if (!imaging::decode(bytes, n, pixels)) bad_media();
    init_cell(&result, pixels);
    return stack::push_value(&result);
}

cell* push_encoded(const cell* image, int format) {
    // A zero-sized image raises bad-media without calling the encoder.
    if (count_of(image) == 0) bad_media();
    std::vector<u8> bytes;
    if (!imaging::encode(format, words_of(image), width_of(image), height_of(image), bytes))
        bad_media();
    return binary::push_from_bytes(bytes.data(), static_cast<u32>(bytes.size()));
}

void register_type() {
    // The image! row has series! as its parent.
    datatype::register_row(action_row{.type = type_id::image,
                                      .parent = type_id::series,
                                      .name = "image!",
                                      .make = make,
                                      .to = to,
                                      .form = form,
                                      .mold = mold,
                                      .eval_path = eval_path,
                                      .compare = compare,
                                      .at = at,
                                      .back = act::inherit,
                                      .change = change,
                                      .copy = copy,
                                      .head = act::inherit,
                                      .head_q = act::inherit,
                                      .index_q = act::inherit,
                                      .length_q = length_q,
                                      .next = next,
                                      .pick = pick,
                                      .poke = poke,
                                      .skip = skip,
                                      .tail = tail,
                                      .tail_q = tail_q,
                                      .modify = act::inherit});
}

} // namespace zel::image
