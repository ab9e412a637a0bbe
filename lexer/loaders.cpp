// The token loaders of the text, word and number kinds: each checks the text the automaton
// accepted and, when asked, appends the value. A loader reserves its output cell before it makes
// the value, so that the value's series is reachable from the value array as soon as it exists.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "datatypes/base_codecs.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/convert.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/percent.hpp"
#include "datatypes/point.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/url.hpp"
#include "datatypes/word.hpp"
#include "lexer/loaders_shared.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"
#include "runtime/unicode.hpp"

namespace zel::lexer {

using namespace tables;

namespace {

// decode_text fills this and text_value reads it back, so within load_text nothing else may decode
// text between those two calls; text_unit and reserve come between them and leave it alone.
std::u32string decoded; // reused by every text load (scans of one thread only)

bool is_digit(u8 c) {
    return c >= '0' && c <= '9';
}

// ^(name) escapes.
i32 named_escape(std::string_view name) {
    // Lengths are compared first, then each byte of the name with bit 0x20 set, so upper-case
    // letters match their lower-case entries: "TAB" gives 9. No match gives -1, and read_escape
    // then tries the text as hex digits.
    static const struct {
        std::string_view name;
        u32 code;
    } names[] = {{"null", 0},  {"back", 8}, {"tab", 9},  {"line", 10},
                 {"page", 12}, {"esc", 27}, {"del", 127}};
    for (const auto& n : names) {
        if (n.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; i++) same = (name[i] | 0x20) == n.name[i];
        if (same) return static_cast<i32>(n.code);
    }
    return -1;
}

// The code point of ^ followed by the character c.
u32 caret_escape(u32 c) {
    // The listed punctuation is matched before the ranges. Without that, '^' (0x5E) would fall
    // into 0x41-0x5F and give 0x1E instead of 0x5E.
    switch (c) {
    case '@':
        return 0;
    case '/':
        return 10;
    case '-':
        return 9;
    case '"':
        return 0x22;
    case '{':
        return 0x7B;
    case '}':
        return 0x7D;
    case '^':
        return 0x5E;
    case '~':
        return 0x7F;
    }
    // Both letter cases give 1-26 (^a and ^A are 1), and '[' through '_' continue to 27-31. Any
    // other character stands for itself.
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c >= 0x41 && c <= 0x5F) return c - 0x40;
    return c;
}

} // namespace

// Answers the code point, the byte after the escape and the code unit width it needs. Every
// failure gives code point -1, leaves the pointer unchanged and gives width 0.
escape_result read_escape(const u8* p, const u8* end) {
    // p is just after the ^.
    if (p >= end) return {-1, p, 0};
    if (*p == '(') {
        const u8* q = p + 1;
        const u8* close = q;
        while (close < end && *close != ')') close++;
        // An unclosed "^(" or an empty "^()" is refused.
        if (close >= end || close == q) return {-1, p, 0};
        std::string_view text(reinterpret_cast<const char*>(q), std::size_t(close - q));
        i32 named = named_escape(text);
        // Names are tried before hex digits, so a name is never read as a number.
        if (named >= 0) return {named, close + 1, 1};
        u32 value = 0;
        for (char c : text) {
            u32 d = c >= '0' && c <= '9'   ? u32(c - '0')
                    : c >= 'A' && c <= 'F' ? u32(c - 'A' + 10)
                    : c >= 'a' && c <= 'f' ? u32(c - 'a' + 10)
                                           : 99;
            if (d == 99) return {-1, p, 0};
            value = value * 16 + d;
            // The check after each digit keeps the value within 0x10FFFF, so the u32 cannot
            // overflow however many digits follow.
            if (value > 0x10FFFF) return {-1, p, 0};
        }
        // The width follows the digit count, not the value. "(41)" gives 1, "(00E9)" gives 2,
        // "(1F600)" gives 4, and "(0041)" also gives 2.
        u32 unit = text.size() > 4 ? 4 : text.size() > 2 ? 2 : 1;
        return {static_cast<i32>(value), close + 1, unit};
    }
    // The one code point after ^ goes through caret_escape with width 1. A multi-byte character
    // here already sets a lead flag on the token, which text_unit counts.
    utf8::step s = utf8::next_codepoint(p, end);
    if (s.code_point < 0) return {-1, p, 0};
    return {static_cast<i32>(caret_escape(u32(s.code_point))), s.next, 1};
}

