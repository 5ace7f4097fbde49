// Helpers shared by the string list, hash and helper tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core.h"

struct ListDeleter {
    void operator()(VLIBSzList *list) const { VLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<VLIBSzList, ListDeleter>;

struct HashDeleter {
    void operator()(VLIBSzHash *hash) const { VLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<VLIBSzHash, HashDeleter>;

inline std::vector<std::string> Items(const VLIBSzList *list)
{
    std::vector<std::string> items;
    for (int32_t i = 0; i < list->nItem; ++i) {
        items.emplace_back(VLIBCSzListGet(list, i));
    }
    return items;
}

// A list holding the texts in order, then given the sort mode (which sorts it when not 0).
inline ListPtr MakeList(std::initializer_list<const char *> texts, int32_t mode = VLIB_SZLIST_SORT_NONE,
                        int32_t cbSize = 0)
{
    VLIBSzList *list = VLIBCSzListAlloc(cbSize);
    for (const char *text : texts) {
        EXPECT_GE(VLIBCSzListAppend(&list, text), 0) << text;
    }
    VLIBCSzListSortModeSet(list, mode);
    return ListPtr(list);
}

// The calling thread's failure record holds this code from this source file.
inline void ExpectRecord(uint32_t code, const char *file)
{
    EXPECT_EQ(VLIBCErrGet(), code);
    ASSERT_NE(VLIBCErrGetFile(), nullptr);
    EXPECT_STREQ(VLIBCErrGetFile(), file);
    EXPECT_GT(VLIBCErrGetLine(), 0);
}

// Clears the record so a test sees only what the call under test recorded.
inline void ClearRecord()
{
    VLIBCErrSet(0, nullptr, 0);
}
