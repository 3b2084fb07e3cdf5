#include "platform/fonts.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace {

// Where the letters sit inside a cell; the checks below hold for both fonts.
struct Face {
    const char* name;
    const std::uint8_t* rom;
    int rows;
    int cap_top;   // top row of capitals, digits and ascenders
    int baseline;  // bottom row of everything that does not descend
    int x_top;     // top row of short lowercase letters
};

void PrintTo(const Face& f, std::ostream* os) { *os << f.name; }

const Face kFaces[] = {
    {"Font8x8", pc::Font8x8.data(), 8, 0, 6, 2},
    {"Font8x16", pc::Font8x16.data(), 16, 2, 11, 5},
};

std::uint8_t Row(const Face& f, int code, int row) {
    return f.rom[code * f.rows + row];
}

bool InkInRows(const Face& f, int code, int first, int last) {
    for (int row = first; row <= last; ++row) {
        if (Row(f, code, row) != 0) return true;
    }
    return false;
}

// One column as a bit mask over the rows (bit r = row r).
std::uint32_t Column(const Face& f, int code, int x) {
    std::uint32_t mask = 0;
    for (int row = 0; row < f.rows; ++row) {
        if ((Row(f, code, row) >> (7 - x)) & 1u) mask |= 1u << row;
    }
    return mask;
}

int Ink(const Face& f, int code) {
    int dots = 0;
    for (int row = 0; row < f.rows; ++row) dots += std::popcount(static_cast<unsigned>(Row(f, code, row)));
    return dots;
}

int Distance(const Face& f, int a, int b) {
    int dots = 0;
    for (int row = 0; row < f.rows; ++row) {
        dots += std::popcount(static_cast<unsigned>(Row(f, a, row) ^ Row(f, b, row)));
    }
    return dots;
}

// The glyph as art, so a failure shows what is actually in the ROM.
std::string Picture(const Face& f, int code) {
    std::string art = "\n";
    for (int row = 0; row < f.rows; ++row) {
        for (int x = 0; x < 8; ++x) art += ((Row(f, code, row) >> (7 - x)) & 1u) ? '#' : '.';
        art += '\n';
    }
    return art;
}

class FontTest : public ::testing::TestWithParam<Face> {};

INSTANTIATE_TEST_SUITE_P(Rom, FontTest, ::testing::ValuesIn(kFaces),
                         [](const ::testing::TestParamInfo<Face>& param) { return std::string(param.param.name); });

TEST_P(FontTest, PrintablesAreInkedAndAllDifferent) {
    const Face& f = GetParam();
    EXPECT_EQ(Ink(f, 0), 0) << Picture(f, 0);
    EXPECT_EQ(Ink(f, ' '), 0) << Picture(f, ' ');
    for (int a = 33; a <= 126; ++a) {
        EXPECT_GT(Ink(f, a), 0) << "code " << a;
        for (int b = a + 1; b <= 126; ++b) {
            EXPECT_GT(Distance(f, a, b), 0) << "'" << char(a) << "' and '" << char(b) << "' are the same glyph";
        }
    }
}

// Characters a reader confuses on a dot-matrix screen must differ by more than a dot or two.
TEST_P(FontTest, LookAlikesAreClearlyDifferent) {
    const Face& f = GetParam();
    const char pairs[][2] = {{'O', '0'}, {'o', '0'}, {'O', 'Q'}, {'D', 'O'}, {'l', '1'}, {'l', 'I'}, {'1', 'I'},
                             {'I', '|'}, {'l', '|'}, {'i', 'l'}, {'S', '5'}, {'B', '8'}, {'Z', '2'}, {'U', 'V'},
                             {'G', '6'}, {'g', 'q'}, {'h', 'n'}, {'(', '['}, {'/', 'l'}, {'-', '_'}, {'\'', '`'}};
    for (const auto& pair : pairs) {
        EXPECT_GE(Distance(f, pair[0], pair[1]), 4)
            << "'" << pair[0] << "' vs '" << pair[1] << "'" << Picture(f, pair[0]) << Picture(f, pair[1]);
    }
}

// A line of text must line up: a glyph drawn a row too high or low shows as a wobble.
TEST_P(FontTest, LettersShareBaselineCapHeightAndXHeight) {
    const Face& f = GetParam();
    const int last = f.rows - 1;
    const std::string capitals = "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789";  // Q may have a tail
    const std::string descenders = "gjpqy";
    const std::string short_lower = "acemnorsuvwxz";
    const std::string tall_lower = "bdfhkl";

    for (const char c : capitals + "Q") {
        EXPECT_FALSE(InkInRows(f, c, 0, f.cap_top - 1)) << c << Picture(f, c);
        EXPECT_TRUE(InkInRows(f, c, f.cap_top, f.cap_top)) << c << Picture(f, c);
        EXPECT_TRUE(InkInRows(f, c, f.baseline, f.baseline)) << c << Picture(f, c);
    }
    for (const char c : capitals + short_lower + tall_lower) {
        EXPECT_FALSE(InkInRows(f, c, f.baseline + 1, last)) << c << " hangs below the line" << Picture(f, c);
    }
    for (const char c : descenders) {
        EXPECT_TRUE(InkInRows(f, c, f.baseline + 1, last)) << c << " needs its tail" << Picture(f, c);
        EXPECT_TRUE(InkInRows(f, c, f.baseline, f.baseline)) << c << Picture(f, c);
    }
    for (const char c : short_lower + "gpqy") {
        EXPECT_FALSE(InkInRows(f, c, 0, f.x_top - 1)) << c << " pokes above the x-height" << Picture(f, c);
        EXPECT_TRUE(InkInRows(f, c, f.x_top, f.x_top)) << c << Picture(f, c);
    }
    for (const char c : tall_lower) {
        EXPECT_TRUE(InkInRows(f, c, f.cap_top, f.cap_top)) << c << Picture(f, c);
    }
    // Period and colon sit on the line; comma and semicolon reach below it.
    for (const char c : {'.', ':'}) EXPECT_FALSE(InkInRows(f, c, f.baseline + 1, last)) << c;
    for (const char c : {',', ';'}) EXPECT_TRUE(InkInRows(f, c, f.baseline + 1, last)) << c;
}