// Returns false on the first bad escape or bad UTF-8 sequence. Carets are read as escapes only
// when the caller asks and the token's flags show a caret byte; otherwise '^' is copied as plain
// ASCII.
static bool decode_text(const u8* p, const u8* end, u32 flags, bool escapes) {
    decoded.clear();
    bool carets = escapes && (flags & flag::caret);
    while (p < end) {
        if (*p < 0x80 && !(carets && *p == '^')) {
            decoded.push_back(*p++);
            continue;
        }
        // Reached only when carets is true, because '^' is below 0x80 and the branch above takes
        // it otherwise.
        if (*p == '^') {
            escape_result e = read_escape(p + 1, end);
            if (e.code_point < 0) return false;
            decoded.push_back(static_cast<char32_t>(e.code_point));
            p = e.next;
            continue;
        }
        // A byte that leads no sequence (a lone continuation byte) is refused too.
        utf8::step s = utf8::next_codepoint(p, end);
        if (s.code_point < 0) return false;
        decoded.push_back(static_cast<char32_t>(s.code_point));
        p = s.next;
    }
    return true;
}

// Chooses the bytes per code unit of the output. Any 4-byte lead gives 4. Any 2- or 3-byte lead
// gives 2, which holds their code points (at most 0xFFFF). Only then can ^(...) escapes widen it.
// Example: "a^(1F600)" starts at 1 and ends at 4.
static u32 text_unit(u32 flags, const u8* p, const u8* end, bool escapes) {
    u32 unit = flags & flag::lead_long ? 4 : flags & flag::lead_short ? 2 : 1;
    if (!escapes || !(flags & flag::caret) || unit == 4) return unit;
    for (; p < end; p++) {
        if (*p != '^') continue;
        escape_result e = read_escape(p + 1, end);
        if (e.unit > unit) unit = e.unit;
        // The loop adds one byte, so the pointer is set one byte short of the escape's end. A
        // failed escape is just stepped over, since decode_text has already run over the same
        // text.
        if (e.code_point >= 0) p = e.next - 1;
    }
    return unit;
}

// Sizes the series for decoded.size() units of the chosen width and writes each code point in
// turn. It then advances the tail by count times width (5 code points at width 2 add 10 bytes).
// The type goes into the header last.
static cell text_value(u32 type, u32 unit) {
    cell s{};
    string::init_cell_unit(&s, static_cast<u32>(decoded.size()), unit);
    series_buffer* b = buffer_of(node_of(&s));
    u8* out = tail_ptr(b);
    for (char32_t cp : decoded) {
        text_units::write(out, unit, cp);
        out += unit;
    }
    b->tail += static_cast<u32>(decoded.size()) * unit;
    s.header = type;
    return s;
}

// The newline flag is set after the copy, so the copied header does not overwrite it.
void put(u32 index, const cell& value, bool newline) {
    cell* c = slot(index);
    *c = value;
    cell_ops::set_newline(c, newline);
}

void put(scan_state& st, u32 index, const cell& value) {
    put(index, value, st.line_before);
}

// Decoding runs even when make is false, so a check-only scan still reports bad text. The width,
// the reserved slot and the value follow only when a value is wanted.
static void load_text(scan_state& st, const u8* start, const u8* end, u32 flags, bool make,
                      u32 type, bool escapes, bool newline) {
    if (!decode_text(start, end, flags, escapes)) invalid(st, type, st.token_start);
    if (!make) return;
    u32 unit = text_unit(flags, start, end, escapes);
    u32 i = reserve(st);
    cell value = text_value(type, unit);
    put(i, value, newline);
}

