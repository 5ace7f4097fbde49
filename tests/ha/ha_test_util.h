// Shared helpers of the HA library's sandbox tests.
#pragma once

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sandbox.h"

namespace hatest {

// The library's messages of a run, each "[HA-<WORD>] <file>:<line>: <text>" given as
// "<WORD> <file>: <text>": the line number is left out so tests survive edits of the sources, and
// a priority that does not belong to the word shows as "<WORD>?" so it fails the comparison.
inline std::vector<std::string> Messages(const sandbox::Result &r)
{
    struct Level {
        const char *word;
        int severity;
    };
    static const Level kLevels[] = {{"ERROR", LOG_ERR},
                                    {"WARN", LOG_WARNING},
                                    {"NOTICE", LOG_NOTICE},
                                    {"INFO", LOG_INFO},
                                    {"DEBUG", LOG_DEBUG}};
    std::vector<std::string> out;
    for (const sandbox::LogLine &line : r.log) {
        const std::string &m = line.message;
        const size_t close = m.find("] ");
        const size_t colon = close == std::string::npos ? close : m.find(':', close);
        const size_t text = colon == std::string::npos ? colon : m.find(": ", colon + 1);
        if (m.rfind("[HA-", 0) != 0 || text == std::string::npos) {
            out.push_back("UNFORMATTED " + m);
            continue;
        }
        std::string word = m.substr(4, close - 4);
        bool matches = false;
        for (const Level &level : kLevels) {
            matches = matches || (word == level.word && line.severity == level.severity);
        }
        out.push_back(word + (matches ? " " : "? ") + m.substr(close + 2, colon - close - 2) + ": " +
                      m.substr(text + 2));
    }
    return out;
}

// The messages as Messages gives them, without the file: "<WORD> <text>".
inline std::vector<std::string> MessageTexts(const sandbox::Result &r)
{
    std::vector<std::string> out;
    for (const std::string &m : Messages(r)) {
        const size_t blank = m.find(' ');
        const size_t text = m.find(": ", blank);
        out.push_back(m.rfind("UNFORMATTED ", 0) == 0 || text == std::string::npos
                          ? m
                          : m.substr(0, blank) + " " + m.substr(text + 2));
    }
    return out;
}

// The messages logged from one source file (e.g. "ha_node_get_state.cpp"), as Messages gives them.
inline std::vector<std::string> MessagesOf(const sandbox::Result &r, const std::string &file)
{
    std::vector<std::string> out;
    for (const std::string &m : Messages(r)) {
        const size_t blank = m.find(' ');
        if (blank != std::string::npos && m.compare(blank + 1, file.size() + 1, file + ":") == 0) {
            out.push_back(m);
        }
    }
    return out;
}

// A two-node cluster as this node sees it.
struct Cluster {
    std::string own = "nodeA";   // the node's own (original) host name
    std::string host0 = "nodeA"; // "host0" of the configuration
    std::string host1 = "nodeB"; // "host1"
    std::string conf;            // further lines of the configuration file
    std::string status;          // "/tmp/ha/ha_node_status"
    bool running = true;         // the service runs ("/tmp/.ha.running", else "/tmp/.ha.not.running")
};

// Describes the cluster on the device: configuration file (its cache removed), own host name, node
// status file and the service's marker. The daemons run only in runs that call ClusterStackRuns().
inline void Describe(sandbox::Device &dev, const Cluster &c)
{
    for (const char *path : {"/tmp/.ha.conf", "/tmp/.ha.running", "/tmp/.ha.not.running"}) {
        if (dev.exists(path)) {
            dev.remove(path);
        }
    }
    dev.file("/usr/vexa/etc/packages/Twinhold/ha.conf",
             "host0=\"" + c.host0 + "\"\nhost1=\"" + c.host1 + "\"\n" + c.conf)
        .file("/tmp/.ha.hostname.original", c.own)
        .file("/tmp/ha/ha_node_status", c.status)
        .file(c.running ? "/tmp/.ha.running" : "/tmp/.ha.not.running", "");
}

// The cluster stack's tools at their device paths.
inline constexpr char kCrm[] = "/var/packages/Twinhold/target/usr/bin/crm";
inline constexpr char kCrmResource[] = "/var/packages/Twinhold/target/usr/bin/crm_resource";
inline constexpr char kCrmNode[] = "/var/packages/Twinhold/target/usr/bin/crm_node";
inline constexpr char kCibadmin[] = "/var/packages/Twinhold/target/usr/bin/cibadmin";
inline constexpr char kCorosyncObjctl[] = "/var/packages/Twinhold/target/usr/bin/corosync-objctl";
inline constexpr char kIPaddr2[] = "/var/packages/Twinhold/target/lib/ocf/resource.d/quenmark/IPaddr2";

// Inside a run: the cluster daemons "run", their pid files naming the run's own process.
inline void ClusterStackRuns()
{
    mkdir("/var/run", 0755);
    for (const char *path : {"/var/run/corosync.pid", "/var/run/pacemaker.pid"}) {
        if (FILE *fp = std::fopen(path, "w")) {
            std::fprintf(fp, "%d\n", static_cast<int>(getpid()));
            std::fclose(fp);
        }
    }
}

// The argument vectors of a fake tool's calls, each joined with blanks (argument 0 left out).
inline std::vector<std::string> Calls(const sandbox::Device &dev, const std::string &tool)
{
    std::vector<std::string> out;
    for (const sandbox::ToolCall &call : dev.tool_calls(tool)) {
        std::string line;
        for (size_t i = 1; i < call.argv.size(); ++i) {
            line += (i > 1 ? " " : "") + call.argv[i];
        }
        out.push_back(line);
    }
    return out;
}

} // namespace hatest