// An accented letter is its base letter plus a mark above the x-height, so words
// mixing both read evenly. Letters a face leaves undrawn are skipped.
TEST_P(FontTest, AccentedLettersKeepTheirBaseLetter) {
    const Face& f = GetParam();
    const std::pair<int, char> accented[] = {{0x81, 'u'}, {0x82, 'e'}, {0x84, 'a'}, {0x85, 'a'},
                                             {0x87, 'c'}, {0x8A, 'e'}, {0x94, 'o'}};
    int drawn = 0;
    for (const auto& [code, base] : accented) {
        if (Ink(f, code) == 0) continue;
        ++drawn;
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << code << Picture(f, code));
        for (int row = f.x_top; row <= f.baseline; ++row) EXPECT_EQ(Row(f, code, row), Row(f, base, row)) << row;
        if (base == 'c') {
            EXPECT_TRUE(InkInRows(f, code, f.baseline + 1, f.rows - 1)) << "cedilla";
        } else {
            EXPECT_TRUE(InkInRows(f, code, 0, f.x_top - 2)) << "mark";
            EXPECT_FALSE(InkInRows(f, code, f.x_top - 1, f.x_top - 1)) << "mark touches the letter";
        }
    }
    EXPECT_GE(drawn, 4);  // the umlauts and the cedilla exist in both faces
}

// Each piece's edges must match the straight line it joins, so frames close without gaps
// or steps whatever sits next to them. 0 none, 1 single, 2 double.
struct Box {
    int code, up, down, left, right;
};
const Box kBoxes[] = {
    {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
    {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
    {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
    {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
    {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
    {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
    {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
    {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
};

TEST_P(FontTest, BoxPiecesJoinTheirNeighbours) {
    const Face& f = GetParam();
    const int last = f.rows - 1;
    constexpr int kSingleV = 0xB3, kDoubleV = 0xBA, kSingleH = 0xC4, kDoubleH = 0xCD;

    // The straight lines themselves tile seamlessly.
    for (const int line : {kSingleV, kDoubleV}) {
        for (int row = 1; row < f.rows; ++row) EXPECT_EQ(Row(f, line, row), Row(f, line, 0)) << Picture(f, line);
    }
    for (const int line : {kSingleH, kDoubleH}) {
        EXPECT_NE(Column(f, line, 0), 0u);
        EXPECT_EQ(Column(f, line, 7), Column(f, line, 0)) << Picture(f, line);
    }
    EXPECT_NE(Row(f, kSingleV, 0), Row(f, kDoubleV, 0));
    EXPECT_NE(Column(f, kSingleH, 0), Column(f, kDoubleH, 0));

    const std::uint8_t vertical[] = {0, Row(f, kSingleV, 0), Row(f, kDoubleV, 0)};
    const std::uint32_t horizontal[] = {0, Column(f, kSingleH, 0), Column(f, kDoubleH, 0)};
    for (const Box& b : kBoxes) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << b.code << Picture(f, b.code));
        EXPECT_EQ(Row(f, b.code, 0), vertical[b.up]) << "top edge";
        EXPECT_EQ(Row(f, b.code, last), vertical[b.down]) << "bottom edge";
        EXPECT_EQ(Column(f, b.code, 0), horizontal[b.left]) << "left edge";
        EXPECT_EQ(Column(f, b.code, 7), horizontal[b.right]) << "right edge";
        // Text mode shows cells 9 dots wide and repeats column 8 only for 0xC0-0xDF.
        if (b.right != 0) {
            EXPECT_TRUE(b.code >= 0xC0 && b.code <= 0xDF);
        }
    }
}

TEST_P(FontTest, BlocksSplitTheCellAndShadesDarken) {
    const Face& f = GetParam();
    constexpr int kFull = 0xDB, kLower = 0xDC, kLeft = 0xDD, kRight = 0xDE, kUpper = 0xDF;
    EXPECT_EQ(Ink(f, kFull), 8 * f.rows);
    for (int row = 0; row < f.rows; ++row) {
        EXPECT_EQ(Row(f, kLower, row) | Row(f, kUpper, row), 0xFF) << row;
        EXPECT_EQ(Row(f, kLower, row) & Row(f, kUpper, row), 0) << row;
        EXPECT_EQ(Row(f, kLeft, row), 0xF0) << row;
        EXPECT_EQ(Row(f, kRight, row), 0x0F) << row;
    }
    EXPECT_EQ(Ink(f, kLower), Ink(f, kUpper));
    EXPECT_EQ(Row(f, kUpper, 0), 0xFF);
    EXPECT_LT(0, Ink(f, 0xB0));
    EXPECT_LT(Ink(f, 0xB0), Ink(f, 0xB1));
    EXPECT_LT(Ink(f, 0xB1), Ink(f, 0xB2));
    EXPECT_LT(Ink(f, 0xB2), Ink(f, kFull));
}

}  // namespace
