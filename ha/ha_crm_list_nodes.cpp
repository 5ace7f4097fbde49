/*
 * Collects the names of the cluster nodes that the kCrmNode --list command reports in any state
 * other than lost. It replaces nodes with that set and returns its size. It returns -1 when the
 * list cannot be allocated, the command cannot be started or exits nonzero, or reading its output
 * fails.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crm_internal.h"

using namespace hacrm;

int32_t HACrmListNodes(std::set<std::string> &nodes)
{
    // The field list is reused for every line and freed through VLIBCSzListFree on every return.
    std::unique_ptr<VLIBSzList, decltype(&VLIBCSzListFree)> list(VLIBCSzListAlloc(1024), &VLIBCSzListFree);
    if (!list) {
        return -1;
    }
    FILE *fp = VLIBCProcPopen(kCrmNode, "r", "--list", static_cast<char *>(nullptr));
    if (!fp) {
        return -1;
    }
    // "<id> <name> <state>": exactly three fields split at single blanks, empty ones counted.
    std::set<std::string> found;
    // getline grows this buffer as needed; it is freed once after the loop.
    char *pszLine = nullptr;
    size_t cbLine = 0;
    while (getline(&pszLine, &cbLine, fp) >= 0) {
        if (VLIBCStrTrimSpace(pszLine, nullptr) < 1) {
            continue;
        }
        // The list is emptied so that the fields of each line start at 0. VLIBCStrSep may replace
        // the list, hence the release and reset around it.
        VLIBCSzListReset(list.get());
        VLIBSzList *pList = list.release();
        const int32_t cFields = VLIBCStrSep(pszLine, " ", &pList);
        list.reset(pList);
        // For example, "1 node1 member" is kept as node1, while "1  node1 member" yields four
        // fields and is skipped.
        if (cFields != 3) {
            continue;
        }
        const char *pszName = VLIBCSzListGet(list.get(), 1);
        const char *pszState = VLIBCSzListGet(list.get(), 2);
        if (pszName && pszState && std::strcmp(pszState, "lost") != 0) {
            found.emplace(pszName);
        }
    }
    std::free(pszLine);
    const bool fReadFailed = std::ferror(fp) != 0;
    // nodes is assigned only after a clean read and a zero exit status, so it keeps its old
    // contents on every failure.
    if (VLIBCProcPclose(fp) != 0 || fReadFailed) {
        return -1;
    }
    nodes = std::move(found);
    return static_cast<int32_t>(nodes.size());
}
