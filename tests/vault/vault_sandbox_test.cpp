// The key vault on a device: its kernel files (serial number, network addresses) live in a tmpfs
// over the device's /proc/sys/kernel, its processor description is a file bound over
// /proc/cpuinfo, its hardware-capability word is stood in for (hwcap_stand_in.cpp), and the vault
// file is "/.system_info/Sone.9". The expected keys and vault files are known answers computed
// outside the vault library, so a vault sealed here stands for one written on a device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../../vault/vault_internal.h"
#include "sandbox.h"
#include "vault.h"
#include "vault_keys.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
// 496 random bytes: the content size of a vault, which sealing grows by the 16-byte tag to the
// 512-byte file.
Bytes RandomContent()
{
    Bytes content(496, '\0');
    randombytes_buf(content.data(), content.size());
    return content;
}

// Keeps only severity and message of each log line, so expectations ignore tag, pid and the raw
// datagram.
std::vector<std::pair<int, std::string>> Logged(const sandbox::Result &r)
{
    std::vector<std::pair<int, std::string>> lines;
    for (const sandbox::LogLine &l : r.log)
        lines.emplace_back(l.severity, l.message);
    return lines;
}

// Each test builds its own Device in SetUp.
class VaultSandbox : public ::testing::Test {
  protected:
    // Seal and RandomContent run in the test process and need libsodium initialised there.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    void SetUp() override
    {
        SANDBOX_REQUIRE();
        dev_ = std::make_unique<sandbox::Device>();
        // Each test starts from the fixture's identity and an empty vault directory, which flush
        // needs for its temporary file.
        StageVaultDevice(*dev_);
        dev_->dir("/.system_info");
    }

    sandbox::Device &dev() { return *dev_; }

    // Runs one vault function in the device; its result is the exit status.
    sandbox::Result Call(const std::function<int()> &fn)
    {
        sandbox::RunOptions options;
        // Bounds each vault call to ten seconds.
        options.timeout = std::chrono::seconds(10);
        return dev_->run(
            [fn] {
                // libsodium is initialised again inside the device; status 100 marks its failure
                // and matches no expectation in these tests.
                if (sodium_init() < 0)
                    return 100;
                return fn();
            },
            options);
    }

    // The names in the vault's directory.
    std::vector<std::string> VaultDirNames() const
    {
        std::vector<std::string> names;
        // host_path lets the test process list the device's directory directly.
        for (const auto &e : std::filesystem::directory_iterator(dev_->host_path("/.system_info")))
            names.push_back(e.path().filename().string());
        // Sorted so ElementsAre is independent of directory order; a leftover temporary file would
        // show up as a second name.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The fixture's keys, the same in every test; Seal and Unseal use them to stand for files a
    // device wrote.
    const DeviceKeys keys_;
    std::unique_ptr<sandbox::Device> dev_;
};

// Legacy load with the opened content wiped afterwards; its return value becomes the exit status.
int Load()
{
    uint8_t buf[496];
    int rc = VexaPKIVaultLoadLegacy(buf, sizeof buf);
    sodium_memzero(buf, sizeof buf);
    return rc;
}

TEST_F(VaultSandbox, CheckOpensAVaultOfTheCurrentKeyOnly)
{
    const Bytes content = RandomContent();
    // Sealed with the current key: check accepts it with 1 and no log, while the legacy load
    // cannot decrypt it and returns 0.
    dev().file(kVault, Seal(content, keys_.current, keys_.nonce), 0400);
    sandbox::Result r = Call(VexaPKIVaultCheck);
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
    EXPECT_THAT(r.log, IsEmpty());

    r = Call(Load);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Logged(r), ElementsAre(Pair(LOG_ERR, "fail to decrypt vault")));
}

