// Fake vendor tools: shell scripts that record each call and answer as scripted.
#include <string>

#include "sandbox_internal.h"

namespace sandbox {

Device& Device::tool(const FakeTool& t)
{
    if (t.answers.empty()) detail::fail("fake tool " + t.path + " without an answer");
    const std::string id = std::to_string(impl_->counter++);
    const std::string dir = "/.sandbox/tools/" + id;
    // Answers and the log are files beside the script, so no text is ever quoted into it.
    for (size_t i = 0; i < t.answers.size(); ++i) {
        file(dir + ".out." + std::to_string(i + 1), t.answers[i].out, 0644);
        file(dir + ".status." + std::to_string(i + 1), std::to_string(t.answers[i].status), 0644);
    }
    file(dir + ".log", "", 0666);
    file(dir + ".count", "0", 0666);

    // Each call is one record of NUL-ended fields: "@call", argv..., ["@cwd", cwd],
    // ["@env", NAME=value...], ["@stdin", data], "@end".
    std::string script = "#!/bin/sh\n{\n";
    script += "printf '@call\\0'\nprintf '%s\\0' \"$0\" \"$@\"\n";
    if (t.log_cwd) script += "printf '@cwd\\0%s\\0' \"$(pwd)\"\n";
    if (t.log_env) script += "printf '@env\\0'\n/usr/bin/env -0\n";
    if (t.log_stdin) script += "printf '@stdin\\0'\n/usr/bin/cat\nprintf '\\0'\n";
    script += "printf '@end\\0'\n} >>" + dir + ".log\n";
    if (t.script.empty()) {
        // The Nth call takes the Nth answer; past the list, the last one.
        script += "n=$(( $(/usr/bin/cat " + dir + ".count) + 1 ))\necho $n >" + dir + ".count\n";
        script += "[ $n -gt " + std::to_string(t.answers.size()) + " ] && n=" + std::to_string(t.answers.size()) + "\n";
        script += "/usr/bin/cat " + dir + ".out.$n\nexit $(/usr/bin/cat " + dir + ".status.$n)\n";
    } else {
        script += t.script + "\n";
    }
    file(t.path, script, 0755);
    impl_->tools[detail::relative(t.path)] = std::stoi(id);
    return *this;
}

std::vector<ToolCall> Device::tool_calls(const std::string& path) const
{
    auto it = impl_->tools.find(detail::relative(path));
    if (it == impl_->tools.end()) detail::fail("no fake tool at " + path);
    const std::string log = read("/.sandbox/tools/" + std::to_string(it->second) + ".log");

    std::vector<ToolCall> calls;
    enum { kNone, kArgv, kCwd, kEnv, kStdin } field = kNone;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\0', pos);
        if (end == std::string::npos) break;  // a call still writing its record
        std::string item = log.substr(pos, end - pos);
        pos = end + 1;
        if (item == "@call") {
            calls.emplace_back();
            field = kArgv;
        } else if (item == "@cwd") {
            field = kCwd;
        } else if (item == "@env") {
            field = kEnv;
        } else if (item == "@stdin") {
            field = kStdin;
        } else if (item == "@end") {
            field = kNone;
        } else if (!calls.empty()) {
            if (field == kArgv) calls.back().argv.push_back(item);
            if (field == kCwd) calls.back().cwd = item;
            if (field == kEnv) calls.back().env.push_back(item);
            if (field == kStdin) calls.back().in = item;
        }
    }
    return calls;
}

}  // namespace sandbox
