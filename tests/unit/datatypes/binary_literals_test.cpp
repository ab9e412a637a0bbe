// binary!: the hexadecimal mold with its line layout, and the base 2, 16, 58 and 64 codecs
// against Python's base64 and a base-58 reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/base_codecs.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/text_codec.hpp"
#include "literal_helpers.hpp"

namespace zel {
namespace {

using test::mold_text;

// Builds a binary cell from the vector's bytes through init_cell_from_bytes, narrowing the byte
// count to u32.
cell binary_of(const std::vector<u8>& bytes) {
    cell c;
    binary::init_cell_from_bytes(&c, bytes.data(), static_cast<u32>(bytes.size()));
    return c;
}

// Reads a node's buffer from head to tail into a vector, so decoded results can be compared byte
// for byte with the expected data.
std::vector<u8> bytes_of(u32 node) {
    series_buffer* b = buffer_of(node);
    return {head_ptr(b), tail_ptr(b)};
}

// Gives the hex text of n bytes of 0xAB, two digits per byte: n = 3 gives ABABAB.
std::string hex_digits(u32 n) {
    std::string s;
    for (u32 i = 0; i < n; i++) s += "AB";
    return s;
}

// The rows pin the layout. Up to 30 bytes (60 digits) fit on one line inside #{ }. 31 bytes move
// to their own line, indented four spaces. Each line holds at most 32 bytes, so 33 bytes give a
// line of 32 and a line of one. When the last line is a full 32 bytes, the closing brace stays
// indented. flat keeps one line, indent adds four spaces before digits and brace, and only drops
// the #{ } wrapper.
TEST(BinaryText, HexOnOneLineUpToThirtyBytesThenLinesOfThirtyTwo) {
    std::vector<u8> b31(31, 0xAB), b32(32, 0xAB), b33(33, 0xAB);
    struct row {
        std::vector<u8> bytes;
        test::mold_options options;
        std::string text;
    } rows[] = {
        {{}, {}, "#{}"},
        {{1, 2, 0xFF}, {}, "#{0102FF}"},
        {std::vector<u8>(30, 0xAB), {}, "#{" + hex_digits(30) + "}"},
        {b31, {}, "#{\n    " + hex_digits(31) + "\n}"},
        {b32, {}, "#{\n    " + hex_digits(32) + "\n    }"},
        {b33, {}, "#{\n    " + hex_digits(32) + "\n    AB\n}"},
        {b33, {.flat = true}, "#{" + hex_digits(33) + "}"},
        {b31, {.indent = 1}, "#{\n        " + hex_digits(31) + "\n    }"},
        {{1, 2}, {.only = true}, "0102"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(mold_text(binary_of(r.bytes), r.options), r.text);
    }
    // form lays out a 31-byte value the same way mold does.
    EXPECT_EQ(test::form_text(binary_of(b31)), "#{\n    " + hex_digits(31) + "\n}");
}

TEST(BinaryText, BytesFromTheHeadOnly) {
    test::held_cell c = binary_of({1, 2, 3});
    // w1 is the head index. At 1 the mold starts from the second byte. At 9, past the three-byte
    // tail, it shows an empty binary rather than failing.
    c.w1 = 1;
    EXPECT_EQ(mold_text(c), "#{0203}");
    c.w1 = 9;
    EXPECT_EQ(mold_text(c), "#{}");
}

TEST(BinaryText, PartLimitStopsAfterAByte) {
    test::held_cell value = binary_of({1, 2, 3, 4});
    test::held_cell buffer;
    out::new_string(&buffer);
    cell part;
    init_integer(&part, 6);
    // The mold stops once a whole byte brings the output to the limit of 6 characters. "#{" and
    // "01" make 4, and "02" makes 6, so no closing brace is written and the count left is 0.
    i32 left = actions::mold_typed(&value, &buffer, {}, &part, 6, 0);
    EXPECT_EQ(utf8::encode_string(&buffer), "#{0102");
    EXPECT_EQ(left, 0);
}

TEST(BinaryCodecs, EncodeAndDecodeLikePython) {
    auto lines = test::literal_oracle("codecs");
    // Each oracle line holds hex data and then its text in bases 2, 16, 58 and 64. The test is
    // skipped when the oracle yields no lines.
    if (lines.empty()) GTEST_SKIP() << "python3 not available";
    for (const std::string& line : lines) {
        auto f = test::fields(line);
        // A lone "-" field stands for an empty text.
        for (std::string& s : f)
            if (s == "-") s.clear();
        std::vector<u8> data = test::from_hex(f[0]);
        const u8* p = data.data();
        u32 n = static_cast<u32>(data.size());
        const u32 bases[4] = {2, 16, 58, 64};
        using encoder = u8* (*)(u8*, const u8*, u32);
        const encoder encoders[4] = {binary::to_base2_text, binary::to_base16_text,
                                     binary::to_base58_text, binary::to_base64_text};
        for (int k = 0; k < 4; k++) {
            // text_room gives the buffer size for n bytes in the base. Each encoder returns the
            // end of what it wrote, and the string is cut back to that length.
            std::string text(binary::text_room(bases[k], n), '\0');
            u8* start = reinterpret_cast<u8*>(text.data());
            text.resize(static_cast<std::size_t>(encoders[k](start, p, n) - start));
            EXPECT_EQ(text, f[1 + k]) << "base " << bases[k] << ": " << line;
            // The expected text is decoded as one-byte units in strict mode and must give back the
            // original bytes.
            binary::decoded d =
                binary::from_base_text(bases[k], reinterpret_cast<const u8*>(f[1 + k].data()),
                                       static_cast<u32>(f[1 + k].size()), 1, true);
            ASSERT_NE(d.node, 0u) << "base " << bases[k] << ": " << line;
            EXPECT_EQ(bytes_of(d.node), data) << "base " << bases[k] << ": " << line;
        }
    }
}

// error_at is the character index where decoding should fail; it is checked only when bytes is
// null.
struct decode_row {
    u32 base;
    std::u32string text;
    bool strict;
    const char* bytes; // hex, or null for a failure
    u32 error_at;
};

TEST(BinaryCodecs, DecodersSkipBlanksAndCommentsAndReportWhereTheyFail) {
    // error_at counts characters, so it is the same for every unit width. An incomplete final
    // group fails at the end of the text, as "0100000" at 7 and "0A b" at 4, while a bad character
    // fails at itself, as "0G" at 1. In base 64, text after the padding is ignored, and in
    // non-strict mode control characters and quotes are passed over.
    decode_row rows[] = {
        {2, U"0100 0001 ; a comment\n01000010", true, "4142", 0},
        {2, U"0100000", false, nullptr, 7},
        {2, U"01000002", false, nullptr, 7},
        {16, U"41\t42\r\n43 ;x", true, "414243", 0},
        {16, U"", false, "", 0},
        {16, U"0G", false, nullptr, 1},
        // A lone final digit is refused, not dropped.
        {16, U"0A b", false, nullptr, 4},
        // Characters above 127 are not digits, whatever their low seven bits.
        {16, U"4\u0130", false, nullptr, 1},
        {16, U"41\u00A0", false, nullptr, 2},
        {64, U"QQ==", true, "41", 0},
        {64, U"QUI=", true, "4142", 0},
        {64, U"QQ==garbage!", true, "41", 0},
        {64, U"Q\bU'J\fD", false, "414243", 0},
        {64, U"Q===", false, nullptr, 1},
        {64, U"=", false, nullptr, 0},
        // A group cut short without padding: decoded, except in the literal syntax.
        {64, U"QQ", false, "41", 0},
        {64, U"QUI", false, "4142", 0},
        {64, U"QQ", true, nullptr, 2},
        {64, U"QUJDR", false, nullptr, 5},
        {64, U"QQ\u00E9", false, nullptr, 2},
        {58, U"112", false, "000001", 0},
        {58, U"", false, "", 0},
        {58, U"1 1\n2", false, "000001", 0},
        {58, U"0", false, nullptr, 0},
        {58, U"2l", false, nullptr, 1},
        {58, U"2\u00E9", false, nullptr, 1},
        // Comments in every base, one closing the text; a failure after one is placed in the
        // whole text.
        {2, U"; c\n0102", false, nullptr, 7},
        {64, U"QU ; x\nJD ; end", true, "414243", 0},
        {58, U"11 ; c\n2", false, "000001", 0},
        {58, U";\n1!", false, nullptr, 3},
    };
    for (const decode_row& r : rows) {
        // Each row is decoded from texts stored with 1-, 2- and 4-byte units. Texts with a
        // character above 0xFF cannot be held one byte each, so the one-byte run is skipped for
        // them.
        for (u32 unit : {1u, 2u, 4u}) {
            if (unit == 1 &&
                std::any_of(r.text.begin(), r.text.end(), [](char32_t c) { return c > 0xFF; }))
                continue;
            test::held_cell text = test::make_text(r.text, unit);
            series_buffer* b = buffer_of(text.w2);
            binary::decoded d =
                binary::from_base_text(r.base, head_ptr(b), used_units(b), unit, r.strict);
            std::string label = "base " + std::to_string(r.base) + " unit " + std::to_string(unit);
            if (!r.bytes) {
                EXPECT_EQ(d.node, 0u) << label;
                EXPECT_EQ(d.error_at, r.error_at) << label;
            } else {
                ASSERT_NE(d.node, 0u) << label;
                EXPECT_EQ(bytes_of(d.node), test::from_hex(r.bytes)) << label;
            }
        }
    }
    // Base 8 is not one of the codecs, so even empty input gives no node.
    EXPECT_EQ(binary::from_base_text(8, nullptr, 0, 1).node, 0u);
}

TEST(BinaryMakers, CellsOverTheirBytes) {
    // push_from_bytes leaves a cell on the stack; restoring this mark at the end drops it.
    stack::mark m = stack::save();
    const u8 bytes[3] = {7, 8, 9};
    cell* pushed = binary::push_from_bytes(bytes, 3);
    EXPECT_EQ(mold_text(*pushed), "#{070809}");
    test::held_cell block = test::block_of({});
    // new_from_bytes puts the new binary in the block's first cell, taking only the first two
    // bytes.
    binary::new_from_bytes(&block, bytes, 2);
    EXPECT_EQ(mold_text(*head_cell(buffer_of(block.w2))), "#{0708}");
    test::held_cell empty;
    binary::init_cell_bytes(&empty, 0);
    EXPECT_EQ(used_bytes(buffer_of(empty.w2)), 0u);
    // An empty binary still gets a buffer of at least 16 bytes, none of them used.
    EXPECT_GE(buffer_of(empty.w2)->size, 16u);
    stack::restore(m);
}

} // namespace
} // namespace zel