// Text with percent escapes (urls, unquoted files): checked as UTF-8, then decoded.
static void load_percent_text(scan_state& st, const u8* start, const u8* end, bool make, u32 type) {
    // Only checks that the raw bytes are valid UTF-8. Percent sequences are left for
    // url::percent_decode.
    for (const u8* p = start; p < end;) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        utf8::step s = utf8::next_codepoint(p, end);
        if (s.code_point < 0) invalid(st, type, st.token_start);
        p = s.next;
    }
    if (!make) return;
    u32 i = reserve(st);
    cell value{};
    // The cell starts sized to the raw byte count; percent_decode fills it through the stack copy.
    string::init_cell_bytes(&value, static_cast<u32>(end - start));
    // Widening may allocate: the text stays on the data stack while it is decoded.
    cell* held = stack::push_value(&value);
    url::percent_decode(start, end, held);
    // Read back from the stack because the decode works on that copy and may have changed it, then
    // the stack entry is dropped.
    value = *held;
    stack::drop_values(1);
    value.header = type;
    put(st, i, value);
}

// Interns the bytes exactly as given. Checking them is left to callers such as make_word.
cell word_of_text(const u8* start, const u8* end, u32 type) {
    cell w = word::intern_literal(
        std::string_view(reinterpret_cast<const char*>(start), std::size_t(end - start)));
    w.header = type;
    return w;
}

namespace {

void make_word(scan_state& st, const u8* start, const u8* end, u32 type, bool make) {
    // Empty text or invalid UTF-8 is refused. token_type is set even when no value is made, so the
    // caller sees the final kind.
    if (start >= end || !utf8::is_valid(start, end)) invalid(st, type, st.token_start);
    st.token_type = static_cast<i32>(type);
    if (!make) return;
    u32 i = reserve(st);
    cell w = word_of_text(start, end, type);
    put(st, i, w);
}

} // namespace

// --- Text kinds ---

void load_string(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    // The body lies between the opening quote (start) and the closing quote (end), and the scan
    // resumes after that quote.
    st.pos = end + 1;
    load_text(st, start + 1, end, flags, make, type_id::string, true, st.line_before);
}

void load_braced(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    // Unlike the other text kinds, the newline comes from the flag the braced-string handler
    // added, and st.pos is left as it is.
    st.pending_type = type_id::string;
    load_text(st, start + 1, end, flags, make, type_id::string, true,
              (flags & flag::line_before_brace) != 0);
}

void load_file(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    st.pending_type = type_id::file;
    // A second byte '"' selects the quoted form: a closing quote must stand at end within the
    // input, and the body starts two bytes in with caret escapes allowed. Otherwise the text after
    // the first byte is taken as percent text.
    if (end - start > 1 && start[1] == '"') {
        if (end >= st.end || *end != '"') invalid(st, type_id::file, start);
        st.pos = end + 1;
        load_text(st, start + 2, end, flags, make, type_id::file, true, st.line_before);
        return;
    }
    st.pos = end;
    load_percent_text(st, start + 1, end, make, type_id::file);
}

void load_url(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    st.pending_type = type_id::url;
    st.pos = end;
    // A url that starts with ':' or '\'' is reported as a get-word or lit-word error.
    if (*start == ':') invalid(st, type_id::get_word, start);
    if (*start == '\'') invalid(st, type_id::lit_word, start);
    // The percent flag alone picks percent decoding; otherwise the text is taken with no escapes.
    if (flags & flag::percent)
        load_percent_text(st, start, end, make, type_id::url);
    else
        load_text(st, start, end, flags, make, type_id::url, false, st.line_before);
}

void load_email(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    st.pending_type = type_id::email;
    st.pos = end;
    load_text(st, start, end, flags, make, type_id::email, false, st.line_before);
}

void load_tag(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    st.pending_type = type_id::tag;
    // The tag needs '<' at start and '>' at end; the body lies between them and the scan resumes
    // after the '>'.
    if (*start != '<' || end >= st.end || *end != '>') invalid(st, type_id::tag, start);
    st.pos = end + 1;
    load_text(st, start + 1, end, flags, make, type_id::tag, false, st.line_before);
}

