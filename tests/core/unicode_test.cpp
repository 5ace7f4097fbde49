/*
 * Exercises the library's Unicode helpers: a collator that must come back as the same object on
 * every open, a UTF-8 case-insensitive compare, UTF-8 upper-casing into caller buffers of any
 * size, and UTF-16 upper-casing that may hand back a different, larger buffer through the caller's
 * pointer. Upper-casing can lengthen text ("ß" becomes "SS", U+0390 becomes three code points,
 * U+FB03 becomes "FFI"), so the size cases are built around those. Each failure case clears the
 * record first, then checks the error return and, through ExpectRecord, an error code paired with
 * a source file name.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "text_test_util.h"

namespace {

// Lets unique_ptr release buffers from NewBuffer with std::free, matching their std::malloc
// allocation.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// The cch units are all '#' with no terminator, so a test can see whether the callee wrote its own
// terminator; for cch 3 the buffer is "###" followed by nothing.
char16_t *NewBuffer(int32_t cch)
{
    auto *buffer = static_cast<char16_t *>(std::malloc(static_cast<size_t>(cch) * sizeof(char16_t)));
    for (int32_t i = 0; i < cch; ++i) {
        buffer[i] = u'#';
    }
    return buffer;
}

} // namespace

// The second open has to return the very pointer of the first.
TEST(Unicode, CollatorIsOpenedOnce)
{
    UCollator *collator = VLIBCUnicodeOpenCollator();
    ASSERT_NE(collator, nullptr);
    EXPECT_EQ(VLIBCUnicodeOpenCollator(), collator);
}

TEST(Unicode, CaseInsensitiveCompare)
{
    struct Case {
        const char *a;
        const char *b;
        // Only -1, 0 or 1 are expected, not arbitrary signed differences; "e" against "é" gives
        // -1, so accented letters are not folded to their base letter.
        int result;
    } cases[] = {
        {"straße", "STRASSE", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"Hello", "hELLO", 0},
        {"", "", 0},
        {"", "a", -1},
        {"\xce\x90", "\xce\x90", 0}, // ΐ upper-cases to three code units
        {"\xef\xac\x83", "FFI", 0},  // ﬃ upper-cases to FFI
        {"\xef\xac\x83", "ffi", 0},
        {"\xef\xac\x83\xef\xac\x83\xce\x90", "FFIffi\xce\x90", 0},
        {"é", "É", 0},
        {"e", "é", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VLIBCUnicodeUtf8StrCaseCmp(c.a, c.b), c.result) << c.a << " vs " << c.b;
    }
}

// "\xff" is never valid UTF-8, and "ok\xc3" ends on a lead byte with no continuation byte; -2 is
// the failure value, outside the -1..1 results.
TEST(Unicode, CompareFailures)
{
    struct Case {
        const char *a;
        const char *b;
        uint32_t code;
    } cases[] = {
        {nullptr, "a", VLIB_ERR_BAD_PARAMETER},
        {"a", nullptr, VLIB_ERR_BAD_PARAMETER},
        {"\xff", "a", VLIB_ERR_UNICODE},
        {"a", "ok\xc3", VLIB_ERR_UNICODE},
    };
    for (const Case &c : cases) {
        // Clears the previous case's record so ExpectRecord sees only this call's.
        ClearRecord();
        EXPECT_EQ(VLIBCUnicodeUtf8StrCaseCmp(c.a, c.b), -2);
        ExpectRecord(c.code, "unicode_utf8str_case_cmp.cpp");
    }
}

TEST(Unicode, Utf8UpperIntoBuffersOfEverySize)
{
    struct Case {
        const char *text;
        // size is the byte capacity of out, terminator included; the return is always the full
        // upper-cased length, and when that plus a terminator does not fit, out is left as an
        // empty string: "STRASSE" is 7 bytes, so size 7 returns 7 with out empty, and size 16
        // holds it.
        int32_t size;
        int32_t length;
        const char *out;
    } cases[] = {
        {"abc", 3, 3, ""},
        {"abc", 4, 3, "ABC"},
        {"abc", 100, 3, "ABC"},
        {"", 5, 0, ""},
        {"straße", 16, 7, "STRASSE"},
        {"straße", 7, 7, ""},
        {"\xce\x90", 16, 6, "\xce\x99\xcc\x88\xcc\x81"},
        {"\xef\xac\x83", 16, 3, "FFI"},
        {"\xef\xac\x83\xef\xac\x83\xef\xac\x83", 16, 9, "FFIFFIFFI"},
    };
    for (const Case &c : cases) {
        char out[16];
        // Any byte the call does not write stays '#', so a missing terminator fails EXPECT_STREQ.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(VLIBCUnicodeUtf8StrUpper(c.text, out, c.size), c.length) << c.text;
        EXPECT_STREQ(out, c.out) << c.text;
    }
    // Size 0 asks for the length only.
    EXPECT_EQ(VLIBCUnicodeUtf8StrUpper("abc", nullptr, 0), 3);
    // U+0390 is 2 bytes in and 6 out: three code points of 2 bytes each.
    EXPECT_EQ(VLIBCUnicodeUtf8StrUpper("\xce\x90", nullptr, 0), 6);
}

// A null out is refused when the size is 8 but accepted when the size is 0, as the length-only
// calls above show.
TEST(Unicode, Utf8UpperFailures)
{
    char out[8];
    struct Case {
        const char *text;
        char *out;
        int32_t size;
        uint32_t code;
    } cases[] = {
        {nullptr, out, 8, VLIB_ERR_BAD_PARAMETER},
        {"a", out, -1, VLIB_ERR_BAD_PARAMETER},
        {"a", nullptr, 8, VLIB_ERR_BAD_PARAMETER},
        {"\xff", out, 8, VLIB_ERR_UNICODE},
    };
    for (const Case &c : cases) {
        ClearRecord();
        EXPECT_EQ(VLIBCUnicodeUtf8StrUpper(c.text, c.out, c.size), -1);
        ExpectRecord(c.code, "unicode_utf8str_upper.cpp");
    }
}

TEST(Unicode, Utf16UpperGrowsWhenTheResultFillsTheBuffer)
{
    struct Case {
        const char16_t *text;
        // capacity counts char16_t units, and the returned length excludes the terminator; a
        // result that exactly fills the buffer leaves no room for one, so the call must grow the
        // buffer.
        int32_t capacity;
        const char16_t *upper;
    } cases[] = {
        {u"abc", 8, u"ABC"},
        {u"abc", 3, u"ABC"}, // exactly full: not terminated, so grown
        {u"abc", 1, u"ABC"}, // too small
        {u"\u0390", 3, u"\u0399\u0308\u0301"},
        {u"\u0390", 1, u"\u0399\u0308\u0301"},
        {u"\uFB03", 3, u"FFI"},
        {u"", 1, u""},
    };
    for (const Case &c : cases) {
        char16_t *buffer = NewBuffer(c.capacity);
        int32_t length = VLIBCUnicodeUtf16StrUpper(c.text, &buffer, c.capacity);
        // Ownership is taken only after the call, because the call may replace the pointer in
        // buffer; the deleter then frees whichever buffer ended up there.
        std::unique_ptr<char16_t, FreeDeleter> owned(buffer);
        std::u16string expected(c.upper);
        ASSERT_EQ(length, static_cast<int32_t>(expected.size())) << c.capacity;
        EXPECT_EQ(std::u16string(buffer), expected); // terminated, whatever the capacity was
    }
}

TEST(Unicode, Utf16UpperFailures)
{
    char16_t *buffer = NewBuffer(4);
    std::unique_ptr<char16_t, FreeDeleter> owned(buffer);
    struct Case {
        const char16_t *text;
        char16_t **ppBuffer;
        int32_t capacity;
    } cases[] = {{nullptr, &buffer, 4}, {u"a", nullptr, 4}, {u"a", &buffer, 0}, {u"a", &buffer, -3}};
    for (const Case &c : cases) {
        ClearRecord();
        EXPECT_EQ(VLIBCUnicodeUtf16StrUpper(c.text, c.ppBuffer, c.capacity), -1);
        ExpectRecord(VLIB_ERR_BAD_PARAMETER, "unicode_utf16str_upper.cpp");
        // After a refused call the caller's buffer pointer is unchanged.
        EXPECT_EQ(buffer, owned.get());
    }
}
