/*
 * Simulates a NOR flash chip whose bytes are a shared memory mapping of an image file, reached
 * through numbered windows that each cover a block-aligned span of the chip. Open maps the image
 * and creates one lock flag per erase block; SetWindow or MoveWindow then places a window, and
 * Read, Write, Info, Erase, Lock and RewriteEntry each turn a window-relative position into a chip
 * offset before acting. Stuck bits are reapplied after every change to chip bytes, so they win
 * over any program or erase. Counted and keyed faults are only stored and handed back by TakeFault
 * and TakeKeyedFault.
 */
#include "flash_chip.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace flashsim {

Chip::~Chip()
{
    if (chip_ != nullptr) {
        Flush();
        munmap(chip_, chip_size_);
    }
}

bool Chip::Open(const std::string &image, uint32_t base, uint32_t erase_size, std::string &why)
{
    // x & (x - 1) clears the lowest set bit, so only powers of two give zero: 4096 & 4095 is 0,
    // but 6 & 5 is 4 and is rejected.
    if (erase_size == 0 || (erase_size & (erase_size - 1)) != 0) {
        why = "erase size must be a power of two";
        return false;
    }
    int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open image " + image + ": " + strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) % erase_size != 0) {
        close(fd);
        why = "image must be a non-empty whole number of erase blocks";
        return false;
    }
    chip_size_ = static_cast<uint64_t>(st.st_size);
    // Shared mapping: the image file is the chip, so a test reading the file sees every change.
    void *map = mmap(nullptr, chip_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        why = std::string("cannot map image: ") + strerror(errno);
        return false;
    }
    chip_ = static_cast<uint8_t *>(map);
    base_ = base;
    erase_size_ = erase_size;
    // Every block starts unlocked; the count is exact because the size check above demands whole
    // erase blocks.
    locked_.assign(chip_size_ / erase_size_, false);
    return true;
}

bool Chip::SetWindow(int n, uint32_t flash_start, uint32_t size)
{
    // Matching remainders make the chip offset a multiple of the erase size: with base 0x20000 and
    // erase size 0x10000, a start of 0x40000 lands at offset 0x20000, block 2.
    if (flash_start < base_ || size == 0 || flash_start % erase_size_ != base_ % erase_size_ ||
        size % erase_size_ != 0)
        return false;
    // The 64-bit sum keeps offset plus size from wrapping past the chip's end.
    uint64_t offset = uint64_t{flash_start} - base_;
    if (offset + size > chip_size_)
        return false;
    windows_[n] = Window{offset, size};
    return true;
}

bool Chip::LockChipRange(uint64_t offset, uint64_t length)
{
    if (offset >= chip_size_ || length > chip_size_ - offset)
        return false;
    // Covers every block from the one holding the first byte to the one holding the last; with
    // erase size 0x1000, offset 0x1800 and length 0x1000 mark blocks 1 and 2, and zero length
    // marks none.
    for (uint64_t b = offset / erase_size_; length != 0 && b <= (offset + length - 1) / erase_size_; ++b)
        locked_[b] = true;
    return true;
}

void Chip::Flush()
{
    if (chip_ != nullptr)
        msync(chip_, chip_size_, MS_SYNC);
}

bool Chip::RangeLocked(uint64_t offset, uint64_t length) const
{
    for (uint64_t b = offset / erase_size_; length != 0 && b <= (offset + length - 1) / erase_size_; ++b)
        if (locked_[b])
            return true;
    return false;
}

void Chip::ApplyStuck(uint64_t offset, uint64_t length)
{
    // Forced zeros are cleared and forced ones set; the ordered map lets lower_bound start at the
    // first stuck byte inside the range.
    for (auto it = stuck_.lower_bound(offset); it != stuck_.end() && it->first < offset + length; ++it)
        chip_[it->first] = static_cast<uint8_t>((chip_[it->first] & ~it->second.zeros) | it->second.ones);
}

int Chip::Read(int n, uint64_t offset, uint64_t length, const uint8_t **data, uint64_t *done)
{
    const Window &w = windows_[n];
    // Reads end at the window's end, like a character device's.
    *done = offset >= w.size ? 0 : std::min(length, w.size - offset);
    *data = chip_ + w.offset + std::min(offset, w.size);
    return 0;
}

int Chip::Write(int n, uint64_t offset, const uint8_t *data, uint64_t length, uint64_t *done)
{
    const Window &w = windows_[n];
    *done = 0;
    if (length == 0)
        return 0;
    if (offset >= w.size)
        return ENOSPC;
    // A write that straddles the window's end is cut short and reports the shorter count; one
    // starting past the end gets ENOSPC.
    uint64_t count = std::min(length, w.size - offset);
    uint64_t at = w.offset + offset;
    if (RangeLocked(at, count))
        return EROFS;
    // Programming NOR can only take bits from 1 to 0.
    for (uint64_t i = 0; i < count; ++i)
        chip_[at + i] &= data[i];
    ApplyStuck(at, count);
    *done = count;
    return 0;
}

