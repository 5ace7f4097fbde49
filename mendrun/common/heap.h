// Owners for the heap blocks the command gets from the C interfaces, so that every return path
// frees them.
#pragma once

#include <cstdlib>
#include <memory>

#include "core/list.h"

struct UPDTListFree {
    void operator()(VLIBSzList *p) const { VLIBCSzListFree(p); }
};
// A string list of core, freed with its own free function.
using UniqueList = std::unique_ptr<VLIBSzList, UPDTListFree>;

struct UPDTTextFree {
    void operator()(char *p) const { std::free(p); }
};
// A text from malloc (strdup, getcwd, ...).
using UniqueText = std::unique_ptr<char, UPDTTextFree>;
