/*
 * Tests the C string helpers: the in-place tokenizer, the list-building splitters (which skip or
 * keep empty fields), the key=value pair splitter and the two trimmers. Splitter results are
 * appended to a list that already holds "before", which shows that earlier items are kept. Failing
 * calls are checked through the thread's failure record; ClearRecord comes first so only that
 * call's code and source file are seen.
 */
#include <cstring>
#include <string>
#include <vector>

#include "text_test_util.h"

using Strings = std::vector<std::string>;

TEST(StrTokNext, CutsNonEmptyFieldsInPlace)
{
    char text[] = "  a b\t\tc ";
    char *cursor = text;
    Strings fields;
    // Fields are cut out of `text` itself by writing NULs into it, so the returned pointers point
    // into `text`. Runs of separators at the start, middle and end yield no empty fields.
    for (char *field; (field = VLIBCStrTokNext(&cursor, " \t")) != nullptr;) {
        fields.emplace_back(field);
    }
    EXPECT_EQ(fields, (Strings{"a", "b", "c"}));
    // Once exhausted, the cursor keeps answering null, and a null cursor pointer or null separator
    // set is refused the same way.
    EXPECT_EQ(VLIBCStrTokNext(&cursor, " "), nullptr);
    EXPECT_EQ(VLIBCStrTokNext(nullptr, " "), nullptr);
    char other[] = "x";
    cursor = other;
    EXPECT_EQ(VLIBCStrTokNext(&cursor, nullptr), nullptr);
}

TEST(StrTokAndSep, SplitIntoTheList)
{
    struct Case {
        const char *text;
        const char *separators;
        Strings tok;
        Strings sep;
    } cases[] = {
        {",a,,b,", ",", {"a", "b"}, {"", "a", "", "b", ""}},
        {"", ",", {}, {""}},
        {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
        {"abc", "", {"abc"}, {"abc"}},
        {";;", ";", {}, {"", "", ""}},
    };
    for (const auto &c : cases) {
        ListPtr tokOwned = MakeList({"before"});
        // The splitters take the list's address and may replace the pointer, so the unique_ptr
        // gives it up and the loop frees whatever pointer comes back.
        VLIBSzList *tok = tokOwned.release();
        EXPECT_EQ(VLIBCStrTok(c.text, c.separators, &tok), static_cast<int32_t>(c.tok.size())) << c.text;
        Strings expected = {"before"};
        expected.insert(expected.end(), c.tok.begin(), c.tok.end());
        EXPECT_EQ(Items(tok), expected) << c.text;
        VLIBCSzListFree(tok);

        ListPtr sepOwned = MakeList({"before"});
        VLIBSzList *sep = sepOwned.release();
        EXPECT_EQ(VLIBCStrSep(c.text, c.separators, &sep), static_cast<int32_t>(c.sep.size())) << c.text;
        expected = {"before"};
        expected.insert(expected.end(), c.sep.begin(), c.sep.end());
        EXPECT_EQ(Items(sep), expected) << c.text;
        VLIBCSzListFree(sep);
    }
}

TEST(StrTokAndSep, RefuseNullArguments)
{
    ListPtr owned = MakeList({});
    // Every call below is refused, so the list is never replaced and `owned` can still free it.
    VLIBSzList *list = owned.get();
    VLIBSzList *none = nullptr;
    using Split = int32_t (*)(const char *, const char *, VLIBSzList **);
    struct Fn {
        Split split;
        const char *file;
    } fns[] = {{VLIBCStrTok, "string_tok.cpp"}, {VLIBCStrSep, "string_sep.cpp"}};
    struct Case {
        const char *text;
        const char *separators;
        VLIBSzList **ppList;
    } cases[] = {{nullptr, ",", &list}, {"a", nullptr, &list}, {"a", ",", nullptr}, {"a", ",", &none}};
    for (const Fn &fn : fns) {
        for (const Case &c : cases) {
            ClearRecord();
            EXPECT_EQ(fn.split(c.text, c.separators, c.ppList), -1);
            ExpectRecord(VLIB_ERR_BAD_PARAMETER, fn.file);
        }
    }
    EXPECT_EQ(list->nItem, 0);
}

TEST(StrTokAndSep, SplitAnItemOfTheListBeingGrown)
{
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += "field" + std::to_string(i) + ",";
    }
    VLIBSzList *list = MakeList({text.c_str()}).release();
    // The text is item 0 of the very list being appended to, so the split must still read it
    // correctly after that list grows. The trailing comma gives 100 tokens but 101 Sep fields, so
    // there are 1+100+101 = 202 items, and item 100 is the last token, "field99".
    EXPECT_EQ(VLIBCStrTok(VLIBCSzListGet(list, 0), ",", &list), 100);
    EXPECT_EQ(VLIBCStrSep(VLIBCSzListGet(list, 0), ",", &list), 101);
    EXPECT_EQ(list->nItem, 202);
    EXPECT_STREQ(VLIBCSzListGet(list, 100), "field99");
    VLIBCSzListFree(list);
}

