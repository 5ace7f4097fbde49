// flashsim: serves a simulated NOR flash chip as the files mtd0..mtd5 of a FUSE mount, answering
// the raw-flash requests the way the device's kernel does, plus a control file "ctl" that injects
// faults. Every operation is appended to the operation log.
//
// flashsim --image FILE --base ADDR --erase-size N --part START:SIZE (six times, flash addresses)
//          [--lock OFFSET:LENGTH (chip offsets)]... [--log FILE] [--ready-fd FD] [--cpu N] MOUNTPOINT
//
// --cpu N keeps the simulator on that one processor. Each request is a round trip between the
// caller and this process, where the device's driver runs in the caller's system call: a task
// switch when both run on one processor, a wakeup of another processor (on an idle virtual
// machine, a halted one) several times as long when they do not, and the scheduler picks either
// by chance. A timing that keeps the caller on the same processor pays the switch every time.
//
// Control lines written to "ctl":
//   fail erase|write|read|request N ERRNO   the N-th such operation from now fails with ERRNO
//   fail erase|write|read mtdN OFFSET[:LENGTH] ERRNO COUNT [SKIP]
//   fail request mtdN NAME ERRNO COUNT [SKIP]
//                                            after SKIP (default 0) operations with that identity
//                                            go through, the next COUNT fail with ERRNO; NAME is
//                                            the request as logged (MEMGETINFO, SETGEOMETRY, ...)
//   stick OFFSET BIT 0|1                     the chip byte's bit stays at that value
//   at erase|write|read mtdN OFFSET[:LENGTH] LINE
//   at request mtdN NAME LINE                the control LINE takes effect just before the
//                                            first operation with that identity (once)
//   hold erase|write|read|request N          the N-th such operation from now is held
//   hold erase|write|read mtdN OFFSET[:LENGTH] [SKIP]
//   hold request mtdN NAME [SKIP]            after SKIP operations with that identity go through,
//                                            the next one is held
//   release                                  the held operations go on, in the order they came
//   clear                                    forget injected faults, stuck bits, pending lines
//                                            and holds not yet taken (held operations stay held)
//
// A held operation is not answered: its caller waits inside the system call, where a signal or a
// kill finds a process that is in the middle of a flash request, until "release" lets the
// operation go on as if it had just come (faults and pending lines armed meanwhile apply to it).
// Reading "ctl" gives one line per held operation, "held PID WHAT" (PID: the caller's; WHAT: as
// in the log, e.g. "write mtd1 0x8000 16384"), so a test knows when and whom to stop.
#define FUSE_USE_VERSION 35

#include "flash_abi.h"
#include "flash_chip.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using flashsim::Chip;
using flashsim::OpKind;

constexpr fuse_ino_t kRootIno = FUSE_ROOT_ID;
constexpr fuse_ino_t kFirstMtdIno = 2;
constexpr fuse_ino_t kCtlIno = kFirstMtdIno + flashsim::kPartitions;

Chip g_chip;
FILE *g_log = nullptr;

void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *fmt, ...)
{
    if (g_log == nullptr)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(g_log, fmt, ap);
    va_end(ap);
    fputc('\n', g_log);
    fflush(g_log);
}

const char *Result(int err)
{
    static char buf[64];
    if (err == 0)
        return "0";
    const char *name = strerrorname_np(err);
    snprintf(buf, sizeof buf, "-%s", name != nullptr ? name : "?");
    return buf;
}

int MtdIndex(fuse_ino_t ino)
{
    if (ino >= kFirstMtdIno && ino < kFirstMtdIno + flashsim::kPartitions)
        return static_cast<int>(ino - kFirstMtdIno);
    return -1;
}

std::string OpenMode(int flags)
{
    std::string mode;
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        mode = "O_RDONLY";
        break;
    case O_WRONLY:
        mode = "O_WRONLY";
        break;
    default:
        mode = "O_RDWR";
        break;
    }
    if (flags & O_TRUNC)
        mode += "|O_TRUNC";
    if (flags & O_APPEND)
        mode += "|O_APPEND";
    if (flags & O_SYNC)
        mode += "|O_SYNC";
    return mode;
}

