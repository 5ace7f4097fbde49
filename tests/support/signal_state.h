// What a child process keeps of the stop signals, for the tests of the spawning paths and the
// programs they start (the probes, built for every target and run under its emulator too): a
// child's own signal state written as the SigBlk, SigIgn and SigCgt lines of /proc status, those
// lines read back, and a program started with a chosen set of stop signals ignored.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"

namespace signal_state {

constexpr uint64_t Bit(int iSignal)
{
    return uint64_t{1} << (iSignal - 1);
}

// All the stop signals, as SigIgn bits.
inline uint64_t StopSignalBits()
{
    uint64_t u64Stop = 0;
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        u64Stop |= Bit(iSignal);
    }
    return u64Stop;
}

// The stop signals this process ignores now: taken before main, those it was started with
// ignored (a run in the background, under nohup), as the core takes them.
inline uint64_t IgnoredStopSignals()
{
    uint64_t u64Ignored = 0;
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        struct sigaction sa {};
        if (sigaction(iSignal, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
            u64Ignored |= Bit(iSignal);
        }
    }
    return u64Ignored;
}

// Does to the stop signals what a run does while it writes a device: blocks them all (its hold),
// and ignores them (as it does while it waits for a shell) or catches them with `handler`.
inline void HoldStopSignals(void (*handler)(int))
{
    sigset_t held;
    sigemptyset(&held);
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        sigaction(iSignal, &sa, nullptr);
        sigaddset(&held, iSignal);
    }
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

// Written to a name beside `to` and renamed, so whoever polls for `to` reads it whole.
inline void WriteFileAtomically(const std::string &to, const std::string &text)
{
    const std::string tmp = to + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        (void)!write(fd, text.data(), text.size());
        close(fd);
    }
    rename(tmp.c_str(), to.c_str());
}

// Code of the caller's own running in a child: its signal state as the lines of /proc status that
// show it, where the caller reads them. Asked of the process itself rather than read from /proc,
// because under an emulator /proc shows the emulator's own handlers.
inline void CopyOwnStatus(const std::string &to)
{
    uint64_t u64Blocked = 0, u64Ignored = 0, u64Caught = 0;
    sigset_t mask;
    sigemptyset(&mask);
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int iSignal = 1; iSignal < 32; ++iSignal) {
        const uint64_t bit = Bit(iSignal);
        struct sigaction sa {};
        if (sigismember(&mask, iSignal) == 1) {
            u64Blocked |= bit;
        }
        if (sigaction(iSignal, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
            u64Ignored |= bit;
        } else if (sa.sa_handler != SIG_DFL) {
            u64Caught |= bit;
        }
    }
    char szText[128];
    std::snprintf(szText, sizeof szText, "SigBlk:\t%016llx\nSigIgn:\t%016llx\nSigCgt:\t%016llx\n",
                  static_cast<unsigned long long>(u64Blocked), static_cast<unsigned long long>(u64Ignored),
                  static_cast<unsigned long long>(u64Caught));
    WriteFileAtomically(to, szText);
}

// The SigBlk, SigIgn and SigCgt lines of a /proc status text, as numbers.
struct SignalState {
    bool fRead = false;
    uint64_t u64Blocked = 0, u64Ignored = 0, u64Caught = 0;
};

inline SignalState ParseSignalState(const std::string &text)
{
    std::map<std::string, std::string> r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            r[line.substr(0, colon)] = line.substr(colon + 1);
        }
    }
    SignalState state;
    if (r.count("SigBlk") && r.count("SigIgn") && r.count("SigCgt")) {
        state.fRead = true;
        state.u64Blocked = std::stoull(r["SigBlk"], nullptr, 16);
        state.u64Ignored = std::stoull(r["SigIgn"], nullptr, 16);
        state.u64Caught = std::stoull(r["SigCgt"], nullptr, 16);
    }
    return state;
}

// The command line of a probe: the emulator's words (none where the tests run natively), then the
// probe itself.
inline std::vector<std::string> ProbeCommand(const std::string &emulator, const std::string &probe)
{
    std::vector<std::string> command;
    std::istringstream words(emulator);
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
    command.push_back(probe);
    return command;
}

// The ways a run is started that its tests try: with none of the stop signals ignored, or some or
// all ignored by whoever started it.
struct Start {
    const char *szName;
    uint64_t u64IgnoredAtStart;
};

inline constexpr Start kStarts[] = {
    {"nothing ignored", 0},
    {"nohup", Bit(SIGHUP)},
    {"background job", Bit(SIGINT) | Bit(SIGQUIT)},
    {"all four ignored", Bit(SIGINT) | Bit(SIGTERM) | Bit(SIGHUP) | Bit(SIGQUIT)},
};

// Starts `args` (found on PATH) as a program started with the stop signals of `u64IgnoredAtStart`
// ignored, the others at their defaults, and nothing blocked. The child's pid, or -1.
inline pid_t StartWithStopSignalsIgnored(std::vector<std::string> args, uint64_t u64IgnoredAtStart)
{
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (int iSignal : VLIBC_STOP_SIGNALS) {
            signal(iSignal, (u64IgnoredAtStart & Bit(iSignal)) != 0 ? SIG_IGN : SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace signal_state