TEST(StrSepPair, SplitsAtTheFirstEquals)
{
    struct Case {
        const char *text;
        int32_t result;
        Strings items;
    } cases[] = {
        {"  k = v=w ", 0, {"k", "v=w"}},
        {"k=", 0, {"k", ""}},
        {"\"k\" = \" v \"", 0, {"k", " v "}},
        {"=v", -1, {}},
        {"  =v", -1, {}},
        {"k", -1, {}},
        {"", -1, {}},
    };
    for (const Case &c : cases) {
        ListPtr owned = MakeList({});
        VLIBSzList *list = owned.release();
        ClearRecord();
        EXPECT_EQ(VLIBCStrSepPair(c.text, &list), c.result) << c.text;
        EXPECT_EQ(Items(list), c.items) << c.text;
        if (c.result < 0) {
            ExpectRecord(VLIB_ERR_BAD_PARAMETER, "string_sep_pair.cpp");
        }
        VLIBCSzListFree(list);
    }
    VLIBSzList *none = nullptr;
    EXPECT_EQ(VLIBCStrSepPair("k=v", &none), -1);
    EXPECT_EQ(VLIBCStrSepPair("k=v", nullptr), -1);
}

TEST(StrTrim, TrimSpaceAndTrimTable)
{
    struct Case {
        const char *text;
        bool space;      // VLIBCStrTrimSpace, else VLIBCStrTrim
        const char *set; // for VLIBCStrTrim
        const char *out;
    } cases[] = {
        {" \"a b\"\t", true, nullptr, "a b"},
        {"\"", true, nullptr, "\""},
        {"\"\"", true, nullptr, ""},
        {"\"a", true, nullptr, "\"a"},
        {" \t\r\n ", true, nullptr, ""},
        {"", true, nullptr, ""},
        {"\va b\f", true, nullptr, "\va b\f"},
        {"\r\nvalue\r\n", true, nullptr, "value"},
        {"\"\"x\"\"", true, nullptr, "\"x\""},
        {"xxaxx", false, "x", "a"},
        {" \"a\" ", false, nullptr, "\"a\""},
        {"xxxx", false, "x", ""},
        {" a ", false, "", " a "},
        {"-=a=-", false, "=-", "a"},
    };
    for (const Case &c : cases) {
        size_t length = std::strlen(c.out);
        // In place, into the text itself, and into a separate buffer.
        for (int how = 0; how < 3; ++how) {
            std::string text(c.text);
            char separate[64];
            char *out = how == 0 ? nullptr : how == 1 ? text.data() : separate;
            int32_t result =
                c.space ? VLIBCStrTrimSpace(text.data(), out) : VLIBCStrTrim(text.data(), out, c.set);
            EXPECT_EQ(result, static_cast<int32_t>(length)) << c.text;
            EXPECT_STREQ(out ? out : text.data(), c.out) << c.text << " how " << how;
            if (how == 2) {
                EXPECT_EQ(text, c.text); // the input is left as it was
            }
        }
    }
}

TEST(StrTrim, OutputStartingInsideTheTextIsRefused)
{
    for (bool space : {true, false}) {
        const char *file = space ? "string_trim_space.cpp" : "string_trim.cpp";
        char buffer[] = "  abc  \0####";
        size_t length = std::strlen(buffer);
        // Offsets 1 through the NUL at `length` (7) all start inside the text, so the call is
        // refused and the buffer is left byte for byte as it was.
        for (size_t offset : {size_t{1}, size_t{3}, length}) {
            ClearRecord();
            int32_t result = space ? VLIBCStrTrimSpace(buffer, buffer + offset)
                                   : VLIBCStrTrim(buffer, buffer + offset, nullptr);
            EXPECT_EQ(result, -1) << offset;
            ExpectRecord(VLIB_ERR_BAD_PARAMETER, file);
            EXPECT_EQ(std::memcmp(buffer, "  abc  \0####", sizeof buffer), 0);
        }
        // Just past the NUL does not overlap.
        EXPECT_EQ(space ? VLIBCStrTrimSpace(buffer, buffer + length + 1)
                        : VLIBCStrTrim(buffer, buffer + length + 1, nullptr),
                  3);
        // At length+1 = 8 the output falls in the "####" tail, whose 5 bytes hold "abc" and its
        // NUL.
        EXPECT_STREQ(buffer + length + 1, "abc");

        ClearRecord();
        EXPECT_EQ(space ? VLIBCStrTrimSpace(nullptr, buffer) : VLIBCStrTrim(nullptr, buffer, nullptr), -1);
        ExpectRecord(VLIB_ERR_BAD_PARAMETER, file);
    }
}

TEST(StrTrim, OutputBeforeTheTextMayOverlapIt)
{
    char buffer[] = "xx  \"quoted text\"  ";
    // The output starts 2 bytes before the text, so the copy runs forward without reaching bytes
    // it has not yet read.
    EXPECT_EQ(VLIBCStrTrimSpace(buffer + 2, buffer), 11);
    EXPECT_STREQ(buffer, "quoted text");
    char other[] = "..abcdef..";
    EXPECT_EQ(VLIBCStrTrim(other + 1, other, "."), 6);
    EXPECT_STREQ(other, "abcdef");
}