void FillAttr(fuse_ino_t ino, struct stat *st)
{
    *st = {};
    st->st_ino = ino;
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (ino == kRootIno) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return;
    }
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    int n = MtdIndex(ino);
    if (n >= 0)
        st->st_size = static_cast<off_t>(g_chip.WindowOf(n).size);
}

bool ValidIno(fuse_ino_t ino)
{
    return ino == kRootIno || ino == kCtlIno || MtdIndex(ino) >= 0;
}

std::string NameOf(fuse_ino_t ino)
{
    if (ino == kCtlIno)
        return "ctl";
    return "mtd" + std::to_string(MtdIndex(ino));
}

void OpInit(void *, struct fuse_conn_info *conn)
{
    // Large writes stay one request, so "the N-th write" means what the writer did.
    conn->max_write = 1u << 20;
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    fuse_ino_t ino = 0;
    if (parent == kRootIno) {
        if (strcmp(name, "ctl") == 0)
            ino = kCtlIno;
        for (int n = 0; n < flashsim::kPartitions; ++n)
            if (name == "mtd" + std::to_string(n))
                ino = kFirstMtdIno + static_cast<fuse_ino_t>(n);
    }
    if (ino == 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // No entry or attribute caching: a moved window shows its new size at once.
    struct fuse_entry_param e {};
    e.ino = ino;
    FillAttr(ino, &e.attr);
    fuse_reply_entry(req, &e);
}

void OpGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *)
{
    if (!ValidIno(ino)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st;
    FillAttr(ino, &st);
    fuse_reply_attr(req, &st, 0.0);
}

void OpSetattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, struct fuse_file_info *)
{
    if (!ValidIno(ino)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // A character device cannot be truncated; opening with O_TRUNC or ftruncate changes nothing.
    if ((to_set & FUSE_SET_ATTR_SIZE) && MtdIndex(ino) >= 0)
        Log("truncate %s %jd ignored", NameOf(ino).c_str(), static_cast<intmax_t>(attr->st_size));
    struct stat st;
    FillAttr(ino, &st);
    fuse_reply_attr(req, &st, 0.0);
}

void OpOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    if (ino == kRootIno) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if (!ValidIno(ino)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (MtdIndex(ino) >= 0)
        Log("open %s %s", NameOf(ino).c_str(), OpenMode(fi->flags).c_str());
    fi->direct_io = 1;
    fi->keep_cache = 0;
    fi->fh = static_cast<uint64_t>(static_cast<unsigned>(fi->flags));
    fuse_reply_open(req, fi);
}

flashsim::OpKey DataKey(OpKind kind, int n, uint64_t offset, uint64_t length)
{
    flashsim::OpKey key;
    key.kind = kind;
    key.device = n;
    key.offset = offset;
    key.length = length;
    return key;
}

flashsim::OpKey RequestKey(int n, const char *name)
{
    flashsim::OpKey key;
    key.kind = OpKind::Request;
    key.device = n;
    key.request = name;
    return key;
}

const char *RequestName(unsigned int cmd)
{
    switch (cmd) {
    case flashsim::kInfoRequest:
        return "MEMGETINFO";
    case flashsim::kEraseRequest:
        return "MEMERASE";
    case flashsim::kLockRequest:
        return "MEMLOCK";
    case flashsim::kUnlockRequest:
        return "MEMUNLOCK";
    case flashsim::kGeometryRequest:
        return "SETGEOMETRY";
    case flashsim::kEntryRequest:
        return "FISENTRY";
    default:
        return "";
    }
}

bool ParseNumber(const std::string &text, uint64_t *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    *value = strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

void Fire(const flashsim::OpKey &op);

// "hold" lines not yet taken: one keyed on an identity (after SKIP matches), or one counting the
// operations of a kind (key.kind) down to the one to hold.
struct HoldRule {
    bool keyed = false;
    flashsim::OpKey key;
    uint64_t left = 0; // keyed: matches still let through; else operations until the held one
};
std::vector<HoldRule> g_holdRules;

// An operation waiting for "release": what it is, who asked, and how to go on with it.
struct HeldOp {
    std::string what;
    pid_t pid = 0;
    std::function<void()> resume;
};
std::vector<HeldOp> g_held;
// Set while a released operation runs again, so that it is not held a second time.
bool g_resuming = false;

// True when a hold rule takes this operation (each rule takes one operation, then is gone).
bool TakeHold(const flashsim::OpKey &op)
{
    bool take = false;
    for (auto it = g_holdRules.begin(); it != g_holdRules.end();) {
        bool due = false;
        if (it->keyed && flashsim::KeyMatches(it->key, op)) {
            due = it->left == 0;
            if (!due)
                --it->left;
        } else if (!it->keyed && it->key.kind == op.kind) {
            due = --it->left == 0;
        }
        if (due) {
            take = true;
            it = g_holdRules.erase(it);
        } else {
            ++it;
        }
    }
    return take;
}

// Holds the operation when a rule says so: the request stays unanswered until "release" calls
// `resume`. True when held.
bool MaybeHold(fuse_req_t req, const std::vector<flashsim::OpKey> &keys, std::string what,
               std::function<void()> resume)
{
    if (g_resuming)
        return false;
    bool take = false;
    for (const flashsim::OpKey &key : keys)
        take = TakeHold(key) || take; // every key counts, also after one rule took the operation
    if (!take)
        return false;
    const pid_t pid = fuse_req_ctx(req)->pid;
    Log("hold %s pid %d", what.c_str(), static_cast<int>(pid));
    g_held.push_back(HeldOp{std::move(what), pid, std::move(resume)});
    return true;
}

void ReleaseHeld()
{
    std::vector<HeldOp> held = std::move(g_held);
    g_held.clear();
    for (HeldOp &op : held) {
        Log("release %s", op.what.c_str());
        g_resuming = true;
        op.resume();
        g_resuming = false;
    }
}

// What reading "ctl" gives: one "held PID WHAT" line per held operation.
std::string HeldText()
{
    std::string text;
    for (const HeldOp &op : g_held)
        text += "held " + std::to_string(op.pid) + " " + op.what + "\n";
    return text;
}

std::string DataWhat(const char *op, int n, off_t off, size_t size)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%s mtd%d 0x%jx %zu", op, n, static_cast<intmax_t>(off), size);
    return buf;
}

void OpRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi)
{
    if (ino == kCtlIno) {
        const std::string text = HeldText();
        const size_t from = std::min(text.size(), static_cast<size_t>(off));
        fuse_reply_buf(req, text.data() + from, std::min(size, text.size() - from));
        return;
    }
    int n = MtdIndex(ino);
    if (n < 0) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    const flashsim::OpKey key = DataKey(OpKind::Read, n, static_cast<uint64_t>(off), size);
    if (MaybeHold(req, {key}, DataWhat("read", n, off, size),
                  [req, ino, size, off, info = *fi]() mutable { OpRead(req, ino, size, off, &info); }))
        return;
    Fire(key);
    int err = g_chip.TakeFault(OpKind::Read);
    if (err == 0)
        err = g_chip.TakeKeyedFault(key);
    const uint8_t *data = nullptr;
    uint64_t done = 0;
    if (err == 0)
        err = g_chip.Read(n, static_cast<uint64_t>(off), size, &data, &done);
    Log("read mtd%d 0x%jx %zu = %s%s", n, static_cast<intmax_t>(off), size,
        err == 0 ? std::to_string(done).c_str() : Result(err), err != 0 ? " (injected)" : "");
    if (err != 0)
        fuse_reply_err(req, err);
    else
        fuse_reply_buf(req, reinterpret_cast<const char *>(data), done);
}