void load_ref(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    st.pending_type = type_id::ref;
    st.pos = end;
    // The first byte is left out of the ref's text.
    load_text(st, start + 1, end, flags, make, type_id::ref, false, st.line_before);
}

void load_raw_string(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    st.pending_type = type_id::string;
    // n counts the leading '%' signs and m the trailing ones before end; the byte before the
    // trailing run must be '}'. "%%{a}%%" gives n = m = 2 and body "a". More closing signs than
    // opening ones is an error.
    u32 n = 0;
    while (start + n < end && start[n] == '%') n++;
    const u8* body = start + n + 1; // after the {
    u32 m = 0;
    while (end - m > body && end[-1 - i32(m)] == '%') m++;
    const u8* close = end - m - 1; // the } before the closing run
    if (m > n || close < body || *close != '}') invalid(st, type_id::string, start);
    const u8* after = end;
    // Fewer closing signs means the token ended too soon. "%%{a}%" gives n 2 and m 1, so the
    // search goes on from end for a '}' with two '%' after it.
    if (m < n) {
        // The closing run is longer: look past the token for a } and n signs.
        const u8* q = end;
        for (;; q++) {
            // Stops with an error when fewer than n bytes remain after q, before q[1+k] could read
            // past the input.
            if (q + n >= st.end) invalid(st, type_id::string, start);
            if (*q != '}') continue;
            u32 k = 0;
            while (k < n && q[1 + k] == '%') k++;
            if (k == n) break;
        }
        close = q;
        after = q + 1 + n;
    }
    st.pos = after;
    // A callback scan that is not a full load gets open and close events covering the whole raw
    // string, including the search past end.
    if (!st.full_load() && st.cb) {
        send_event(st, event::open, start, type_cell(type_id::string), start, body);
        send_event(st, event::close, close, type_cell(type_id::string), start, after);
    }
    load_text(st, body, close, flags, make, type_id::string, false, st.line_before);
}

void load_char(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end + 1;
    // Needs "#\"", then one character and a closing quote at end. One escape or one UTF-8 code
    // point must reach exactly to that quote, so "#\"ab\"" is refused by the check below.
    if (end - start < 3 || start[0] != '#' || start[1] != '"' || end >= st.end || *end != '"')
        invalid(st, type_id::char_, start);
    const u8* p = start + 2;
    i32 cp;
    const u8* next;
    if (*p == '^') {
        escape_result e = read_escape(p + 1, end);
        cp = e.code_point;
        next = e.next;
    } else {
        utf8::step s = utf8::next_codepoint(p, end);
        cp = s.code_point;
        next = s.next;
    }
    if (cp < 0 || cp > 0x10FFFF || next != end) invalid(st, type_id::char_, start);
    if (!make) return;
    cell c{};
    init_char(&c, static_cast<u32>(cp));
    put(st, reserve(st), c);
}

// --- Word kinds ---

void load_word(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    // A type set by an earlier handler wins, and the sigils are then not stripped. Otherwise a
    // leading ' gives a lit-word ("'a:" is refused), a leading ':' gives a get-word, and a
    // trailing ':' gives a set-word without it. Any colon left over is an error, so "a:b" fails,
    // and a lone ":" becomes an empty get-word that make_word refuses.
    u32 type = st.pending_type > 0 ? u32(st.pending_type) : u32(type_id::word);
    const u8* p = start;
    const u8* q = end;
    if (st.pending_type <= 0 && p < q) {
        if (*p == '\'') {
            type = type_id::lit_word;
            p++;
            if (q > p && q[-1] == ':') invalid(st, type_id::lit_word, start);
        } else if (*p == ':') {
            type = type_id::get_word;
            p++;
        } else if (q > p + 1 && q[-1] == ':') {
            type = type_id::set_word;
            q--;
        }
        if (std::memchr(p, ':', std::size_t(q - p))) invalid(st, type, start);
    }
    st.pos = end;
    make_word(st, p, q, type, make);
}

void load_issue(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end;
    // '#' must be followed by at least one byte.
    if (end - start < 2 || *start != '#') invalid(st, type_id::issue, start);
    make_word(st, start + 1, end, type_id::issue, make);
}