TEST_F(VaultSandbox, ReKeyMovesALegacyVaultToTheCurrentKey)
{
    const Bytes content = RandomContent();
    dev().file(kVault, Seal(content, keys_.legacy, keys_.nonce), 0600);

    // The pre-update hook's order of calls, with the content checked inside the device.
    sandbox::Result r = Call([content] {
        uint8_t buf[496];
        // Each return becomes one decimal digit of steps, in call order; printing it keeps every
        // step visible, since the lambda itself always returns 0.
        int steps = VexaPKIVaultOpen();
        steps = steps * 10 + VexaPKIVaultCheck();
        steps = steps * 10 + VexaPKIVaultLoadLegacy(buf, sizeof buf);
        // The loaded bytes must equal the content sealed with the legacy key, compared inside the
        // device.
        steps = steps * 10 + (std::memcmp(buf, content.data(), sizeof buf) == 0 ? 1 : 0);
        steps = steps * 10 + VexaPKIVaultFlush(buf, sizeof buf);
        steps = steps * 10 + VexaPKIVaultClose();
        sodium_memzero(buf, sizeof buf);
        std::printf("%d", steps);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "101111"); // open, check refused, load, same content, flush, close
    EXPECT_THAT(r.log, IsEmpty());

    // On disk: one 512-byte file, mode 0400, that opens with the current key only.
    EXPECT_THAT(VaultDirNames(), ElementsAre("Sone.9"));
    const Bytes sealed = dev().read(kVault);
    ASSERT_EQ(sealed.size(), 512u);
    EXPECT_EQ(dev().mode(kVault) & 07777, 0400u);
    EXPECT_TRUE(S_ISREG(dev().mode(kVault)));
    EXPECT_EQ(Unseal(sealed, keys_.current, keys_.nonce), content);
    EXPECT_EQ(Unseal(sealed, keys_.legacy, keys_.nonce), "");
    // The first 16 bytes of the plaintext appear nowhere in the file.
    EXPECT_EQ(sealed.find(content.substr(0, 16)), std::string::npos) << "plaintext on disk";

    // After the re-key the current key opens the file and the legacy key no longer does.
    r = Call(VexaPKIVaultCheck);
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
    r = Call(Load);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_THAT(Logged(r), ElementsAre(Pair(LOG_ERR, "fail to decrypt vault")));
}

// The parts and keys this device's identity gives, against the known answers.
TEST_F(VaultSandbox, DeviceIdentityGivesTheKnownPartsAndKeys)
{
    // Every part and both keys are derived in one call and printed as "name rc hex" lines, so one
    // comparison shows each mismatch with its return code.
    sandbox::Result r = Call([] {
        uint8_t serial[16] = {}, nonce[24] = {}, mac[16] = {}, cpu[16] = {}, current[32] = {},
                legacy[32] = {};
        const int rcs[] = {VexaPKIVaultSerialPart(serial, sizeof serial),
                           VexaPKIVaultNonceGet(nonce, sizeof nonce),
                           VexaPKIVaultMacPart(mac, sizeof mac),
                           VexaPKIVaultCpuPart(cpu, sizeof cpu),
                           VexaPKIVaultKeyDerive(current),
                           vexa::vault::LegacyKeyDerive(legacy)};
        std::printf("serial %d %s\n", rcs[0], ToHex(serial, sizeof serial).c_str());
        std::printf("nonce %d %s\n", rcs[1], ToHex(nonce, sizeof nonce).c_str());
        std::printf("network %d %s\n", rcs[2], ToHex(mac, sizeof mac).c_str());
        std::printf("processor %d %s\n", rcs[3], ToHex(cpu, sizeof cpu).c_str());
        std::printf("current %d %s\n", rcs[4], ToHex(current, sizeof current).c_str());
        std::printf("legacy %d %s\n", rcs[5], ToHex(legacy, sizeof legacy).c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, std::string("serial 1 ") + kSerialPartHex + "\nnonce 1 " + kNonceHex + "\nnetwork 1 " +
                         kMacPartHex + "\nprocessor 1 " + kCpuPartHex + "\ncurrent 1 " + kCurrentKeyHex +
                         "\nlegacy 1 " + kLegacyKeyHex + "\n");
    EXPECT_THAT(r.log, IsEmpty());
}

TEST_F(VaultSandbox, KnownLegacyVaultOpensToTheKnownContent)
{
    dev().file(kVault, FromHex(kSealedLegacyHex), 0400);
    sandbox::Result r = Call([] {
        uint8_t buf[496] = {};
        int rc = VexaPKIVaultLoadLegacy(buf, sizeof buf);
        std::printf("%s", ToHex(buf, sizeof buf).c_str());
        return rc;
    });
    // The known legacy file opens with return 1, and the buffer printed as hex must be the known
    // content.
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
    EXPECT_EQ(r.out, ToHex(KnownContent()));
    EXPECT_THAT(r.log, IsEmpty());
}

// With a nonce derived from the serial number, sealing is deterministic: the re-keyed file is known
// to the byte.
TEST_F(VaultSandbox, ReKeyOfTheKnownLegacyVaultWritesTheKnownCurrentVault)
{
    dev().file(kVault, FromHex(kSealedLegacyHex), 0600);
    sandbox::Result r = Call([] {
        uint8_t buf[496];
        int steps = VexaPKIVaultOpen();
        steps = steps * 10 + VexaPKIVaultCheck();
        steps = steps * 10 + VexaPKIVaultLoadLegacy(buf, sizeof buf);
        steps = steps * 10 + VexaPKIVaultFlush(buf, sizeof buf);
        steps = steps * 10 + VexaPKIVaultClose();
        std::printf("%d", steps);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Same order of calls as the re-key above without the content check, hence five digits.
    EXPECT_EQ(r.out, "10111"); // open, check refused, load, flush, close
    EXPECT_THAT(r.log, IsEmpty());
    // Byte-exact since key and nonce both follow from the fixture's identity.
    EXPECT_EQ(ToHex(dev().read(kVault)), kSealedCurrentHex);

    r = Call(VexaPKIVaultCheck);
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
}

TEST_F(VaultSandbox, FlushCreatesAMissingVault)
{
    // No vault file exists at start; flush returns 1, writes one file of mode 0400, and that file
    // opens with the current key.
    const Bytes content = RandomContent();
    sandbox::Result r = Call([content] {
        return VexaPKIVaultFlush(reinterpret_cast<const uint8_t *>(content.data()), content.size());
    });
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
    EXPECT_THAT(r.log, IsEmpty());
    EXPECT_THAT(VaultDirNames(), ElementsAre("Sone.9"));
    EXPECT_EQ(dev().mode(kVault) & 07777, 0400u);
    EXPECT_EQ(Unseal(dev().read(kVault), keys_.current, keys_.nonce), content);
}

// One malformed vault: setup prepares it from the shared legacy-sealed file and loadLog is what
// the legacy load must log.
struct RefusedCase {
    const char *name;
    std::function<void(sandbox::Device &, const Bytes &legacySealed)> setup;
    std::vector<std::pair<int, std::string>> loadLog;
};

TEST_F(VaultSandbox, RefusedVaultFiles)
{
    // One sealed file for all cases; the cut, padded and tampered ones are derived from it.
    const Bytes legacySealed = Seal(RandomContent(), keys_.legacy, keys_.nonce);
    const RefusedCase cases[] = {
        {"missing",
         [](sandbox::Device &, const Bytes &) {},
         {{LOG_CRIT, "unable to load the Vault (open), No such file or directory"}}},
        {"empty",
         [](sandbox::Device &d, const Bytes &) { d.file(kVault, ""); },
         {{LOG_CRIT, "invalid Vault: st_size"}}},
        {"511 bytes",
         [](sandbox::Device &d, const Bytes &s) { d.file(kVault, s.substr(0, 511)); },
         {{LOG_CRIT, "invalid Vault: st_size"}}},
        {"513 bytes",
         [](sandbox::Device &d, const Bytes &s) { d.file(kVault, s + "\n"); },
         {{LOG_CRIT, "invalid Vault: st_size"}}},
        {"directory",
         [](sandbox::Device &d, const Bytes &) { d.dir(kVault); },
         {{LOG_CRIT, "invalid Vault: !S_ISREG"}}},
        {"fifo",
         [](sandbox::Device &d, const Bytes &) { ASSERT_EQ(mkfifo(d.host_path(kVault).c_str(), 0600), 0); },
         {{LOG_CRIT, "invalid Vault: !S_ISREG"}}},
        {"tampered",
         [](sandbox::Device &d, const Bytes &s) {
             Bytes t = s;
             // Byte 100 lies in the ciphertext after the 16-byte tag; flipping one bit must fail
             // authentication, not just give other content.
             t[100] = static_cast<char>(t[100] ^ 0x20);
             d.file(kVault, t);
         },
         {{LOG_ERR, "fail to decrypt vault"}}},
        {"another device's vault",
         [](sandbox::Device &d, const Bytes &) {
             // Sealed under another device's legacy key and nonce, so this device's keys cannot
             // open it.
             d.file(kVault, Seal(RandomContent(), FromHex(kOtherLegacyKeyHex), FromHex(kOtherNonceHex)));
         },
         {{LOG_ERR, "fail to decrypt vault"}}},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no vault file; the missing case relies on this.
        if (dev().exists(kVault))
            dev().remove(kVault);
        c.setup(dev(), legacySealed);
        // For every bad file check returns 0 without logging, the load logs the case's one line,
        // and close still returns 1.
        sandbox::Result r = Call(VexaPKIVaultCheck);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_THAT(r.log, IsEmpty());
        r = Call(Load);
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(Logged(r), c.loadLog);
        r = Call(VexaPKIVaultClose);
        EXPECT_TRUE(r.exited_with(1)) << r.describe();
    }
    // Closing without a vault file is quiet.
    dev().remove(kVault);
    // Still returns 1, as with a bad file.
    sandbox::Result r = Call(VexaPKIVaultClose);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_THAT(r.log, IsEmpty());
}

// One broken identity file: path names which one, and content replaces it.
struct DeviceFault {
    const char *name;
    const char *path;
    const char *content; // nullptr: the file is missing
};

TEST_F(VaultSandbox, DeviceIdentityThatCannotBeReadDerivesNoKey)
{
    const Bytes legacySealed = Seal(RandomContent(), keys_.legacy, keys_.nonce);
    const DeviceFault faults[] = {
        {"no serial number", kSerialFile, nullptr},
        {"no address count", kCountFile, nullptr},
        {"address count 0", kCountFile, "0\n"},
        {"more addresses counted than listed", kCountFile, "3\n"},
        {"no address list", kMacFile, nullptr},
        {"address with a trailing blank", kMacFile, "001132aabbcc \n001132aabbcd\n"},
    };
    for (const DeviceFault &f : faults) {
        SCOPED_TRACE(f.name);
        // The whole identity and the legacy vault are restored before each fault, so only one file
        // is broken at a time.
        dev().file(kSerialFile, std::string(kSerial) + "\n").file(kCountFile, "2\n").file(kMacFile, kMacs);
        dev().file(kVault, legacySealed, 0400);
        if (f.content == nullptr)
            dev().remove(f.path);
        else
            dev().file(f.path, f.content);

        // Without a key every entry point returns 0 and logs which key failed, and the vault file
        // stays byte for byte as it was.
        sandbox::Result r = Call(VexaPKIVaultCheck);
        EXPECT_TRUE(r.exited_with(0));
        EXPECT_THAT(Logged(r), ElementsAre(Pair(LOG_ERR, "fail to get key")));
        r = Call(Load);
        EXPECT_TRUE(r.exited_with(0));
        EXPECT_THAT(Logged(r), ElementsAre(Pair(LOG_ERR, "fail to get legacy key")));
        r = Call([] {
            uint8_t buf[496] = {};
            return VexaPKIVaultFlush(buf, sizeof buf);
        });
        EXPECT_TRUE(r.exited_with(0));
        EXPECT_THAT(Logged(r), ElementsAre(Pair(LOG_ERR, "fail to get key")));
        EXPECT_EQ(dev().read(kVault), legacySealed);
    }
}

TEST_F(VaultSandbox, WrongContentSizesTouchNothing)
{
    const Bytes legacySealed = Seal(RandomContent(), keys_.legacy, keys_.nonce);
    dev().file(kVault, legacySealed, 0400);
    // Only 496 is a valid content size; buf holds 512 so no size here reads past it. Both calls
    // return 0, log nothing and leave the file unchanged.
    for (size_t cb : {size_t{0}, size_t{495}, size_t{497}, size_t{512}}) {
        SCOPED_TRACE(cb);
        sandbox::Result r = Call([cb] {
            uint8_t buf[512] = {};
            return VexaPKIVaultLoadLegacy(buf, cb) * 10 + VexaPKIVaultFlush(buf, cb);
        });
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_THAT(r.log, IsEmpty());
        EXPECT_EQ(dev().read(kVault), legacySealed);
    }
}

TEST_F(VaultSandbox, FailedFlushKeepsTheOldVault)
{
    const Bytes content = RandomContent();
    const Bytes legacySealed = Seal(content, keys_.legacy, keys_.nonce);
    auto flush = [content] {
        return VexaPKIVaultFlush(reinterpret_cast<const uint8_t *>(content.data()), content.size());
    };

    // No vault directory: the temporary file cannot be made.
    dev().remove("/.system_info");
    // The logged step names the failing call: open of the temporary file here, rename and write
    // below.
    sandbox::Result r = Call(flush);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_THAT(Logged(r),
                ElementsAre(Pair(LOG_CRIT, "unable to flush the Vault (open), No such file or directory")));

    // A directory in the vault's place: the new file cannot take its name.
    dev().dir(kVault).file(std::string(kVault) + "/keep", "x");
    r = Call(flush);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_THAT(Logged(r), ElementsAre(Pair(LOG_CRIT, "unable to flush the Vault (rename), Is a directory")));
    // The failed rename leaves no temporary file behind in the directory.
    EXPECT_THAT(VaultDirNames(), ElementsAre("Sone.9"));
    // Removed in order: the file, the emptied directory, then the vault directory, so a volume can
    // be mounted in its place.
    dev().remove(std::string(kVault) + "/keep").remove(kVault).remove("/.system_info");

    // A full filesystem (one page, taken by the old vault): the old vault stays whole and still
    // opens with the legacy key.
    dev().volume("/.system_info", 4096).file(kVault, legacySealed, 0400);
    r = Call(flush);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_THAT(Logged(r),
                ElementsAre(Pair(LOG_CRIT, "unable to flush the Vault (write), No space left on device")));
    EXPECT_THAT(VaultDirNames(), ElementsAre("Sone.9"));
    EXPECT_EQ(dev().read(kVault), legacySealed);
    // Load returns 1: the old file was not cut short by the failed write.
    r = Call(Load);
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
}

TEST_F(VaultSandbox, CloseGivesTheVaultToRootReadOnly)
{
    dev().file(kVault, Seal(RandomContent(), keys_.current, keys_.nonce), 0644);
    // The file starts owned by user and group 1000 with mode 0644; close returns 1 and must leave
    // it 0400 and owned by root.
    ASSERT_EQ(chown(dev().host_path(kVault).c_str(), 1000, 1000), 0);
    sandbox::Result r = Call(VexaPKIVaultClose);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_THAT(r.log, IsEmpty());
    // The mode and owner are read from the host side after the device call returns.
    struct stat st {};
    ASSERT_EQ(stat(dev().host_path(kVault).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
}

} // namespace