// "mtdN WHAT": the partition and the offset[:length] or request name of an operation's identity.
int ParseKey(OpKind kind, const std::string &device, const std::string &what, flashsim::OpKey *key)
{
    key->kind = kind;
    uint64_t n = 0;
    if (device.rfind("mtd", 0) != 0 || !ParseNumber(device.substr(3), &n) || n >= flashsim::kPartitions)
        return EINVAL;
    key->device = static_cast<int>(n);
    if (kind == OpKind::Request) {
        key->request = what;
        return what.empty() ? EINVAL : 0;
    }
    size_t colon = what.find(':');
    if (!ParseNumber(what.substr(0, colon), &key->offset))
        return EINVAL;
    bool lengthBad = colon != std::string::npos &&
                     (!ParseNumber(what.substr(colon + 1), &key->length) || key->length == 0);
    return lengthBad ? EINVAL : 0;
}

// "mtdN WHAT ERRNO COUNT [SKIP]" after "fail KIND": a fault on the operation's identity.
int ControlKeyed(OpKind kind, const std::string &device, std::istringstream &in)
{
    flashsim::OpKey key;
    std::string what;
    int err = 0;
    uint64_t count = 0, skip = 0;
    if (!(in >> what >> err >> count) || err <= 0 || count == 0)
        return EINVAL;
    std::string rest;
    if (in >> rest && !ParseNumber(rest, &skip))
        return EINVAL;
    if (int bad = ParseKey(kind, device, what, &key); bad != 0)
        return bad;
    g_chip.InjectKeyedFault(key, skip, count, err);
    return 0;
}