void load_refinement(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    // The four bare slash forms become words whose text is the single '/'; ":/" gives a get-word
    // named "/". Any other text must start with '/' and names the refinement after it.
    st.pos = end;
    std::string_view text(reinterpret_cast<const char*>(start), std::size_t(end - start));
    const u8* slash = start + (text.find('/') == std::string_view::npos ? 0 : text.find('/'));
    if (text == "/" || text == "'/" || text == ":/" || text == "/:") {
        u32 type = text == "/"    ? type_id::word
                   : text == "'/" ? type_id::lit_word
                   : text == ":/" ? type_id::get_word
                                  : type_id::set_word;
        make_word(st, slash, slash + 1, type, make);
        return;
    }
    if (*start != '/') invalid(st, type_id::refinement, start);
    make_word(st, start + 1, end, type_id::refinement, make);
}

// --- Numbers ---

namespace {

// Digits with an optional sign and single apostrophes, in 32 bits. False on any other form.
bool read_int(const u8* p, const u8* end, i64& value, u32& digits) {
    // Single apostrophes may separate digits; two in a row, any other byte, or no digits at all
    // ("+", "'") give false. Digits stop adding once the value passes 2147483648, so long inputs
    // cannot overflow the i64, while digits keeps counting for the caller's length check.
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    value = 0;
    digits = 0;
    u8 previous = 0;
    for (; p < end; p++) {
        if (*p == '\'') {
            if (previous == '\'') return false;
        } else if (is_digit(*p)) {
            // The limit keeps 2147483648 itself, so "-2147483648" still fits after negation while
            // the unsigned form fails fits_int.
            if (value <= 2147483648ll) value = value * 10 + (*p - '0');
            digits++;
        } else {
            return false;
        }
        previous = *p;
    }
    if (negative) value = -value;
    return digits > 0;
}

bool fits_int(i64 v) {
    return v >= -2147483648ll && v <= 2147483647ll;
}

std::string_view view(const u8* start, const u8* end) {
    return {reinterpret_cast<const char*>(start), std::size_t(end - start)};
}

// The exponent argument is 0 for plain floats and -2 for percents. Bad text is reported as a float
// error even for a percent.
void make_float(scan_state& st, const u8* start, const u8* end, int exponent, u32 type, bool make) {
    std::string_view text = view(start, end);
    double d;
    if (!convert::float_syntax_ok(text) || !convert::text_to_double(text, exponent, d))
        invalid(st, type_id::float_, start);
    if (!make) return;
    cell c{};
    if (type == type_id::percent)
        percent::init_cell(&c, d);
    else
        init_float(&c, d);
    put(st, reserve(st), c);
}

} // namespace

void load_integer(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end;
    for (const u8* p = start; p + 1 < end; p++)
        if (p[0] == '\'' && p[1] == '\'') invalid(st, type_id::integer, start);
    i64 value;
    u32 digits;
    if (!read_int(start, end, value, digits)) invalid(st, type_id::integer, start);
    // Over 10 digits, or outside 32 bits, the token becomes a float: "12345678901" has 11 digits,
    // and "2147483648" has 10 but does not fit.
    if (digits > 10 || !fits_int(value)) {
        st.token_type = type_id::float_;
        make_float(st, start, end, 0, type_id::float_, make);
        return;
    }
    if (!make) return;
    cell c{};
    init_integer(&c, static_cast<i32>(value));
    put(st, reserve(st), c);
}

void load_float(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end;
    make_float(st, start, end, 0, type_id::float_, make);
}

void load_percent(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    // The scan resumes past the percent sign, which is left out of the number's text.
    st.pos = end + 1;
    make_float(st, start, end, -2, type_id::percent, make);
}

