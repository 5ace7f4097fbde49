// The case branch the pre-update hook inserts into the cluster event script, line by line as it
// must land there; the tests hold their own copy to check the production expression against.
#pragma once

#include <string>
#include <vector>

inline const std::vector<std::string> &ExpectedUpdtPreBranch()
{
    static const std::vector<std::string> lines = {
        "\"UPDT_PRE\")",
        "log \"[UPDT_PRE]\"",
        "{",
        "while [ 1 ]; do",
        "if ([ -f /user@example.com ] || [ -f /upd@te_passv.dat ]) && [ \"\" != \"$(/bin/crm status|grep "
        "standby|grep \"\\<$($HA_PREFIX/sbin/vexaha --local-name)\\>\")\" ]; then",
        "break",
        "fi",
        "sleep 1",
        "done",
        "count=0",
        "while [ 1 ]; do",
        "if [ -f /tmp/ha/ha_remote_busy ]; then",
        "/bin/rm /tmp/ha/ha_remote_busy",
        "fi",
        "if [ $count -ge 10 ]; then",
        "if [ \"\" != \"$(/bin/crm status|grep Online|grep \"\\<$($HA_PREFIX/sbin/vexaha "
        "--local-name)\\>\")\" "
        "]; then",
        "break",
        "fi",
        "count=0",
        "else",
        "count=$(( count + 1 ))",
        "sleep 1",
        "fi",
        "done",
        "}&",
        ";;",
    };
    return lines;
}