bool ParseKind(const std::string &word, OpKind *kind)
{
    static const std::pair<const char *, OpKind> kKinds[] = {
        {"erase", OpKind::Erase}, {"write", OpKind::Write}, {"read", OpKind::Read}, {"request", OpKind::Request}};
    for (const auto &[name, k] : kKinds) {
        if (word == name) {
            *kind = k;
            return true;
        }
    }
    return false;
}

// Control lines waiting for an operation: a test can change the chip at a given step of a run
// (a cell going bad once the old contents were read, say) without stopping the program under test.
struct Pending {
    flashsim::OpKey key;
    std::string line;
};
std::vector<Pending> g_pending;

int Control(std::string_view text);

// Applies, once, the control lines waiting for this operation.
void Fire(const flashsim::OpKey &op)
{
    std::vector<std::string> due;
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        if (flashsim::KeyMatches(it->key, op)) {
            due.push_back(std::move(it->line));
            it = g_pending.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string &line : due)
        if (Control(line) != 0)
            Log("ctl %s refused", line.c_str());
}

int Control(std::string_view text)
{
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word))
            continue;
        Log("ctl %s", line.c_str());
        if (word == "clear") {
            g_chip.ClearFaults();
            g_pending.clear();
            g_holdRules.clear();
        } else if (word == "release") {
            ReleaseHeld();
        } else if (word == "hold") {
            std::string kind, which, what;
            HoldRule rule;
            if (!(in >> kind >> which) || !ParseKind(kind, &rule.key.kind))
                return EINVAL;
            rule.keyed = which.rfind("mtd", 0) == 0;
            if (rule.keyed) {
                std::string skip;
                if (!(in >> what) || ParseKey(rule.key.kind, which, what, &rule.key) != 0 ||
                    (in >> skip && !ParseNumber(skip, &rule.left)))
                    return EINVAL;
            } else if (!ParseNumber(which, &rule.left) || rule.left == 0) {
                return EINVAL;
            }
            g_holdRules.push_back(std::move(rule));
        } else if (word == "at") {
            std::string kind, which, what;
            OpKind k;
            Pending p;
            if (!(in >> kind >> which >> what) || !ParseKind(kind, &k) || ParseKey(k, which, what, &p.key) != 0)
                return EINVAL;
            std::getline(in >> std::ws, p.line);
            if (p.line.empty())
                return EINVAL;
            g_pending.push_back(std::move(p));
        } else if (word == "fail") {
            std::string kind, which;
            uint64_t count = 0;
            int err = 0;
            OpKind k;
            if (!(in >> kind >> which) || !ParseKind(kind, &k))
                return EINVAL;
            if (which.rfind("mtd", 0) == 0) {
                if (int bad = ControlKeyed(k, which, in); bad != 0)
                    return bad;
                continue;
            }
            if (!ParseNumber(which, &count) || !(in >> err) || count == 0 || err <= 0)
                return EINVAL;
            g_chip.InjectFault(k, count, err);
        } else if (word == "stick") {
            std::string offset;
            int bit = -1, value = -1;
            if (!(in >> offset >> bit >> value))
                return EINVAL;
            char *end = nullptr;
            uint64_t at = strtoull(offset.c_str(), &end, 0);
            if (*end != '\0' || !g_chip.StickBit(at, bit, value))
                return EINVAL;
        } else {
            return EINVAL;
        }
    }
    return 0;
}