// Accepts an optional sign, then exactly six bytes "1.#" plus three letters. Clearing bit 0x20
// makes the letters case-blind, so "-1.#inf" gives negative infinity. NaN ignores the sign.
bool special_float(const u8* start, const u8* end, double& out) {
    const u8* p = start;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (end - p != 6 || p[0] != '1' || p[1] != '.' || p[2] != '#') return false;
    char letters[3];
    for (int i = 0; i < 3; i++) letters[i] = static_cast<char>(p[3 + i] & ~0x20);
    std::string_view name(letters, 3);
    if (name == "NAN")
        out = std::nan("");
    else if (name == "INF")
        out = negative ? -INFINITY : INFINITY;
    else
        return false;
    return true;
}

void load_special_float(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end;
    double d;
    if (!special_float(start, end, d)) invalid(st, type_id::float_, start);
    if (!make) return;
    cell c{};
    init_float(&c, d);
    put(st, reserve(st), c);
}

void load_hex(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end;
    // Only the bytes before the final 'h' are digits. A single non-digit such as "Ah" is reported
    // as a word.
    const u8* h = end - 1; // the h
    u32 digits = static_cast<u32>(h - start);
    if (digits <= 1 && !is_digit(*start)) invalid(st, type_id::word, start);
    u32 value = 0;
    for (const u8* p = start; p < h; p++) {
        // Only digits and upper-case A-F are taken; lower-case letters are an error.
        u32 d = is_digit(*p) ? u32(*p - '0') : (*p >= 'A' && *p <= 'F') ? u32(*p - 'A' + 10) : 99;
        if (d == 99) invalid(st, type_id::integer, start);
        value = value << 4 | d;
    }
    // 2 to 8 digits fill at most 32 bits, and the cast makes "FFFFFFFFh" give -1.
    if (digits < 2 || digits > 8) invalid(st, type_id::integer, start);
    if (!make) return;
    cell c{};
    init_integer(&c, static_cast<i32>(value));
    put(st, reserve(st), c);
}

void load_tuple(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end;
    u8 bytes[tuple::max_length] = {};
    u32 n = 0;
    const u8* p = start;
    // Reads dot-separated decimal parts, each 0-255, at most tuple::max_length of them. An empty
    // part, as in "1..2" or after a trailing dot, is refused. "1.2.3" gives {1,2,3}, and fewer
    // than three parts is an error.
    while (p <= end) {
        u32 value = 0, digits = 0;
        for (; p < end && is_digit(*p); p++) {
            value = value * 10 + (*p - '0');
            if (value > 255) invalid(st, type_id::tuple, start);
            digits++;
        }
        if (!digits || n == tuple::max_length) invalid(st, type_id::tuple, start);
        bytes[n++] = static_cast<u8>(value);
        if (p == end) break;
        if (*p != '.') invalid(st, type_id::tuple, start);
        p++;
    }
    if (n < 3) invalid(st, type_id::tuple, start);
    if (!make) return;
    cell c{};
    tuple::init_cell(&c, bytes, n);
    put(st, reserve(st), c);
}

void load_pair(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    st.pos = end;
    // The text is split at the first 'x' or 'X'. Both sides must be whole numbers of at most 10
    // digits within 32 bits, and a decimal point anywhere refuses the pair. "10x20" gives 10 and
    // 20.
    st.token_type = type_id::pair;
    const u8* x = start;
    while (x < end && *x != 'x' && *x != 'X') x++;
    i64 a, b;
    u32 da, db;
    if (flags & flag::point || x == end || !read_int(start, x, a, da) ||
        !read_int(x + 1, end, b, db) || da > 10 || db > 10 || !fits_int(a) || !fits_int(b))
        invalid(st, type_id::pair, start);
    if (!make) return;
    cell c{};
    pair::init_cell(&c, static_cast<i32>(a), static_cast<i32>(b));
    put(st, reserve(st), c);
}

// --- Points ---

bool starts_point(const u8* p, const u8* end) {
    // True for text longer than three bytes that is all number-like, or whose first other byte is
    // a comma ("1, 2"). The letters allow exponents, NAN and INF. The c != 0 test is needed
    // because strchr finds the terminating null for 0.
    if (end - p <= 3) return false;
    for (; p < end; p++) {
        u8 c = *p;
        bool number = c == '\t' || c == ' ' || is_digit(c) || c == '+' || c == '-' || c == '.' ||
                      c == '#' || (c != 0 && std::strchr("AEFINaefin", c) != nullptr);
        if (!number) return c == ',';
    }
    return true;
}