int Chip::Info(int n, InfoRecord *info) const
{
    *info = InfoRecord{};
    info->type = kTypeNor;
    info->flags = kFlagsNor;
    // Only the window is reported, not the whole chip.
    info->size = static_cast<uint32_t>(windows_[n].size);
    info->erase_size = erase_size_;
    info->write_size = 1;
    info->oob_size = 0;
    return 0;
}

int Chip::Erase(int n, const RangeRecord &range)
{
    const Window &w = windows_[n];
    // Comparing against the remaining size rather than adding start and length avoids wrapping the
    // 32-bit sum.
    if (range.start >= w.size || range.length > w.size - range.start)
        return EINVAL;
    if (range.start % erase_size_ != 0 || range.length % erase_size_ != 0)
        return EINVAL;
    if (range.length == 0)
        return 0;
    uint64_t at = w.offset + range.start;
    // A locked block anywhere refuses the whole request before anything is erased.
    if (RangeLocked(at, range.length))
        return EROFS;
    memset(chip_ + at, 0xFF, range.length);
    ApplyStuck(at, range.length);
    return 0;
}

int Chip::Lock(int n, const RangeRecord &range, bool lock)
{
    const Window &w = windows_[n];
    if (range.start >= w.size || range.length > w.size - range.start)
        return EINVAL;
    uint64_t at = w.offset + range.start;
    // Unlike erase, no alignment is needed: every block touched by the range changes state.
    for (uint64_t b = at / erase_size_; range.length != 0 && b <= (at + range.length - 1) / erase_size_; ++b)
        locked_[b] = lock;
    return 0;
}

int Chip::MoveWindow(int n, const GeometryRecord &geometry)
{
    return SetWindow(n, geometry.start, geometry.size) ? 0 : EINVAL;
}

int Chip::RewriteEntry(const EntryRecord &entry)
{
    // The extra zero byte ends the name even when all 16 bytes are used.
    char wanted[sizeof entry.name + 1] = {};
    memcpy(wanted, entry.name, sizeof entry.name);
    const Window &w = windows_[kDirectoryPartition];
    for (uint64_t at = 0; at + sizeof(DirRecord) <= w.size; at += sizeof(DirRecord)) {
        uint8_t *record = chip_ + w.offset + at;
        // An erased first byte marks the end of the directory.
        if (record[0] == 0xFF)
            break;
        char name[sizeof DirRecord::name + 1] = {};
        memcpy(name, record, sizeof DirRecord::name);
        // Names match without regard to case, and only the first match is rewritten.
        if (strcasecmp(name, wanted) != 0)
            continue;
        // The device's driver rewrites the directory block itself; the result is what counts.
        memcpy(record + offsetof(DirRecord, flash_start), &entry.flash_start, 4);
        memcpy(record + offsetof(DirRecord, size), &entry.size, 4);
        memcpy(record + offsetof(DirRecord, data_length), &entry.data_length, 4);
        ApplyStuck(w.offset + at, sizeof(DirRecord));
        return 0;
    }
    return EINVAL;
}

void Chip::InjectFault(OpKind kind, uint64_t count, int err)
{
    faults_[static_cast<int>(kind)] = Fault{count, err};
}

int Chip::TakeFault(OpKind kind)
{
    Fault &f = faults_[static_cast<int>(kind)];
    // The fault fires on the count-th call only: with count 3, calls one and two return 0, the
    // third returns err, and later calls return 0; count 0 never fires.
    if (f.remaining == 0 || --f.remaining != 0)
        return 0;
    return f.err;
}

bool KeyMatches(const OpKey &want, const OpKey &op)
{
    if (want.kind != op.kind || want.device != op.device)
        return false;
    if (op.kind == OpKind::Request)
        return want.request == op.request;
    // A wanted length of 0 matches any length.
    return want.offset == op.offset && (want.length == 0 || want.length == op.length);
}

void Chip::InjectKeyedFault(const OpKey &key, uint64_t skip, uint64_t count, int err)
{
    keyed_.push_back(KeyedFault{key, skip, count, err});
}

int Chip::TakeKeyedFault(const OpKey &key)
{
    // Faults are tried in insertion order; a matching fault that is still skipping consumes the
    // operation, so later faults are not consulted for it. With skip 2 and count 1 the third match
    // fails.
    for (KeyedFault &f : keyed_) {
        if (f.remaining == 0 || !KeyMatches(f.key, key))
            continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        --f.remaining;
        return f.err;
    }
    return 0;
}

bool Chip::StickBit(uint64_t offset, int bit, int value)
{
    if (offset >= chip_size_ || bit < 0 || bit > 7 || (value != 0 && value != 1))
        return false;
    Stuck &s = stuck_[offset];
    uint8_t mask = static_cast<uint8_t>(1u << bit);
    // Forcing a bit to one value removes any earlier force to the other, so each bit is held by at
    // most one mask.
    s.zeros = static_cast<uint8_t>(value == 0 ? s.zeros | mask : s.zeros & ~mask);
    s.ones = static_cast<uint8_t>(value == 1 ? s.ones | mask : s.ones & ~mask);
    ApplyStuck(offset, 1);
    return true;
}

void Chip::ClearFaults()
{
    // Lock flags and windows are left as they are.
    stuck_.clear();
    keyed_.clear();
    for (Fault &f : faults_)
        f = Fault{};
}

} // namespace flashsim