void OpWrite(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t off,
             struct fuse_file_info *fi)
{
    if (ino == kCtlIno) {
        int err = Control(std::string_view(buf, size));
        if (err != 0)
            fuse_reply_err(req, err);
        else
            fuse_reply_write(req, size);
        return;
    }
    int n = MtdIndex(ino);
    if (n < 0) {
        fuse_reply_err(req, EBADF);
        return;
    }
    const flashsim::OpKey key = DataKey(OpKind::Write, n, static_cast<uint64_t>(off), size);
    // The data lives only as long as this call: a held write keeps its own copy.
    if (MaybeHold(req, {key}, DataWhat("write", n, off, size),
                  [req, ino, data = std::string(buf, size), off, info = *fi]() mutable {
                      OpWrite(req, ino, data.data(), data.size(), off, &info);
                  }))
        return;
    Fire(key);
    int err = g_chip.TakeFault(OpKind::Write);
    if (err == 0)
        err = g_chip.TakeKeyedFault(key);
    bool injected = err != 0;
    uint64_t done = 0;
    if (err == 0)
        err =
            g_chip.Write(n, static_cast<uint64_t>(off), reinterpret_cast<const uint8_t *>(buf), size, &done);
    Log("write mtd%d 0x%jx %zu = %s%s", n, static_cast<intmax_t>(off), size,
        err == 0 ? std::to_string(done).c_str() : Result(err), injected ? " (injected)" : "");
    if (err != 0)
        fuse_reply_err(req, err);
    else
        fuse_reply_write(req, done);
}

void OpIoctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void *, struct fuse_file_info *fi,
             unsigned flags, const void *in_buf, size_t in_bufsz, size_t out_bufsz)
{
    int n = MtdIndex(ino);
    if (n < 0 || (flags & FUSE_IOCTL_COMPAT) != 0) {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    flashsim::RangeRecord asked{};
    const bool erase = cmd == flashsim::kEraseRequest && in_bufsz >= sizeof asked;
    if (erase)
        memcpy(&asked, in_buf, sizeof asked);
    {
        std::vector<flashsim::OpKey> keys = {RequestKey(n, RequestName(cmd))};
        std::string what = "ioctl mtd" + std::to_string(n) + " " + RequestName(cmd);
        if (erase) {
            keys.push_back(DataKey(OpKind::Erase, n, asked.start, asked.length));
            char range[40];
            snprintf(range, sizeof range, " 0x%" PRIx32 " 0x%" PRIx32, asked.start, asked.length);
            what += range;
        }
        auto resume = [req, ino, cmd, info = *fi, flags,
                       in = in_bufsz > 0 ? std::string(static_cast<const char *>(in_buf), in_bufsz)
                                         : std::string(),
                       out_bufsz]() mutable {
            OpIoctl(req, ino, cmd, nullptr, &info, flags, in.data(), in.size(), out_bufsz);
        };
        if (MaybeHold(req, keys, std::move(what), std::move(resume)))
            return;
    }
    if (*RequestName(cmd) != '\0')
        Fire(RequestKey(n, RequestName(cmd)));
    if (erase)
        Fire(DataKey(OpKind::Erase, n, asked.start, asked.length));
    int injected = g_chip.TakeFault(OpKind::Request);
    if (cmd == flashsim::kEraseRequest && injected == 0)
        injected = g_chip.TakeFault(OpKind::Erase);
    if (injected == 0 && *RequestName(cmd) != '\0')
        injected = g_chip.TakeKeyedFault(RequestKey(n, RequestName(cmd)));
    if (injected == 0 && erase)
        injected = g_chip.TakeKeyedFault(DataKey(OpKind::Erase, n, asked.start, asked.length));
    bool writable = (static_cast<int>(fi->fh) & O_ACCMODE) != O_RDONLY;
    auto in = [&](auto &record) {
        if (in_bufsz < sizeof record)
            return false;
        memcpy(&record, in_buf, sizeof record);
        return true;
    };
    const char *suffix = injected != 0 ? " (injected)" : "";
    int err = injected;

    switch (cmd) {
    case flashsim::kInfoRequest: {
        flashsim::InfoRecord info;
        if (err == 0 && out_bufsz < sizeof info)
            err = EINVAL;
        if (err == 0)
            err = g_chip.Info(n, &info);
        Log("ioctl mtd%d MEMGETINFO = %s%s", n, Result(err), suffix);
        if (err == 0)
            fuse_reply_ioctl(req, 0, &info, sizeof info);
        else
            fuse_reply_err(req, err);
        return;
    }
    case flashsim::kEraseRequest:
    case flashsim::kLockRequest:
    case flashsim::kUnlockRequest: {
        flashsim::RangeRecord range{};
        if (!in(range) && err == 0)
            err = EINVAL;
        if (err == 0 && !writable)
            err = EPERM;
        if (err == 0)
            err = cmd == flashsim::kEraseRequest ? g_chip.Erase(n, range)
                                                 : g_chip.Lock(n, range, cmd == flashsim::kLockRequest);
        const char *what = RequestName(cmd);
        Log("ioctl mtd%d %s 0x%" PRIx32 " 0x%" PRIx32 " = %s%s", n, what, range.start, range.length,
            Result(err), suffix);
        break;
    }
    case flashsim::kGeometryRequest: {
        flashsim::GeometryRecord geometry{};
        if (!in(geometry) && err == 0)
            err = EINVAL;
        if (err == 0 && !writable)
            err = EPERM;
        if (err == 0)
            err = g_chip.MoveWindow(n, geometry);
        Log("ioctl mtd%d SETGEOMETRY 0x%" PRIx32 " 0x%" PRIx32 " = %s%s", n, geometry.start, geometry.size,
            Result(err), suffix);
        break;
    }
    case flashsim::kEntryRequest: {
        flashsim::EntryRecord entry{};
        if (!in(entry) && err == 0)
            err = EINVAL;
        if (err == 0 && !writable)
            err = EPERM;
        if (err == 0)
            err = g_chip.RewriteEntry(entry);
        char name[sizeof entry.name + 1] = {};
        memcpy(name, entry.name, sizeof entry.name);
        Log("ioctl mtd%d FISENTRY \"%s\" 0x%" PRIx32 " 0x%" PRIx32 " 0x%" PRIx32 " = %s%s", n, name,
            entry.flash_start, entry.size, entry.data_length, Result(err), suffix);
        break;
    }
    default:
        if (err == 0)
            err = ENOTTY;
        Log("ioctl mtd%d 0x%08x = %s%s", n, cmd, Result(err), suffix);
        break;
    }
    if (err != 0)
        fuse_reply_err(req, err);
    else
        fuse_reply_ioctl(req, 0, nullptr, 0);
}

// close() waits for the flush but not for the release, so the close is logged at the flush: a
// test reading the log right after closing finds it there.
void OpFlush(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *)
{
    if (MtdIndex(ino) >= 0)
        Log("close %s", NameOf(ino).c_str());
    fuse_reply_err(req, 0);
}

void OpOk(fuse_req_t req, fuse_ino_t, struct fuse_file_info *)
{
    fuse_reply_err(req, 0);
}

void OpFsync(fuse_req_t req, fuse_ino_t, int, struct fuse_file_info *)
{
    fuse_reply_err(req, 0);
}

void OpOpendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    if (ino != kRootIno) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    fuse_reply_open(req, fi);
}

void OpReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *)
{
    if (ino != kRootIno) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::string names[] = {".", "..", "mtd0", "mtd1", "mtd2", "mtd3", "mtd4", "mtd5", "ctl"};
    fuse_ino_t inos[] = {kRootIno, kRootIno, 2, 3, 4, 5, 6, 7, kCtlIno};
    std::string buf(size, '\0');
    size_t used = 0;
    for (off_t i = off; i < static_cast<off_t>(std::size(names)); ++i) {
        struct stat st {};
        st.st_ino = inos[i];
        st.st_mode = i < 2 ? S_IFDIR : S_IFREG;
        size_t len = fuse_add_direntry(req, buf.data() + used, size - used, names[i].c_str(), &st, i + 1);
        if (len > size - used)
            break;
        used += len;
    }
    fuse_reply_buf(req, buf.data(), used);
}

bool ParsePair(const char *text, uint64_t *a, uint64_t *b)
{
    char *end = nullptr;
    errno = 0;
    *a = strtoull(text, &end, 0);
    if (errno != 0 || *end != ':')
        return false;
    *b = strtoull(end + 1, &end, 0);
    return errno == 0 && *end == '\0';
}

[[noreturn]] void Usage(const char *why)
{
    fprintf(stderr, "flashsim: %s\n", why);
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    static const struct option options[] = {
        {"image", required_argument, nullptr, 'i'},      {"base", required_argument, nullptr, 'b'},
        {"erase-size", required_argument, nullptr, 'e'}, {"part", required_argument, nullptr, 'p'},
        {"lock", required_argument, nullptr, 'l'},       {"log", required_argument, nullptr, 'o'},
        {"ready-fd", required_argument, nullptr, 'r'},   {"cpu", required_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };
    std::string image, log;
    uint64_t base = 0, erase_size = 0x10000;
    uint64_t parts[flashsim::kPartitions][2] = {};
    int nparts = 0;
    std::vector<std::pair<uint64_t, uint64_t>> locks;
    int ready_fd = -1;
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (c) {
        case 'i':
            image = optarg;
            break;
        case 'b':
            base = strtoull(optarg, nullptr, 0);
            break;
        case 'e':
            erase_size = strtoull(optarg, nullptr, 0);
            break;
        case 'p':
            if (nparts == flashsim::kPartitions || !ParsePair(optarg, &parts[nparts][0], &parts[nparts][1]))
                Usage("bad --part");
            ++nparts;
            break;
        case 'l': {
            uint64_t a, b;
            if (!ParsePair(optarg, &a, &b))
                Usage("bad --lock");
            locks.emplace_back(a, b);
            break;
        }
        case 'o':
            log = optarg;
            break;
        case 'r':
            ready_fd = atoi(optarg);
            break;
        case 'c': {
            // Before the mount: no request is ever served elsewhere.
            uint64_t cpu = 0;
            cpu_set_t set;
            CPU_ZERO(&set);
            if (!ParseNumber(optarg, &cpu) || cpu >= CPU_SETSIZE)
                Usage("bad --cpu");
            CPU_SET(static_cast<int>(cpu), &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0)
                Usage(("cannot run on processor " + std::to_string(cpu) + ": " + strerror(errno)).c_str());
            break;
        }
        default:
            Usage("unknown option");
        }
    }
    if (optind + 1 != argc || image.empty() || nparts != flashsim::kPartitions)
        Usage("need --image, six --part and a mount point");
    if (base > UINT32_MAX || erase_size > UINT32_MAX)
        Usage("base and erase size are 32-bit");

    std::string why;
    if (!g_chip.Open(image, static_cast<uint32_t>(base), static_cast<uint32_t>(erase_size), why))
        Usage(why.c_str());
    for (int n = 0; n < flashsim::kPartitions; ++n)
        if (parts[n][0] > UINT32_MAX || parts[n][1] > UINT32_MAX ||
            !g_chip.SetWindow(n, static_cast<uint32_t>(parts[n][0]), static_cast<uint32_t>(parts[n][1])))
            Usage(("partition " + std::to_string(n) + " leaves the chip or is not block aligned").c_str());
    for (auto [offset, length] : locks)
        if (!g_chip.LockChipRange(offset, length))
            Usage("bad --lock range");
    if (!log.empty()) {
        g_log = fopen(log.c_str(), "ae");
        if (g_log == nullptr)
            Usage("cannot open the log");
    }

    struct fuse_lowlevel_ops ops {};
    ops.init = OpInit;
    ops.lookup = OpLookup;
    ops.getattr = OpGetattr;
    ops.setattr = OpSetattr;
    ops.open = OpOpen;
    ops.read = OpRead;
    ops.write = OpWrite;
    ops.ioctl = OpIoctl;
    ops.release = OpOk;
    ops.flush = OpFlush;
    ops.fsync = OpFsync;
    ops.opendir = OpOpendir;
    ops.readdir = OpReaddir;
    ops.releasedir = OpOk;

    // allow_other: sandboxed children may run with other credentials than the simulator.
    char arg0[] = "flashsim", argo[] = "-o", argv_opts[] = "fsname=flashsim,subtype=flashsim,allow_other";
    char *fuse_argv[] = {arg0, argo, argv_opts, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
    struct fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (se == nullptr)
        Usage("cannot create the FUSE session");
    if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, argv[optind]) != 0) {
        fuse_session_destroy(se);
        Usage("cannot mount");
    }
    if (ready_fd >= 0) {
        // Requests made from now on queue until the loop below answers them.
        ssize_t w = write(ready_fd, "ready\n", 6);
        (void)w;
        close(ready_fd);
    }
    int rc = fuse_session_loop(se);
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    g_chip.Flush();
    if (g_log != nullptr)
        fclose(g_log);
    return rc < 0 ? 1 : 0;
}
