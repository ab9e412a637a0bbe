// The lexer's automaton: character classes and flags, the transition table and the tables indexed
// by state or class. Everything here is data; the scan loop and the handlers read it and never
// change it.
#include "lexer/lexer_tables.hpp"

namespace zel::lexer::tables {

namespace {

// Gives each byte value exactly one character class. The switch picks out the bytes the transition
// table handles one by one. The range tests after it only see bytes the switch did not return for,
// so their order matters: 0, tab and the other listed bytes never reach them. Example: '7' falls
// to the digit range, 0x07 to ctrl, 0x80 to cont, 0xF9 to bad and 'g' to letter.
constexpr u32 class_of_byte(u32 b) {
    switch (b) {
    case 0:
        // A NUL inside the text is a byte no token accepts, never the end of the input: the
        // `end` class comes only from running out of input.
        return cls::bad;
    // Tab, CR and space share one class, but LF has its own. In the comment-body row, blank keeps
    // state 1 while lf leads to state 77, so a CR stays inside a comment and only an LF ends it.
    case '\t':
    case '\r':
    case ' ':
        return cls::blank;
    case '\n':
        return cls::lf;
    // '0' is split from 1-9 because the two are not always interchangeable. From the start state
    // both lead to state 23, but in the row for state 28 a 1-9 digit goes to state 88 and a 0 goes
    // to state 89.
    case '0':
        return cls::zero;
    case '[':
        return cls::lbracket;
    case ']':
        return cls::rbracket;
    case '(':
        return cls::lparen;
    case ')':
        return cls::rparen;
    case '{':
        return cls::lbrace;
    case '}':
        return cls::rbrace;
    case '"':
        return cls::dquote;
    case '#':
        return cls::hash;
    case '\'':
        return cls::squote;
    case ':':
        return cls::colon;
    // Both cases of x share a class. After integer digits (state 23) an x goes to state 33, and a
    // digit there goes to state 34, so "1x2" scans as a pair.
    case 'x':
    case 'X':
        return cls::x;
    case 'T':
        return cls::t;
    // After integer digits (state 23) an h goes to state 42, whose value type is integer. A letter
    // or digit after that h goes to state 67, the error state.
    case 'h':
        return cls::h;
    // 'e' and 'E' get separate classes. After integer digits, e goes straight to the exponent
    // state 26. E goes to state 27, which can still continue as an upper-case hex number: another
    // E or A-F leads to 40, and an h leads to 42.
    case 'e':
        return cls::e_low;
    case 'E':
        return cls::e_up;
    // Lower- and upper-case hex letters are kept apart because, after integer digits (state 23),
    // A-D and F go on to the hex-digit state 39. The lower-case ones go to the error state 67.
    case 'a':
    case 'b':
    case 'c':
    case 'd':
    case 'f':
        return cls::hexlow;
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'F':
        return cls::hexup;
    case '/':
        return cls::slash;
    case '\\':
        return cls::backslash;
    case '<':
        return cls::less;
    case '>':
        return cls::greater;
    case '=':
        return cls::equal;
    case '%':
        return cls::percent;
    case ',':
        return cls::comma;
    case ';':
        return cls::semicolon;
    case '@':
        return cls::at;
    case '.':
        return cls::point;
    case '$':
        return cls::dollar;
    case '+':
        return cls::plus;
    case '-':
        return cls::minus;
    case '^':
        return cls::caret;
    }
    // Only reached for bytes the switch did not claim, so '0' never lands in the digit class.
    if (b >= '1' && b <= '9') return cls::digit;
    // What is left here is 0x01-0x08, 0x0B, 0x0C and 0x0E-0x1F, since NUL, tab, LF and CR were
    // taken above. At the start state the table keeps these in state 0, skipping them like blanks.
    if (b < 0x20) return cls::ctrl;
    // This range is DEL together with the UTF-8 continuation bytes 0x80-0xBF. A cont byte met in
    // the start state, with no lead byte before it, leads to the error state 67.
    if (b >= 0x7F && b <= 0xBF) return cls::cont;
    // 0xC0 and 0xC1 could only start overlong two-byte UTF-8 forms, and 0xF8-0xFF start no valid
    // UTF-8 sequence. They share the bad class with NUL, and the start state sends bad to 67.
    if (b == 0xC0 || b == 0xC1 || b >= 0xF8) return cls::bad;
    return cls::letter; // the rest of printable ASCII and the lead bytes 0xC2-0xF7
}

// Gives the extra flag bits for a byte, which are separate from its class and can cut across
// classes. '+' and '-' have different classes but share the sign flag, and 'e' and 'E' share the
// exponent flag. NUL gets the nul flag, the only thing that tells it apart from the other
// bad-class bytes. Bytes without a case return 0.
constexpr u32 flags_of_byte(u32 b) {
    switch (b) {
    case '%':
        return flag::percent;
    case '>':
        return flag::greater;
    case '<':
        return flag::less;
    case '+':
    case '-':
        return flag::sign;
    case 0:
        return flag::nul;
    case '#':
        return flag::hash;
    case 'e':
    case 'E':
        return flag::exponent;
    case '\'':
        return flag::apostrophe;
    case ':':
        return flag::colon;
    case ',':
        return flag::comma;
    case '.':
        return flag::point;
    case '^':
        return flag::caret;
    }
    // Lead bytes of two- and three-byte UTF-8 sequences. 0xC0 and 0xC1 are left out, matching
    // their bad class above.
    if (b >= 0xC2 && b <= 0xEF) return flag::lead_short;
    // Lead bytes of four-byte sequences. Bytes 0xF8 and up get no flag here and are bad by class.
    if (b >= 0xF0 && b <= 0xF7) return flag::lead_long;
    return 0;
}

// Builds one entry per byte value 0-255 by OR-ing the class with the flags. A reader recovers
// either part by masking, which holds only as long as the header keeps the class values and the
// flag bits from overlapping.
constexpr std::array<u32, 256> make_char_table() {
    std::array<u32, 256> t{};
    // The loop covers all 256 byte values, so the table has no unset entry. Examples: '+' becomes
    // cls::plus | flag::sign, 'e' becomes cls::e_low | flag::exponent, and 0xE2 becomes
    // cls::letter | flag::lead_short.
    for (u32 b = 0; b < 256; b++) t[b] = class_of_byte(b) | flags_of_byte(b);
    return t;
}

} // namespace

// Indexed directly by a byte value 0-255. Because every entry is filled, any byte from the input
// is a valid index.
const std::array<u32, 256> char_table = make_char_table();

// Next state by (state, class). Columns: blank LF digit zero [ ] ( ) { } dquote # squote : x T h e
// E hexlow hexup / backslash < > = % , ; @ . $ + - ^ ctrl cont letter bad end.
// clang-format off
const u8 transitions[state_count][class_count] = {
    // 0 start
    {  0,  0, 23, 23, 68, 69, 70, 71, 72, 67,  2, 16, 51, 51, 52, 52, 52, 52, 40, 52,
      40, 13, 67, 43, 52, 58,  6, 78,  1, 57, 49, 36, 47, 47, 52,  0, 67, 52, 67, 66},
    // 1 comment body
    {  1, 77,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
       1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1, 67, 77},
    // 2 string body
    {  2, 67,  2,  2,  2,  2,  2,  2,  2,  2, 79,  2,  2,  2,  2,  2,  2,  2,  2,  2,
       2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  3,  2,  2,  2, 67, 67},
    // 3 string escape
    {  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
       2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2, 67, 67},
    // 4 braced string body
    {  4,  4,  4,  4,  4,  4,  4,  4, 72, 73,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,
       4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  5,  4,  4,  4, 67, 67},
    // 5 braced escape
    {  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,
       4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4, 67, 67},
    // 6 after %
    { 80, 80,  7,  7, 80, 80, 80, 80, 10, 80,  8,  7,  7, 54,  7,  7,  7,  7,  7,  7,
       7,  7,  7,  7,  7,  7,  9,  7, 80, 80,  7,  7,  7,  7,  7, 80,  7,  7, 67, 80},
    // 7 file body
    { 85, 85,  7,  7, 85, 85, 85, 85, 85, 85, 67,  7,  7, 85,  7,  7,  7,  7,  7,  7,
       7,  7,  7,  7,  7,  7,  7,  7, 85, 85,  7,  7,  7,  7,  7,  7,  7,  7, 67, 85},
    // 8 quoted file body
    {  8, 67,  8,  8,  8,  8,  8,  8,  8,  8, 85,  8,  8,  8,  8,  8,  8,  8,  8,  8,
       8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, 67, 67},
    // 9 after %%
    { 80, 80,  7,  7, 80, 80, 80, 80, 10, 80, 80,  7,  7,  7,  7,  7,  7,  7,  7,  7,
       7,  7, 80,  7,  7,  7,  9,  7, 80,  7,  7,  7,  7,  7,  7, 80,  7,  7, 67, 80},
    // 10 raw string body
    { 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
      10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 67, 67},
    // 11 raw string after }
    { 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
      10, 10, 10, 10, 10, 10, 12, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 67, 67},
    // 12 raw string closing %
    {100,100, 67, 67,100,100,100,100,100, 67,100, 67, 67, 67, 67, 67, 67, 67, 67, 67,
      67, 67, 67,100, 67, 67, 12, 67,100, 67, 67, 67, 67, 67, 67,100, 67, 67, 67,100},
    // 13 after /
    { 80, 80, 14, 14, 80, 80, 80, 80, 80, 80, 80, 80, 14, 53, 14, 14, 14, 14, 14, 14,
      14, 15, 14, 14, 14, 14, 14, 67, 80, 80, 14, 14, 14, 14, 14, 80, 14, 14, 67, 80},
    // 14 refinement body
    { 83, 83, 14, 14, 83, 83, 83, 83, 83, 83, 83, 14, 14, 67, 14, 14, 14, 14, 14, 14,
      14, 83, 14, 14, 14, 14, 14, 67, 83, 83, 14, 14, 14, 14, 14, 83, 14, 14, 67, 83},
    // 15 after //
    { 80, 80, 52, 52, 80, 80, 80, 80, 80, 80, 80, 80, 52, 52, 52, 52, 52, 52, 52, 52,
      52, 15, 52, 52, 52, 52, 67, 67, 80, 80, 52, 67, 52, 52, 52, 80, 52, 52, 67, 80},
    // 16 after #
    { 67, 67, 22, 22, 74, 67, 21, 67, 17, 67, 19, 22, 22, 67, 22, 22, 22, 22, 22, 22,
      22, 22, 22, 67, 67, 22, 22, 67, 81, 81, 22, 22, 22, 22, 22, 81, 22, 22, 67, 81},
    // 17 binary body
    { 17, 17, 17, 17, 67, 67, 67, 67, 67, 86, 67, 67, 67, 67, 17, 17, 17, 17, 17, 17,
      17, 17, 67, 67, 67, 17, 67, 67, 18, 67, 67, 67, 17, 67, 67, 67, 67, 17, 67, 67},
    // 18 binary comment
    { 18, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18,
      18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 67, 67},
    // 19 char body
    { 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 84, 19, 19, 19, 19, 19, 19, 19, 19, 19,
      19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 20, 19, 19, 19, 67, 67},
    // 20 char escape
    { 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
      19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 67, 67},
    // 21 construction body
    { 21, 21, 21, 21, 21, 21, 21, 76, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
      21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 67, 67},
    // 22 issue body
    { 81, 81, 22, 22, 81, 81, 81, 81, 81, 81, 81, 22, 22, 67, 22, 22, 22, 22, 22, 22,
      22, 67, 22, 22, 22, 22, 22, 22, 81, 81, 22, 22, 22, 22, 22, 81, 22, 22, 67, 81},
    // 23 integer digits
    { 82, 82, 23, 23, 82, 82, 82, 82, 82, 82, 82, 16, 23, 31, 33, 30, 42, 26, 27, 67,
      39, 30, 67, 82, 67, 67, 87, 82, 82, 56, 24, 67, 67, 30, 67, 82, 67, 67, 67, 82},
    // 24 digits and point
    { 88, 88, 25, 25, 88, 88, 88, 88, 88, 88, 88, 28, 25, 67, 33, 67, 67, 26, 26, 67,
      67, 88, 67, 88, 67, 67, 87, 88, 88, 67, 67, 67, 67, 67, 67, 88, 67, 67, 67, 88},
    // 25 decimal digits
    { 88, 88, 25, 25, 88, 88, 88, 88, 88, 88, 88, 67, 25, 88, 33, 67, 67, 26, 26, 67,
      67, 88, 67, 88, 67, 67, 87, 88, 88, 56, 29, 67, 67, 67, 67, 88, 67, 67, 67, 88},
    // 26 exponent; a `%` after it makes a percent, as after an upper-case E, so that the
    // exponent form a large percent molds to loads back
    { 88, 88, 26, 26, 88, 88, 88, 88, 88, 88, 88, 67, 67, 88, 67, 67, 67, 67, 67, 67,
      67, 88, 67, 88, 67, 67, 87, 88, 88, 56, 67, 67, 26, 26, 67, 88, 67, 67, 67, 88},
    // 27 digits and E
    { 88, 88, 27, 27, 88, 88, 88, 88, 88, 88, 88, 67, 67, 88, 67, 67, 42, 67, 40, 67,
      40, 88, 67, 88, 67, 67, 87, 88, 67, 56, 29, 67, 26, 26, 67, 88, 67, 67, 67, 88},
    // 28 point and #
    { 89, 89, 88, 89, 89, 89, 89, 89, 89, 89, 89, 67, 67, 67, 28, 28, 28, 28, 28, 28,
      28, 89, 89, 89, 28, 28, 67, 89, 89, 67, 28, 67, 28, 28, 67, 89, 28, 28, 67, 89},
    // 29 tuple
    { 90, 90, 29, 29, 90, 90, 90, 90, 90, 90, 90, 67, 67, 90, 67, 67, 67, 67, 67, 67,
      67, 90, 67, 90, 67, 67, 67, 67, 90, 67, 29, 67, 67, 67, 67, 90, 67, 67, 67, 90},
    // 30 date
    { 91, 91, 30, 30, 91, 91, 91, 91, 91, 91, 91, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 91, 30, 30, 67, 67, 91, 67, 30, 91, 30, 30, 67, 91, 67, 30, 67, 91},
    // 31 after time colon
    { 67, 67, 32, 32, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67,
      67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67},
    // 32 time digits
    { 94, 94, 32, 32, 94, 94, 94, 94, 94, 94, 94, 67, 67, 32, 67, 67, 67, 67, 67, 67,
      67, 94, 67, 94, 67, 67, 67, 67, 94, 67, 32, 67, 67, 67, 67, 94, 67, 67, 67, 94},
    // 33 after pair x
    { 67, 67, 34, 34, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67,
      67, 67, 67, 67, 67, 67, 67, 67, 67, 56, 67, 67, 34, 34, 67, 67, 67, 67, 67, 67},
    // 34 pair second part
    { 92, 92, 34, 34, 92, 92, 92, 92, 92, 92, 92, 67, 67, 92, 67, 67, 67, 34, 34, 67,
      67, 92, 67, 92, 67, 67, 67, 67, 92, 56, 34, 67, 67, 67, 67, 92, 67, 67, 67, 92},
    // 35 point body
    { 35, 67, 35, 35, 67, 35, 67, 93, 67, 67, 67, 35, 67, 67, 67, 67, 67, 35, 35, 35,
      35, 67, 67, 67, 67, 67, 67, 35, 67, 67, 35, 67, 35, 35, 67, 67, 67, 35, 67, 67},
    // 36 after $
    { 67, 67, 37, 37, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67,
      67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67},
    // 37 money digits
    { 95, 95, 37, 37, 95, 95, 95, 95, 95, 95, 95, 95, 37, 95, 67, 67, 67, 67, 67, 67,
      67, 95, 67, 95, 67, 67, 67, 67, 95, 67, 38, 67, 67, 67, 67, 95, 67, 67, 67, 95},
    // 38 money decimals
    { 95, 95, 38, 38, 95, 95, 95, 95, 95, 95, 95, 95, 38, 95, 67, 67, 67, 67, 67, 67,
      67, 95, 67, 95, 67, 67, 67, 67, 95, 67, 67, 67, 67, 67, 67, 95, 67, 67, 67, 95},
    // 39 hex digits
    { 67, 67, 39, 39, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 41, 67, 39, 67,
      39, 67, 67, 67, 67, 67, 67, 67, 67, 56, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67},
    // 40 word from A-F
    { 80, 80, 40, 40, 80, 80, 80, 80, 80, 80, 80, 80, 52, 53, 52, 52, 41, 52, 40, 52,
      40, 75, 80, 52, 52, 52, 67, 67, 80, 56, 52, 37, 52, 52, 52, 80, 52, 52, 67, 80},
    // 41 hex letters and h
    { 99, 99, 52, 52, 99, 99, 99, 99, 99, 99, 99, 67, 52, 53, 52, 52, 52, 52, 52, 52,
      52, 75, 99, 52, 52, 52, 67, 67, 99, 56, 52, 37, 52, 52, 52, 99, 52, 52, 67, 99},
    // 42 digits and h
    { 99, 99, 67, 67, 99, 99, 99, 99, 99, 99, 99, 67, 67, 67, 67, 67, 67, 67, 67, 67,
      67, 75, 99, 99, 67, 67, 67, 67, 99, 56, 67, 37, 67, 67, 67, 99, 67, 67, 67, 99},
    // 43 after <
    { 80, 80, 44, 44, 80, 80, 80, 80, 80, 80, 80, 44, 46, 53, 44, 44, 44, 44, 44, 44,
      44, 44, 44, 43, 52, 52, 44, 44, 80, 44, 44, 44, 44, 52, 44, 80, 44, 44, 67, 80},
    // 44 tag body
    { 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 45, 44, 46, 44, 44, 44, 44, 44, 44, 44,
      44, 44, 44, 44, 96, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 67, 67},
    // 45 tag double quote
    { 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 44, 45, 45, 45, 45, 45, 45, 45, 45, 45,
      45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 67, 67},
    // 46 tag single quote
    { 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 44, 46, 46, 46, 46, 46, 46, 46,
      46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 46, 67, 67},
    // 47 after sign
    { 80, 80, 23, 23, 80, 80, 80, 80, 80, 80, 80, 80, 67, 52, 52, 52, 52, 52, 52, 52,
      52, 75, 80, 52, 52, 52, 67, 52, 80, 52, 49, 37, 52, 52, 67, 80, 52, 52, 67, 80},
    // 48 prefix and sign
    { 80, 80, 52, 52, 80, 80, 80, 80, 80, 80, 80, 80, 67, 52, 52, 52, 52, 52, 52, 52,
      52, 75, 80, 52, 52, 52, 67, 52, 80, 52, 52, 67, 52, 52, 67, 80, 52, 52, 67, 80},
    // 49 after point
    { 80, 80, 50, 50, 80, 80, 80, 80, 80, 80, 80, 80, 52, 53, 52, 52, 52, 52, 52, 52,
      52, 75, 80, 52, 52, 52, 67, 67, 80, 56, 52, 67, 50, 50, 52, 80, 52, 52, 67, 80},
    // 50 point and digits
    { 88, 88, 50, 50, 88, 88, 88, 88, 88, 88, 88, 67, 67, 88, 33, 67, 67, 50, 50, 67,
      67, 88, 67, 88, 67, 67, 87, 67, 67, 56, 67, 67, 50, 50, 67, 88, 67, 67, 67, 88},
    // 51 after word prefix
    { 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 52, 52, 52, 52, 52, 52,
      52, 13, 67, 43, 52, 58, 54, 67, 67, 67, 52, 67, 48, 48, 52, 67, 52, 52, 67, 67},
    // 52 word body
    { 80, 80, 52, 52, 80, 80, 80, 80, 80, 80, 80, 80, 52, 53, 52, 52, 52, 52, 52, 52,
      52, 75, 80, 80, 52, 52, 67, 67, 80, 56, 52, 36, 52, 52, 52, 80, 52, 52, 67, 80},
    // 53 after word colon
    { 80, 80, 55, 55, 80, 80, 80, 80, 80, 80, 80, 55, 55, 55, 55, 55, 55, 55, 55, 55,
      55, 55, 80, 67, 55, 55, 55, 55, 80, 55, 55, 55, 55, 55, 55, 80, 55, 55, 67, 80},
    // 54 percent word
    { 80, 80, 67, 67, 80, 80, 80, 80, 80, 80, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67,
      67, 67, 80, 67, 67, 67, 54, 67, 80, 67, 67, 67, 67, 67, 67, 80, 67, 67, 67, 80},
    // 55 url body
    { 97, 97, 55, 55, 97, 97, 97, 97, 97, 97, 97, 55, 55, 55, 55, 55, 55, 55, 55, 55,
      55, 55, 97, 97, 67, 55, 55, 55, 97, 55, 55, 55, 55, 55, 67, 97, 55, 55, 67, 97},
    // 56 email body
    { 98, 98, 56, 56, 98, 98, 98, 98, 98, 98, 98, 67, 67, 67, 56, 56, 56, 56, 56, 56,
      56, 98, 98, 98, 67, 67, 56, 67, 98, 67, 56, 67, 56, 56, 67, 98, 56, 56, 67, 98},
    // 57 ref body
    {101,101, 57, 57,101,101,101,101,101,101,101, 67, 67, 57, 57, 57, 57, 57, 57, 57,
      57, 57, 67,101, 67, 67, 57, 67,101, 67, 57, 67, 57, 57, 67,101, 57, 57, 67,101},
    // 58 after =
    { 80, 80, 52, 52, 80, 80, 80, 80, 80, 80, 80, 67, 52, 80, 52, 52, 52, 52, 52, 52,
      52, 75, 80, 52, 52, 52, 67, 67, 80, 67, 52, 67, 52, 52, 52, 80, 52, 52, 67, 80},
    // 59 path segment start
    { 67, 67, 60, 60, 67, 67, 70, 71, 67, 67,  2, 63, 61, 61, 62, 62, 62, 62, 62, 62,
      62, 67, 67, 43, 62, 62, 67, 67, 67, 57, 62, 36, 64, 64, 67, 67, 62, 62, 67, 67},
    // 60 segment digits
    { 82, 82, 60, 60, 82, 82, 82, 82, 82, 82, 82, 67, 60, 82, 33, 67, 67, 26, 26, 67,
      67, 82, 67, 82, 67, 67, 87, 67, 82, 56, 24, 67, 67, 67, 67, 82, 67, 67, 67, 82},
    // 61 segment prefix
    { 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 62, 62, 62, 62, 62, 62,
      62, 67, 67, 62, 62, 62, 67, 67, 67, 67, 62, 67, 62, 62, 67, 67, 62, 62, 67, 67},
    // 62 segment word
    { 80, 80, 62, 62, 80, 80, 80, 80, 80, 80, 80, 67, 62, 80, 62, 62, 62, 62, 62, 62,
      62, 80, 80, 62, 62, 62, 67, 67, 80, 56, 62, 36, 62, 62, 62, 80, 62, 62, 67, 80},
    // 63 segment after #
    { 67, 67, 22, 22, 21, 67, 67, 67, 67, 67, 19, 22, 22, 67, 22, 22, 22, 22, 22, 22,
      22, 67, 22, 67, 67, 67, 22, 67, 67, 67, 22, 22, 22, 22, 22, 67, 22, 22, 67, 67},
    // 64 segment sign
    { 80, 80, 60, 60, 80, 80, 80, 80, 80, 80, 80, 67, 67, 80, 62, 62, 62, 62, 62, 62,
      62, 80, 80, 67, 62, 62, 67, 67, 80, 56, 62, 36, 64, 64, 67, 80, 62, 62, 67, 80},
};
// clang-format on

// The value type of each state, continuing and ending.
const u8 state_types[102] = {
    // 0-9
    0, 0, type_id::string, type_id::string, type_id::string, type_id::string, type_id::file,
    type_id::file, type_id::file, type_id::file,
    // 10-19
    type_id::string, type_id::string, type_id::string, type_id::word, type_id::refinement,
    type_id::word, type_id::issue, type_id::binary, 0, type_id::char_,
    // 20-29
    type_id::char_, 0, type_id::issue, type_id::integer, type_id::float_, type_id::float_,
    type_id::float_, type_id::float_, type_id::float_, type_id::tuple,
    // 30-39
    type_id::date, type_id::time, type_id::time, type_id::pair, type_id::pair, type_id::point2d,
    type_id::money, type_id::money, type_id::money, 0,
    // 40-49
    type_id::integer, type_id::word, type_id::integer, type_id::tag, type_id::tag, type_id::tag,
    type_id::tag, type_id::word, type_id::word, type_id::word,
    // 50-59
    type_id::float_, type_id::word, type_id::word, type_id::set_word, type_id::word, type_id::url,
    type_id::email, type_id::ref, type_id::word, type_id::path,
    // 60-69
    type_id::integer, type_id::word, type_id::word, type_id::issue, type_id::word, 0, 0,
    type_id::error, 0, 0,
    // 70-79
    0, 0, 0, type_id::string, 0, 0, 0, 0, 0, type_id::string,
    // 80-89
    type_id::word, type_id::issue, type_id::integer, type_id::refinement, type_id::char_,
    type_id::file, type_id::binary, type_id::percent, type_id::float_, type_id::float_,
    // 90-99
    type_id::tuple, type_id::date, type_id::pair, type_id::point2d, type_id::time, type_id::money,
    type_id::tag, type_id::url, type_id::email, type_id::integer,
    // 100-101
    type_id::string, type_id::ref};

// Lists the classes that stop a path; every other class returns false. The end class is included,
// so running out of input finishes a path. Slash is not included, so the next separator keeps the
// path going.
constexpr bool ends_path(u32 c) {
    return c == cls::blank || c == cls::lf || c == cls::lbracket || c == cls::rbracket ||
           c == cls::lparen || c == cls::rparen || c == cls::lbrace || c == cls::dquote ||
           c == cls::colon || c == cls::less || c == cls::semicolon || c == cls::letter ||
           c == cls::bad || c == cls::end;
}

// Turns ends_path into a lookup table of 1 or 0 per class. A lookup then replaces the chain of
// comparisons in the scan loop.
constexpr std::array<u8, class_count> make_path_end() {
    std::array<u8, class_count> t{};
    for (u32 c = 0; c < class_count; c++) t[c] = ends_path(c);
    return t;
}

// Indexed by class number, which must be below class_count. A flag-carrying char_table entry is
// not itself a valid index.
const std::array<u8, class_count> path_end = make_path_end();

// Answers for decoded code points, not bytes. ASCII tab, CR, LF and space never come here, since
// char_table already classes them. The listed values are NEL, no-break space, ogham space mark,
// Mongolian vowel separator, line and paragraph separator, narrow no-break space, medium
// mathematical space and ideographic space.
bool is_whitespace_codepoint(u32 cp) {
    switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    }
    // Covers en quad through zero width space. For example, 0x200A returns true, while 0x200C,
    // just past the range, returns false.
    return cp >= 0x2000 && cp <= 0x200B;
}

} // namespace zel::lexer::tables
