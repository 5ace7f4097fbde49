// A tool of the run stopped at one call, so that a test can send stop signals in the middle of that
// step: the tool's device path gets a script that, on the nth call (the first by default) whose
// arguments contain a given text, notes its own pid, its parent's and its grandparent's in "/tmp/gate-at" and
// waits until the test lets it go, then runs the real tool (a copy of the host's) with the same arguments.
// Every other call goes straight to the real tool. The script keeps the signal actions it was started with,
// as the real tool would: a tool started with the stop signals ignored survives them.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "host_file.h"
#include "sandbox.h"

namespace e2e {

// Where the waiting call stands: the tool itself, its parent and its grandparent.
struct GatePids {
    pid_t tool = 0;
    pid_t parent = 0;
    pid_t grandparent = 0;
};

inline void InstallStopGate(sandbox::Device &dev, const std::string &toolPath, const char *hostTool,
                            const std::string &argText, int nth = 1)
{
    const std::string real = "/usr/local/libexec/real-" + toolPath.substr(toolPath.rfind('/') + 1);
    dev.file(real, ReadHostFile(hostTool), 0755);
    sandbox::FakeTool gate(toolPath);
    gate.script = "case \" $* \" in *'" + argText +
                  "'*)\n"
                  "    echo >> /tmp/gate-calls\n"
                  "    if [ ! -e /tmp/gate-at ] && [ \"$(wc -l < /tmp/gate-calls)\" -eq " +
                  std::to_string(nth) +
                  " ]; then\n"
                  "        gp=$(cut -d' ' -f4 /proc/$PPID/stat)\n"
                  "        echo \"$$ $PPID $gp\" > /tmp/gate-at.new && mv -f /tmp/gate-at.new /tmp/gate-at\n"
                  "        while [ ! -e /tmp/gate-go ]; do sleep 0.02; done\n"
                  "    fi ;;\n"
                  "esac\n"
                  "exec " +
                  real + " \"$@\"\n";
    dev.tool(gate);
}

// Waits until the gated call stands at the gate (true, with its pids), or the run `run` ended
// first or a minute passed (false).
template <typename Run> bool WaitAtStopGate(const sandbox::Device &dev, const Run &run, GatePids *pPids)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dev.exists("/tmp/gate-at")) {
        if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
            std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream in(dev.read("/tmp/gate-at"));
    return static_cast<bool>(in >> pPids->tool >> pPids->parent >> pPids->grandparent);
}

inline void OpenStopGate(sandbox::Device &dev)
{
    dev.file("/tmp/gate-go", "");
}

// The binary inherits this process's action for a signal: its default while this lives, whatever
// started the tests (a shell starting them in the background ignores SIGINT).
class DefaultAction {
  public:
    explicit DefaultAction(int iSignal) : m_iSignal(iSignal)
    {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        m_fSet = sigaction(iSignal, &dfl, &m_saved) == 0;
    }
    ~DefaultAction()
    {
        if (m_fSet) {
            sigaction(m_iSignal, &m_saved, nullptr);
        }
    }
    DefaultAction(const DefaultAction &) = delete;
    DefaultAction &operator=(const DefaultAction &) = delete;
    bool Set() const { return m_fSet; }

  private:
    int m_iSignal;
    bool m_fSet = false;
    struct sigaction m_saved {};
};

} // namespace e2e
