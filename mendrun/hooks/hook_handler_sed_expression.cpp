#include <iterator>
#include <string_view>

#include "hook.h"

namespace {
// The case branch the peer runs on the "UPDT_PRE" message, line by line as it lands in the
// event script: it waits until an update has started and this node shows as standby, then keeps
// the busy marker away until the node is online again.
constexpr std::string_view kBranch[] = {
    R"x("UPDT_PRE"))x",
    R"x(log "[UPDT_PRE]")x",
    R"x({)x",
    R"x(while [ 1 ]; do)x",
    R"x(if ([ -f /user@example.com ] || [ -f /upd@te_passv.dat ]) && [ "" != "$(/bin/crm status|grep standby|grep "\<$($HA_PREFIX/sbin/vexaha --local-name)\>")" ]; then)x",
    R"x(break)x",
    R"x(fi)x",
    R"x(sleep 1)x",
    R"x(done)x",
    R"x(count=0)x",
    R"x(while [ 1 ]; do)x",
    R"x(if [ -f /tmp/ha/ha_remote_busy ]; then)x",
    R"x(/bin/rm /tmp/ha/ha_remote_busy)x",
    R"x(fi)x",
    R"x(if [ $count -ge 10 ]; then)x",
    R"x(if [ "" != "$(/bin/crm status|grep Online|grep "\<$($HA_PREFIX/sbin/vexaha --local-name)\>")" ]; then)x",
    R"x(break)x",
    R"x(fi)x",
    R"x(count=0)x",
    R"x(else)x",
    R"x(count=$(( count + 1 )))x",
    R"x(sleep 1)x",
    R"x(fi)x",
    R"x(done)x",
    R"x(}&)x",
    R"x(;;)x",
};
static_assert(std::size(kBranch) == 26);

// sed's one-line "i" text: a backslash escapes the next character and "\n" ends a line; sed
// ends the last line itself.
std::string Build()
{
    std::string expr = R"x(/"STRUCT  ")/ i )x";
    for (size_t i = 0; i < std::size(kBranch); ++i) {
        if (i != 0) {
            expr += "\\n";
        }
        for (char ch : kBranch[i]) {
            if (ch == '\\') {
                expr += '\\';
            }
            expr += ch;
        }
    }
    return expr;
}
} // namespace

const std::string &UPDTHookHandlerSedExpression(void)
{
    static const std::string expr = Build();
    return expr;
}

const std::string &UPDTHookHandlerBranch(void)
{
    static const std::string text = [] {
        std::string lines;
        for (std::string_view line : kBranch) {
            lines.append(line).append("\n");
        }
        return lines;
    }();
    return text;
}
