// Packed identifiers and text keys: the packings with their wrap-around and truncation, the
// three key parsers (checked against the C library's sscanf), and createDeviceKey.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <tarviksmash/SmashDevice.h>

#include "AllocationCounter.h"
#include "NumbersFit.h"

using namespace TarvikSmash;

using AllocationCounter::AllocationCount;

namespace {

// Several tests loop over this list, alone or squared into 196 pairs. It holds both ends of int
// and their neighbours, zero and both signs, and values at or beside the packing factors 256,
// 10000 and 100000, where a quotient changes or a product overflows.
const int extremes[] = {INT_MIN, INT_MIN + 1, -100001, -10000, -257,   -1,          0,
                        1,       255,         9999,    10000,  100000, INT_MAX - 1, INT_MAX};

// Byte strings may hold NUL bytes, which the parsers must treat as the end of the text.
std::string show(const std::string& s) {
    std::string out = "\"";
    // The loop variable must be unsigned char. With a signed plain char, the byte 0xa0 would be
    // passed to snprintf as a negative int and print as ffffffa0.
    for (unsigned char c : s) {
        // The quote and the backslash are written as hex too, so a backslash in the output can
        // only begin an escape and two different keys never look alike in a failure message.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

// ---- Packing

TEST(PackedIds, DocumentedValues) {
    int v = 0;
    updateEntityDeviceId(3, 2, v);
    EXPECT_EQ(v, 20003);
    // Outputs start at values that no check expects, so a restore that wrote nothing would fail
    // here.
    int d = -7;
    restoreEntityDeviceId(20003, d);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(getEntityNodeIdfromDeviceId(20003), 2);
    restoreEntityDeviceId(20003, 2, d);
    EXPECT_EQ(d, 3);
    // The given node id is not checked against the packed value.
    restoreEntityDeviceId(20003, 1, d);
    // 20003 - 1 * 10000 = 10003: the result is no longer a low part below the factor, and the
    // caller gets no sign of the mismatch.
    EXPECT_EQ(d, 10003);

    updateSensorDeviceId(5, 3, v);
    // 5 + 3 * 256 = 773; sensor ids use the factor 256 where entity ids use 10000.
    EXPECT_EQ(v, 773);
    restoreSensorDeviceId(773, d);
    EXPECT_EQ(d, 5);
    restoreSensorDeviceId(773, 3, d);
    EXPECT_EQ(d, 5);

    updateLogRecordId(42, 3, v);
    // 42 + 3 * 100000 = 300042; the record id is the low part and the other number is scaled.
    EXPECT_EQ(v, 300042);
    int high = -7, record = -7;
    restoreLogRecordId(300042, high, record);
    EXPECT_EQ(high, 3);
    EXPECT_EQ(record, 42);
}

TEST(PackedIds, NegativePackedValuesTruncateTowardZero) {
    int d = 0;
    // -10005 / 10000 is -1 in C++, which leaves -5. Division that rounds down would give -2 and
    // 9995 instead.
    restoreEntityDeviceId(-(10000 + 5), d);
    EXPECT_EQ(d, -5);
    EXPECT_EQ(getEntityNodeIdfromDeviceId(-(10000 + 5)), -1);
    // The quotient is 0 for magnitudes below the factor, so the whole negative value stays in the
    // low part, as the next check shows.
    EXPECT_EQ(getEntityNodeIdfromDeviceId(-9999), 0);
    restoreEntityDeviceId(-9999, d);
    EXPECT_EQ(d, -9999);
    restoreSensorDeviceId(-1, d);
    EXPECT_EQ(d, -1);
    restoreSensorDeviceId(-256 - 17, d);
    EXPECT_EQ(d, -17);
    int high = 0, record = 0;
    restoreLogRecordId(-(100000 + 1), high, record);
    EXPECT_EQ(high, -1);
    EXPECT_EQ(record, -1);
    restoreLogRecordId(INT_MIN, high, record);
    // INT_MIN splits into -21474 and -83648. Both parts carry the sign, and high * 100000 + record
    // gives the input again.
    EXPECT_EQ(high, INT_MIN / 100000);
    EXPECT_EQ(record, INT_MIN % 100000);
}

TEST(PackedIds, LowPartAtTheFactorSpillsIntoTheHighPart) {
    int v = 0;
    // 10045 + 1 * 10000 = 20045 is also the packing of 45 and 2. Nothing rejects a low part at or
    // above the factor, so the original pair can't be told from the packed value alone.
    updateEntityDeviceId(10000 + 45, 1, v);
    EXPECT_EQ(v, 45 + 2 * 10000);
    int d = 0;
    restoreEntityDeviceId(v, d);
    EXPECT_EQ(d, 45);
    EXPECT_EQ(getEntityNodeIdfromDeviceId(v), 2);
}

TEST(PackedIds, ResultsWrapAroundIn32Bits) {
    int v = 0;
    // 2^23 * 256 = 2^31 is one more than INT_MAX and wraps to INT_MIN. The restore with the same
    // high part subtracts that product again and returns to 0.
    updateSensorDeviceId(0, 1 << 23, v);
    EXPECT_EQ(v, INT_MIN);
    int d = -7;
    restoreSensorDeviceId(v, 1 << 23, d);
    EXPECT_EQ(d, 0);

    updateEntityDeviceId(INT_MAX, 1, v);
    // INT_MAX + 1 wraps to INT_MIN, and the other 9999 of the added 10000 are counted up from
    // there.
    EXPECT_EQ(v, INT_MIN + 9999);
    updateEntityDeviceId(0, INT_MIN, v);
    EXPECT_EQ(v, 0);  // 2^31 * 10000 is a multiple of 2^32
    updateLogRecordId(INT_MIN, -1, v);
    // -100000 is added to INT_MIN. The first step down wraps to INT_MAX and 99999 steps remain.
    EXPECT_EQ(v, INT_MAX - 99999);
    restoreEntityDeviceId(INT_MIN, INT_MAX, d);
    // The expected value is computed in unsigned arithmetic because the same expression in int
    // would overflow, which is undefined. Modulo 2^32 the product equals -10000, so the result is
    // INT_MIN + 10000.
    EXPECT_EQ(d, static_cast<int>(0x80000000u - 0x7fffffffu * 10000u));
}

// The three-argument restores undo their packing for every pair, wrap-around included.
TEST(PackedIds, ThreeArgumentRestoresUndoEveryPacking) {
    for (int low : extremes) {
        for (int high : extremes) {
            int packed = 0, back = 0;
            updateEntityDeviceId(low, high, packed);
            // Modulo 2^32, taking away the product that the packing added gives low back even when
            // packed has wrapped. This needs the same high part; the two-argument restores can't
            // promise it.
            restoreEntityDeviceId(packed, high, back);
            EXPECT_EQ(back, low) << "entity " << low << ", " << high;
            updateSensorDeviceId(low, high, packed);
            restoreSensorDeviceId(packed, high, back);
            EXPECT_EQ(back, low) << "sensor " << low << ", " << high;
        }
    }
}

TEST(PackedIds, ReversibleRangesRoundTrip) {
    struct Case {
        int low;
        int high;
    };
    // 214747 is the greatest node id for which every low part up to 9999 still fits: 9999 + 214747
    // * 10000 = 2147479999. With 214748, the low part 9999 would overflow.
    const Case entity[] = {{0, 0}, {9999, 0}, {0, 214747}, {9999, 214747}, {45, 1}, {3, 2}};
    for (const Case& c : entity) {
        int packed = 0, low = -1;
        updateEntityDeviceId(c.low, c.high, packed);
        restoreEntityDeviceId(packed, low);
        EXPECT_EQ(low, c.low) << c.low << ", " << c.high;
        EXPECT_EQ(getEntityNodeIdfromDeviceId(packed), c.high) << c.low << ", " << c.high;
    }
    // The last corner is exact: 255 + (2^23 - 1) * 256 = 2^31 - 1 = INT_MAX.
    const Case sensor[] = {{0, 0}, {255, 0}, {0, (1 << 23) - 1}, {255, (1 << 23) - 1}, {5, 3}};
    for (const Case& c : sensor) {
        int packed = 0, low = -1;
        updateSensorDeviceId(c.low, c.high, packed);
        restoreSensorDeviceId(packed, low);
        EXPECT_EQ(low, c.low) << c.low << ", " << c.high;
        // The high part is checked through the packed value itself. Plain int arithmetic is enough
        // for the expected value, since no case in this table overflows.
        EXPECT_EQ(packed, c.low + c.high * 256) << c.low << ", " << c.high;
    }
    // 99999 + 21473 * 100000 = 2147399999 fits in an int, while the same low part with 21474 would
    // not.
    const Case log[] = {{0, 0}, {99999, 0}, {0, 21473}, {99999, 21473}, {42, 3}};
    for (const Case& c : log) {
        int packed = 0, high = -1, low = -1;
        updateLogRecordId(c.low, c.high, packed);
        restoreLogRecordId(packed, high, low);
        EXPECT_EQ(high, c.high) << c.low << ", " << c.high;
        EXPECT_EQ(low, c.low) << c.low << ", " << c.high;
    }
}

// The two-argument restores equal the three-argument ones with the high part by division.
TEST(PackedIds, TwoArgumentRestoresUseTheTruncatedQuotient) {
    for (int packed : extremes) {
        // The two outputs start out different, so the comparison fails if neither restore writes
        // its result.
        int two = 0, three = 1;
        restoreEntityDeviceId(packed, two);
        // For packed = -100001 the quotient is -10, and -100001 + 100000 leaves -1, the same as
        // packed % 10000.
        restoreEntityDeviceId(packed, packed / 10000, three);
        EXPECT_EQ(two, three) << packed;
        EXPECT_EQ(two, packed % 10000) << packed;
        restoreSensorDeviceId(packed, two);
        restoreSensorDeviceId(packed, packed / 256, three);
        EXPECT_EQ(two, three) << packed;
        EXPECT_EQ(two, packed % 256) << packed;
        int high = 0, record = 0;
        restoreLogRecordId(packed, high, record);
        EXPECT_EQ(high, packed / 100000) << packed;
        EXPECT_EQ(record, packed % 100000) << packed;
    }
}

TEST(PackedIds, OutputMayNameTheInput) {
    int v = 3;
    // The variable is both input and output. A function that stored a partial result before it had
    // finished reading its input would compute from the overwritten value.
    updateEntityDeviceId(v, 2, v);
    EXPECT_EQ(v, 20003);
    restoreEntityDeviceId(v, v);
    EXPECT_EQ(v, 3);
    v = 773;
    restoreSensorDeviceId(v, 3, v);
    EXPECT_EQ(v, 5);
    v = 300042;
    // All three arguments are one variable, so the later store wins: 42 remains, not 3. Both parts
    // must also come from the original 300042, because a record id taken from the stored 3 would
    // be 3.
    restoreLogRecordId(v, v, v);  // high part first, then the record id
    EXPECT_EQ(v, 42);
}

// ---- Parsers

struct KeyCase {
    const char* what;
    // A std::string and not a C string, so that a key can carry NUL bytes along with its full
    // length.
    std::string key;
    bool deviceOk;
    // The numbers expected in the outputs. After a failed parse they are 0, even where a leading
    // number could be read.
    int d1, d2;
    bool sensorOk;
    int s1, s2, s3;
    // Independent of the other two flags: a log record key needs just one leading number, so "3,1"
    // succeeds here and fails as a device key.
    bool logOk;
    int l;
};

// The cases follow the sscanf formats "%d.%d", "%d.%d.%d" and "%d". White space and one sign may
// precede a number, but the dot must follow the digits directly: "3. 1" is a device key and "3 .1"
// is not. Parsing ends with the last number wanted, so trailing text does no harm. Numbers are
// decimal, so "0x10" reads as 0 and stops at x. Some literals are split because a hex or octal
// escape would otherwise take in the digit after it.
const KeyCase keyCases[] = {
    // what, key, device (ok, 1, 2), sensor (ok, 1, 2, 3), log record (ok, number)
    {"device key", "3.1", true, 3, 1, false, 0, 0, 0, true, 3},
    {"sensor key", "3.1.7", true, 3, 1, true, 3, 1, 7, true, 3},
    {"log record key", "3", false, 0, 0, false, 0, 0, 0, true, 3},
    {"empty", "", false, 0, 0, false, 0, 0, 0, false, 0},
    {"white space only", " \t\n\v\f\r", false, 0, 0, false, 0, 0, 0, false, 0},
    {"blank before dot", "3 .1", false, 0, 0, false, 0, 0, 0, true, 3},
    {"blank after dot", "3. 1", true, 3, 1, false, 0, 0, 0, true, 3},
    {"all C-locale spaces", " \t\n\v\f\r3.\t\n\v\f\r 1.\r7", true, 3, 1, true, 3, 1, 7, true, 3},
    {"signs", "-2.+7", true, -2, 7, false, 0, 0, 0, true, -2},
    {"signs after blanks", " -2. +7. -0", true, -2, 7, true, -2, 7, 0, true, -2},
    {"blank between sign and digits", "- 2.7", false, 0, 0, false, 0, 0, 0, false, 0},
    {"two signs", "+-2.7", false, 0, 0, false, 0, 0, 0, false, 0},
    {"sign alone", "-", false, 0, 0, false, 0, 0, 0, false, 0},
    {"second sign alone", "4.-", false, 0, 0, false, 0, 0, 0, true, 4},
    {"missing first number", ".1", false, 0, 0, false, 0, 0, 0, false, 0},
    {"missing second number", "3.", false, 0, 0, false, 0, 0, 0, true, 3},
    {"two dots", "3..1", false, 0, 0, false, 0, 0, 0, true, 3},
    {"comma", "3,1", false, 0, 0, false, 0, 0, 0, true, 3},
    {"trailing text", "12abc", false, 0, 0, false, 0, 0, 0, true, 12},
    {"text only", "abc", false, 0, 0, false, 0, 0, 0, false, 0},
    {"hexadecimal", "0x10", false, 0, 0, false, 0, 0, 0, true, 0},
    {"hexadecimal parts", "0x1A.0x2", false, 0, 0, false, 0, 0, 0, true, 0},
    {"text part", "7.abc", false, 0, 0, false, 0, 0, 0, true, 7},
    {"text part with digits", "7.12xyz", true, 7, 12, false, 0, 0, 0, true, 7},
    {"leading zeros", "007.000.0010", true, 7, 0, true, 7, 0, 10, true, 7},
    {"trailing dot", "1.2.3.", true, 1, 2, true, 1, 2, 3, true, 1},
    {"blank before third dot", "1.2 .3", true, 1, 2, false, 0, 0, 0, true, 1},
    {"non-ASCII blank is no space",
     "\xa0"
     "5.1",
     false, 0, 0, false, 0, 0, 0, false, 0},
    {"extremes", "-2147483648.2147483647.-1", true, INT_MIN, INT_MAX, true, INT_MIN, INT_MAX, -1,
     true, INT_MIN},
    // sscanf reads the C string, which ends at the first NUL byte.
    {"NUL before dot", std::string("3\0.1", 4), false, 0, 0, false, 0, 0, 0, true, 3},
    {"NUL first",
     std::string("\0"
                 "5",
                 2),
     false, 0, 0, false, 0, 0, 0, false, 0},
    {"NUL after key", std::string("3.1\0.7", 6), true, 3, 1, false, 0, 0, 0, true, 3},
};

TEST(ParseKeys, TableOfCases) {
    for (const KeyCase& c : keyCases) {
        SCOPED_TRACE(std::string(c.what) + ": " + show(c.key));
        // 99 is not an expected result in the table, so an output left unwritten shows up, also
        // after a failed parse. The variables are set back to 99 before each parser for the same
        // reason.
        int a = 99, b = 99, x = 99;
        EXPECT_EQ(parseDeviceKey(c.key, a, b), c.deviceOk);
        EXPECT_EQ(a, c.d1);
        EXPECT_EQ(b, c.d2);
        a = b = x = 99;
        EXPECT_EQ(parseSensorKey(c.key, a, b, x), c.sensorOk);
        EXPECT_EQ(a, c.s1);
        EXPECT_EQ(b, c.s2);
        EXPECT_EQ(x, c.s3);
        a = 99;
        EXPECT_EQ(parseLogRecordKey(c.key, a), c.logOk);
        EXPECT_EQ(a, c.l);
    }
}

// Numbers beyond 32 bits are clamped and still count as read (the C library leaves this open).
TEST(ParseKeys, NumbersBeyond32BitsAreClampedAndCountAsRead) {
    struct Case {
        const char* key;
        int first;
        int second;
    };
    // The values are chosen so that wrapping would show: 4294967296 is 2^32 and would become 0,
    // 4294967299 would become 3, and 18446744073709551616 is 2^64, too large even for a 64-bit
    // accumulator. Long runs of zeros must not count as large, so the padded 42 stays 42.
    const Case cases[] = {
        {"2147483647.-2147483648", INT_MAX, INT_MIN},
        {"2147483648.-2147483649", INT_MAX, INT_MIN},
        {"4294967296.-4294967296", INT_MAX, INT_MIN},
        {"4294967299.4294967295", INT_MAX, INT_MAX},
        {"99999999999999999999999999.5", INT_MAX, 5},
        {"-99999999999999999999999999.+00000000000000000000000000042", INT_MIN, 42},
        {"+18446744073709551616.-18446744073709551617", INT_MAX, INT_MIN},
    };
    for (const Case& c : cases) {
        int a = 0, b = 0;
        EXPECT_TRUE(parseDeviceKey(c.key, a, b)) << c.key;
        EXPECT_EQ(a, c.first) << c.key;
        EXPECT_EQ(b, c.second) << c.key;
    }
    int n = 0;
    // The blanks are skipped, the number is clamped at INT_MIN and the x ends it without making
    // the parse fail.
    EXPECT_TRUE(parseLogRecordKey("  -21474836480000x", n));
    EXPECT_EQ(n, INT_MIN);
    int a = 1, b = 1, x = 1;
    // Both numbers are clamped and count as read, but the third is missing. The result is false
    // and all outputs are 0, not the clamped values.
    EXPECT_FALSE(parseSensorKey("99999999999.99999999999", a, b, x));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(x, 0);
}

// ---- The parsers against the C library

using TestSupport::numbersFit;

struct Oracle {
    bool ok;
    int n[3];
};

// Reads count numbers from key with sscanf and brings the result into the form the parsers use.
// The numbers in key must fit an int, because the C standard leaves the outcome of %d undefined
// otherwise.
Oracle scanned(const std::string& key, int count) {
    Oracle o{false, {0, 0, 0}};
    int got = 0;
    switch (count) {
        case 1:
            got = std::sscanf(key.c_str(), "%d", &o.n[0]);
            break;
        case 2:
            got = std::sscanf(key.c_str(), "%d.%d", &o.n[0], &o.n[1]);
            break;
        default:
            got = std::sscanf(key.c_str(), "%d.%d.%d", &o.n[0], &o.n[1], &o.n[2]);
            break;
    }
    // sscanf returns how many numbers it stored, or the negative EOF when the text ends before the
    // first one, so an empty key counts as a failure too.
    o.ok = got == count;
    if (!o.ok) {
        // sscanf keeps the numbers it stored before it failed: "3.x" leaves 3 in n[0]. The parsers
        // set every output to 0 in that case, so the stored ones are cleared before comparing.
        o.n[0] = o.n[1] = o.n[2] = 0;
    }
    return o;
}

// Compares all three parsers with sscanf on key; returns false on a difference.
::testing::AssertionResult agreesWithSscanf(const std::string& key) {
    Oracle d = scanned(key, 2), s = scanned(key, 3), l = scanned(key, 1);
    int a = 7, b = 7, c = 7;
    bool ok = parseDeviceKey(key, a, b);
    // The outputs are compared after failures as well as successes. The first parser that differs
    // ends the check, and its message shows both results with the key in escaped form.
    if (ok != d.ok || a != d.n[0] || b != d.n[1]) {
        return ::testing::AssertionFailure()
               << "parseDeviceKey(" << show(key) << ") = " << ok << ", " << a << ", " << b
               << "; sscanf: " << d.ok << ", " << d.n[0] << ", " << d.n[1];
    }
    ok = parseSensorKey(key, a, b, c);
    if (ok != s.ok || a != s.n[0] || b != s.n[1] || c != s.n[2]) {
        return ::testing::AssertionFailure()
               << "parseSensorKey(" << show(key) << ") = " << ok << ", " << a << ", " << b << ", "
               << c << "; sscanf: " << s.ok << ", " << s.n[0] << ", " << s.n[1] << ", " << s.n[2];
    }
    ok = parseLogRecordKey(key, a);
    if (ok != l.ok || a != l.n[0]) {
        return ::testing::AssertionFailure() << "parseLogRecordKey(" << show(key) << ") = " << ok
                                             << ", " << a << "; sscanf: " << l.ok << ", " << l.n[0];
    }
    return ::testing::AssertionSuccess();
}

TEST(ParseKeysOracle, AgreesWithSscanfOnTrickyKeys) {
    // Keys with a NUL byte inside are built with an explicit length, since the plain constructor
    // would stop at the NUL. The bytes 0xa0 and 0x85 and the non-ASCII digits are neither white
    // space nor digits to %d in the C locale.
    const std::string keys[] = {
        "",
        " ",
        "\t",
        "\n3",
        "3",
        "3.",
        "3.1",
        "3.1.",
        "3.1.2",
        "3.1.2.4",
        " 3 . 1",
        "3 .1",
        "3. 1",
        "3.\n1.\v2",
        "+3.+1.+2",
        "-3.-1.-2",
        "+-3",
        "-+3",
        "--3",
        "++3",
        "-",
        "+",
        "-.",
        "3.-",
        "3.+",
        "3.+ 1",
        "3.- 1",
        ".",
        "..",
        "...",
        ".3",
        "3..1",
        "0x10",
        "0X1A.0x2",
        "0.0.0",
        "-0.-0.-0",
        "00.00.00",
        "007.008.009",
        "2147483647.2147483647.2147483647",
        "-2147483648.-2147483648.-2147483648",
        "12abc",
        "abc",
        "a1",
        "1a.2",
        "1.a2",
        "1.2a.3",
        "1.2.a3",
        "\xa0"
        "1",
        "1.\xa0"
        "2",
        "\x85"
        "1",
        "\x1c"
        "1",
        "\x7f"
        "1",
        "\x0e"
        "1",
        "1\x0b.2",
        "\r\n1.\r\n2.\r\n3",
        std::string("1\0.2", 4),
        std::string("1.\0"
                    "2",
                    4),
        std::string("1.2\0.3", 6),
        std::string("\0", 1),
        "1e3",
        "1.5e3",
        "1_000",
        "١",
        "٣.١",
        "1;2",
        "1:2",
        "1/2",
        "1-2",
        "1+2",
        "1.-2.+3",
        "1. -2. +3",
        " +0",
        "  -0000000001.  +0002",
    };
    for (const std::string& key : keys) {
        // This must come before the comparison: only with numbers that fit is the sscanf result
        // defined and fit to serve as a reference.
        ASSERT_TRUE(numbersFit(key)) << show(key);
        EXPECT_TRUE(agreesWithSscanf(key));
    }
}

// A small deterministic generator (xorshift64*), so the same inputs are compared everywhere.
class Random {
  public:
    // The seed must not be 0. Shifts and exclusive ors keep a zero state at zero, and every number
    // drawn would be 0.
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        // The multiplication scrambles just the returned number; the state keeps the plain
        // xorshift value for the next step.
        return m_state * 0x2545F4914F6CDD1Dull;
    }
    // Gives 0 to n - 1; n must not be 0. The upper half of the number is used because the low bits
    // of this generator are the weaker ones.
    unsigned below(unsigned n) { return static_cast<unsigned>((next() >> 32) % n); }

  private:
    std::uint64_t m_state;
};

// Keys built from pieces that matter to the scan: numbers with blanks and signs, dots, stray
// signs, blanks, letters, NUL bytes and bytes above 0x7f. Most keys follow the shape of a key
// (a number, then a dot, then a number ...) so that all outcomes are common. Digit runs are
// kept short so that almost every number fits an int.
std::string randomKey(Random& r) {
    static const char* const blanks[] = {" ", "\t", "\n", "\v", "\f", "\r", "  "};
    static const char* const junk[] = {"+", "-", "x", "a", ",", "\xa0", "\x85", "e", "0x", "_"};
    enum Piece { Number, Dot, Blank, Junk };
    std::string key;
    Piece last = Dot;  // a key starts like the text after a dot
    // 0 to 7 pieces, so about one key in eight is empty.
    const unsigned pieces = r.below(8);
    for (unsigned i = 0; i < pieces; ++i) {
        const unsigned roll = r.below(10);
        Piece piece;
        if (roll < 7) {
            piece = last == Number ? Dot : Number;  // the shape of a key
        } else {
            // Rolls 7 and 8 give a blank or junk. Roll 9 breaks the shape: a number after a
            // number, or a dot where a number was due, as in "3..1".
            piece = roll == 7 ? Blank : roll == 8 ? Junk : (last == Number ? Number : Dot);
        }
        switch (piece) {
            case Number: {
                if (r.below(3) == 0) {
                    // The bound must equal the number of entries in blanks, just as the 10 used
                    // below must match junk.
                    key += blanks[r.below(7)];
                }
                const unsigned sign = r.below(5);
                if (sign == 1) {
                    key += '-';
                } else if (sign == 2) {
                    key += '+';
                }
                // At most nine digits, so a single run stays at or below 999999999 and fits an
                // int. Two runs joined without a sign or blank between them can reach 18 digits.
                const unsigned digits = 1 + r.below(9);
                for (unsigned k = 0; k < digits; ++k) {
                    key += static_cast<char>('0' + r.below(10));
                }
                break;
            }
            case Dot:
                key += '.';
                break;
            case Blank:
                key += blanks[r.below(7)];
                break;
            case Junk:
                if (r.below(6) == 0) {
                    // Appended as a char. A NUL inside the junk table would be an empty C string
                    // and would add nothing.
                    key += '\0';
                } else {
                    key += junk[r.below(10)];
                }
                break;
        }
        // Blanks and junk are remembered too. As neither is a Number, the next piece that follows
        // the shape is a number.
        last = piece;
    }
    return key;
}

TEST(ParseKeysOracle, AgreesWithSscanfOnGeneratedKeys) {
    // The fixed seed makes the input index in a failure message enough to find the same key again.
    Random r(0x5eed1234abcdull);
    const unsigned inputs = 5000;
    unsigned compared = 0, accepted = 0;
    for (unsigned i = 0; i < inputs; ++i) {
        const std::string key = randomKey(r);
        if (!numbersFit(key)) {
            continue;  // two short runs joined into one long number
        }
        ++compared;
        int a, b;
        accepted += parseDeviceKey(key, a, b) ? 1 : 0;
        // ASSERT ends the test at the first difference, so one mistake in a parser does not print
        // thousands of failures.
        ASSERT_TRUE(agreesWithSscanf(key)) << "input " << i;
    }
    // The generator must reach both outcomes often, or the comparison proves little.
    EXPECT_GT(compared, inputs * 9 / 10);
    // Together with the next check this keeps the share of accepted device keys between 5 and 95
    // percent of those compared. A change to the odds in randomKey can break these limits.
    EXPECT_GT(accepted, compared / 20);
    EXPECT_LT(accepted, compared - compared / 20);
    std::printf("compared %u generated keys with sscanf, %u of them device keys\n", compared,
                accepted);
}

// ---- Building keys

TEST(CreateDeviceKey, PlainDecimal) {
    struct Case {
        int first;
        int second;
        const char* key;
    };
    // INT_MIN is the case to watch: its magnitude does not fit in an int, so code that negates
    // first and then writes digits would go wrong. 1000000000 and 10 check that inner and trailing
    // zeros are kept.
    const Case cases[] = {
        {3, 1, "3.1"},
        {-3, 10, "-3.10"},
        {0, 0, "0.0"},
        {10, -100, "10.-100"},
        {INT_MIN, INT_MAX, "-2147483648.2147483647"},
        {INT_MAX, INT_MIN, "2147483647.-2147483648"},
        {INT_MIN, INT_MIN, "-2147483648.-2147483648"},
        {-1, 1000000000, "-1.1000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(createDeviceKey(c.first, c.second), c.key) << c.first << ", " << c.second;
    }
}

TEST(CreateDeviceKey, TextPart) {
    struct Case {
        int first;
        const char* text;
        const char* key;
    };
    // A null text gives the same key as an empty one, with the dot kept. Other text is copied byte
    // for byte, including blanks, dots, quotes and bytes above 0x7f.
    const Case cases[] = {
        {7, "abc", "7.abc"},
        {7, "", "7."},
        {7, nullptr, "7."},
        {INT_MIN, nullptr, "-2147483648."},
        {INT_MIN, "x", "-2147483648.x"},
        {-12, " 3 .\t\"'\xff", "-12. 3 .\t\"'\xff"},
        {0, "a fairly long text part that no small string buffer holds",
         "0.a fairly long text part that no small string buffer holds"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(createDeviceKey(c.first, c.text), c.key)
            << c.first << ", " << (c.text ? c.text : "(null)");
    }
}

TEST(CreateDeviceKey, EveryKeyParsesBack) {
    for (int first : extremes) {
        for (int second : extremes) {
            const std::string key = createDeviceKey(first, second);
            int a = 0, b = 0;
            EXPECT_TRUE(parseDeviceKey(key, a, b)) << key;
            EXPECT_EQ(a, first) << key;
            EXPECT_EQ(b, second) << key;
            int n = 0;
            // The log record parser accepts a device key as well: it reads the first number and
            // stops at the dot.
            EXPECT_TRUE(parseLogRecordKey(key, n)) << key;
            EXPECT_EQ(n, first) << key;
        }
    }
    Random r(42);
    for (int i = 0; i < 2000; ++i) {
        // The low 32 bits of the draw are reinterpreted as int, so negative and very large numbers
        // appear as often as others, unlike in randomKey with its nine digits.
        const int first = static_cast<int>(static_cast<std::uint32_t>(r.next()));
        const int second = static_cast<int>(static_cast<std::uint32_t>(r.next() >> 7));
        const std::string key = createDeviceKey(first, second);
        int a = 0, b = 0;
        ASSERT_TRUE(parseDeviceKey(key, a, b)) << key;
        ASSERT_EQ(a, first) << key;
        ASSERT_EQ(b, second) << key;
    }
}

TEST(ParseKeys, ParsersDoNotAllocate) {
    SKIP_UNLESS_ALLOCATIONS_COUNTED();
    // The strings are built before counting begins. Passing literals in the loop could create
    // temporary strings whose own allocations would be counted.
    const std::string keys[] = {"-2147483648.2147483647.99999999999999999999", " 3. 1.7", "3 .1",
                                "", "a fairly long key text beyond a small buffer"};
    int a = 0, b = 0, c = 0;
    AllocationCount allocations;
    for (const std::string& key : keys) {
        parseDeviceKey(key, a, b);
        parseSensorKey(key, a, b, c);
        parseLogRecordKey(key, a);
    }
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(CreateDeviceKey, BuildsTheStringWithOneAllocation) {
    SKIP_UNLESS_ALLOCATIONS_COUNTED();
    std::string key;
    {
        AllocationCount allocations;
        // The returned string is moved into key, so its buffer is taken over and not copied. A
        // count of 1 therefore means the builder makes room for the whole key at once and does not
        // grow it piece by piece.
        key = createDeviceKey(INT_MIN, INT_MIN);  // 23 characters: beyond the small buffer
        EXPECT_EQ(allocations.count(), 1u);
    }
    EXPECT_EQ(key, "-2147483648.-2147483648");
    {
        // A second counter in its own scope starts from 0, so the text overload is measured apart
        // from the number overload and from the check in between.
        AllocationCount allocations;
        key = createDeviceKey(INT_MIN, "a text part long enough to need the heap");
        EXPECT_EQ(allocations.count(), 1u);
    }
    EXPECT_EQ(key, "-2147483648.a text part long enough to need the heap");
}

TEST(CreateDeviceKey, TextKeysParseAsFarAsTheTextBeginsWithANumber) {
    int a = 1, b = 1;
    // The key is "7.abc": 7 is read, but no number follows the dot, so the 7 is dropped and both
    // outputs become 0.
    EXPECT_FALSE(parseDeviceKey(createDeviceKey(7, "abc"), a, b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // "7.12xyz" is accepted because the second number is complete at the x. Success therefore does
    // not show that the text part was purely a number, and the rest of the text is lost.
    EXPECT_TRUE(parseDeviceKey(createDeviceKey(7, "12xyz"), a, b));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 12);
    // A null text leaves "7.", which has no second number.
    EXPECT_FALSE(parseDeviceKey(createDeviceKey(7, nullptr), a, b));
}

}  // namespace