namespace {

// Reads the coordinates between the ( and the ); answers their count (2 or 3), 0 when bad.
u32 read_point(const u8* p, const u8* close, float out[3]) {
    // Coordinates are separated by commas, with blanks and tabs allowed around each one. One with
    // '#' is read by special_float and the others by the float converter, each narrowed to float.
    // "1, 2.5" gives 2; "1 2", a fourth value, or a single value gives 0.
    u32 n = 0;
    for (;;) {
        while (p < close && (*p == ' ' || *p == '\t')) p++;
        const u8* q = p;
        while (q < close && *q != ',' && *q != ' ' && *q != '\t') q++;
        if (q == p || n == 3) return 0;
        double d;
        bool special = std::memchr(p, '#', std::size_t(q - p)) != nullptr;
        if (special ? !special_float(p, q, d)
                    : !convert::float_syntax_ok(view(p, q)) ||
                          !convert::text_to_double(view(p, q), 0, d))
            return 0;
        out[n++] = static_cast<float>(d);
        p = q;
        while (p < close && (*p == ' ' || *p == '\t')) p++;
        if (p == close) return n >= 2 ? n : 0;
        if (*p != ',') return 0;
        p++;
    }
}

void put_point(scan_state& st, u32 index, const u8* open, const u8* close, bool newline) {
    float xyz[3];
    u32 n = read_point(open, close, xyz);
    if (!n) invalid(st, type_id::point2d, open);
    st.token_type = n == 3 ? type_id::point3d : type_id::point2d;
    // An index of u32(-1) means only check: the kind is set and nothing is written.
    if (index == u32(-1)) return;
    cell c{};
    if (n == 3)
        point3d::init_cell(&c, xyz[0], xyz[1], xyz[2]);
    else
        point2d::init_cell(&c, xyz[0], xyz[1]);
    put(index, c, newline);
}

} // namespace

void load_point(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end + 1;
    // start is where the coordinates begin and end must be the closing parenthesis. The scan
    // resumes after it, and the newline comes from st.point_line_before.
    if (end >= st.end || *end != ')') invalid(st, type_id::point2d, start);
    if (!make) {
        put_point(st, u32(-1), start, end, false);
        return;
    }
    u32 i = reserve(st);
    put_point(st, i, start, end, st.point_line_before);
}

void load_point_into(scan_state& st, const u8* open, const u8* close, u32 index) {
    // Overwrites a slot that is already filled, keeping its newline flag; open is the '(' itself,
    // so reading starts one byte later.
    bool newline = cell_ops::has_newline(slot(index));
    put_point(st, index, open + 1, close, newline);
}

// --- Binary ---

void load_binary(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end + 1;
    // An optional decimal base of up to three digits may stand before the '#'; 16 is used when
    // there is none. Only 2, 16 and 64 pass, so "2#{0101}" reads base 2 and "#{FF}" reads hex.
    const u8* hash = start;
    while (hash < end && *hash != '#') hash++;
    u32 base = 16;
    if (hash > start) {
        i64 v;
        u32 digits;
        base = read_int(start, hash, v, digits) && digits <= 3 ? u32(v) : 0;
    }
    const u8* body = hash + 2; // after #{
    if ((base != 2 && base != 16 && base != 64) || body > end) invalid(st, type_id::binary, start);
    // The output cell is taken first, so that the decoded bytes are reachable once they exist.
    u32 i = make ? reserve(st) : 0;
    binary::decoded d = binary::from_base_text(base, body, static_cast<u32>(end - body), 1, true);
    if (!d.node) {
        // The reserved slot is dropped before the error, so no empty cell is left behind, and the
        // error points at the failing byte within the body.
        if (make) drop_last(st);
        invalid(st, type_id::binary, body + d.error_at);
    }
    if (!make) return;
    cell c{};
    binary::init_cell_series(&c, d.node);
    put(st, i, c);
}

} // namespace zel::lexer
