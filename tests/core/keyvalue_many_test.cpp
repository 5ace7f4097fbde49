// Section listing, pair and key reading into hashes, and the many-key rewrite.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"

namespace fs = std::filesystem;

namespace {

using Pairs = std::map<std::string, std::string>;

// Each test gets its own directory from mkdtemp, with path_ naming "conf" inside it. TearDown
// removes the whole tree, so anything a test makes there (fresh, d, fifo, loop) is gone before the
// next test runs.
class KeyValueMany : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so the template must be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/kvmany.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/conf";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The temporary stream truncates the file, and it is closed at the end of the statement, so
    // the content is on disk before the call under test opens it.
    void Write(const std::string &content) { std::ofstream(path_, std::ios::binary) << content; }
    std::string Read() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The names are sorted so the comparison does not depend on directory order. The tests use
    // this to check that a rewrite leaves no extra file beside "conf".
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string path_;
};

// Owns a hash through the caller-pointer convention of the hash functions.
struct Hash {
    // Each pair goes in through &h, the caller-pointer form the hash functions take, so h is
    // whatever the last call left there.
    explicit Hash(const Pairs &pairs = {})
    {
        for (const auto &[k, v] : pairs) {
            EXPECT_GE(VLIBCSzHashSetValue(&h, k.c_str(), v.c_str()), 0);
        }
    }
    ~Hash() { VLIBCSzHashFree(h); }
    // Copies the hash into a std::map by listing its keys into a scratch list, so tests compare
    // contents without depending on hash order.
    Pairs Get() const
    {
        Pairs pairs;
        VLIBSzList *keys = VLIBCSzListAlloc(512);
        EXPECT_GE(VLIBCSzHashEnumKey(h, &keys), 0);
        for (int32_t i = 0; i < keys->nItem; ++i) {
            const char *k = VLIBCSzListGet(keys, i);
            pairs[k] = VLIBCSzHashGetValue(h, k);
        }
        VLIBCSzListFree(keys);
        return pairs;
    }
    VLIBSzHash *h = VLIBCSzHashAlloc(512);
};

struct List {
    ~List() { VLIBCSzListFree(l); }
    std::vector<std::string> Items() const
    {
        std::vector<std::string> items;
        for (int32_t i = 0; i < l->nItem; ++i) {
            items.emplace_back(VLIBCSzListGet(l, i));
        }
        return items;
    }
    VLIBSzList *l = VLIBCSzListAlloc(512);
};

// Checks the recorded code, the source file name and a positive line. Callers clear the record
// with VLIBCErrSet(0, nullptr, 0) first, so a stale error cannot pass the check.
void ExpectError(uint32_t code, const char *file)
{
    EXPECT_EQ(VLIBCErrGet(), code);
    EXPECT_STREQ(VLIBCErrGetFile(), file);
    EXPECT_GT(VLIBCErrGetLine(), 0);
}

TEST_F(KeyValueMany, EnumSectionListsHeaderNames)
{
    // Tracing the expected list: "[ b c ] \t" keeps the inner spaces and ignores what follows ']',
    // "[]" gives an empty name, "#[x]" and " [y]" do not start with '[', "[z" is never closed, and
    // "[w]" counts without a final newline.
    Write("k=v\n[a]\nx=1\n[ b c ] \t\n[]\n#[x]\n [y]\n[z\n[w]");
    List list;
    ASSERT_GE(VLIBCSzListAppend(&list.l, "before"), 0);
    // The result counts only the headers found, 5 here, and they are appended after the caller's
    // "before".
    EXPECT_EQ(VLIBCFileEnumSection(path_.c_str(), &list.l), 5);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"before", "a", " b c ", "", "w"}));
}

TEST_F(KeyValueMany, EnumSectionGrowsTheListAndLimitsHeaderLength)
{
    std::string content;
    for (int i = 0; i < 300; ++i) {
        content += "[section" + std::to_string(i) + "]\n";
    }
    Write(content);
    List list;
    EXPECT_EQ(VLIBCFileEnumSection(path_.c_str(), &list.l), 300);
    EXPECT_EQ(list.Items().back(), "section299");

    // 1023 bytes with the newline fit the header buffer; 1024 end the listing.
    Write("[" + std::string(1020, 'n') + "]\n");
    List fits;
    EXPECT_EQ(VLIBCFileEnumSection(path_.c_str(), &fits.l), 1);
    // The 1021-byte name makes a 1024-byte line. The listing fails at that line, but "a" is
    // already appended and stays, and "[b]" is never reached.
    Write("[a]\n[" + std::string(1021, 'n') + "]\n[b]\n");
    List tooLong;
    EXPECT_EQ(VLIBCFileEnumSection(path_.c_str(), &tooLong.l), -1);
    EXPECT_EQ(tooLong.Items(), std::vector<std::string>{"a"});
}

TEST_F(KeyValueMany, EnumSectionFailures)
{
    List list;
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileEnumSection((dir_ + "/missing").c_str(), &list.l), -1);
    ExpectError(VLIB_ERR_OPEN, "file_enum_section.cpp");
    EXPECT_EQ(VLIBCFileEnumSection(nullptr, &list.l), -1);
    ExpectError(VLIB_ERR_BAD_PARAMETER, "file_enum_section.cpp");
    // A null list fails as well; its error record is not checked here.
    EXPECT_EQ(VLIBCFileEnumSection(path_.c_str(), nullptr), -1);
}

// Lines that give pairs: "a=1", "  d = \"4\" " (key and value trimmed, quotes dropped), "e=x=y"
// (split at the first '='), and "a=5", which overrides a. The lines "#b", ";c", "noeq" and "=v"
// give none. GetPair also skips "==f=6", while GetKeys reads it as f=6.
constexpr const char *kPairs = "a=1\n#b=2\n;c=3\n  d = \"4\" \nnoeq\n=v\ne=x=y\na=5\n==f=6\n";

TEST_F(KeyValueMany, GetPairReadsEveryPairLaterLinesWin)
{
    Write(kPairs);
    Hash hash(Pairs{{"old", "kept"}});
    // The pair already in the hash survives the read, since the file has no "old" key.
    EXPECT_EQ(VLIBCFileGetPair(path_.c_str(), &hash.h), 4);
    EXPECT_EQ(hash.Get(), (Pairs{{"a", "5"}, {"d", "4"}, {"e", "x=y"}, {"old", "kept"}}));
}

TEST_F(KeyValueMany, GetPairGrowsTheHash)
{
    std::string content;
    Pairs expected;
    for (int i = 0; i < 200; ++i) {
        content += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
        expected["key" + std::to_string(i)] = "value" + std::to_string(i);
    }
    Write(content);
    Hash hash;
    EXPECT_EQ(VLIBCFileGetPair(path_.c_str(), &hash.h), 200);
    EXPECT_EQ(hash.Get(), expected);
}

TEST_F(KeyValueMany, GetPairFailures)
{
    Hash hash;
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileGetPair((dir_ + "/missing").c_str(), &hash.h), -1);
    ExpectError(VLIB_ERR_OPEN, "file_get_pair.cpp");
    EXPECT_EQ(VLIBCFileGetPair(path_.c_str(), nullptr), -1);
    ExpectError(VLIB_ERR_BAD_PARAMETER, "file_get_pair.cpp");
}

TEST_F(KeyValueMany, GetKeysAllPairsOrListedKeysFirstOccurrence)
{
    Write(kPairs);
    {
        Hash hash;
        EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), nullptr, &hash.h, "="), 4);
        EXPECT_EQ(hash.Get(), (Pairs{{"a", "5"}, {"d", "4"}, {"e", "x=y"}, {"f", "6"}}));
    }
    {
        List empty;
        Hash hash;
        // An empty key list behaves like no list: every pair is read.
        EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), empty.l, &hash.h, "="), 4);
    }
    {
        List keys;
        for (const char *k : {"a", "e", "zz"}) {
            ASSERT_GE(VLIBCSzListAppend(&keys.l, k), 0);
        }
        Hash hash;
        // With a list, only the listed keys are read and the first occurrence wins, so a is 1
        // here, not 5. The absent "zz" adds nothing to the count.
        EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), keys.l, &hash.h, "="), 2);
        EXPECT_EQ(hash.Get(), (Pairs{{"a", "1"}, {"e", "x=y"}}));
        EXPECT_EQ(keys.Items(), (std::vector<std::string>{"a", "e", "zz"}))
            << "the caller's list is left alone";
    }
    {
        // With ":" as the delimiter, the space after it is trimmed but the inner space in "v w" is
        // kept, and "x:" gives an empty value.
        Write("k: v w\nx:\n");
        Hash hash;
        EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), nullptr, &hash.h, ":"), 2);
        EXPECT_EQ(hash.Get(), (Pairs{{"k", "v w"}, {"x", ""}}));
    }
}

TEST_F(KeyValueMany, GetKeysFailures)
{
    Write("a=1\n");
    Hash hash;
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileGetKeys((dir_ + "/missing").c_str(), nullptr, &hash.h, "="), -1);
    ExpectError(VLIB_ERR_OPEN, "file_get_keys.cpp");
    // The delimiter is required: null is a bad parameter, not a default of "=".
    EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), nullptr, &hash.h, nullptr), -1);
    ExpectError(VLIB_ERR_BAD_PARAMETER, "file_get_keys.cpp");
    // A pair the hash cannot take is a failure, not an absent key.
    VLIBSzHash *none = nullptr;
    EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), nullptr, &none, "="), -1);
}

TEST_F(KeyValueMany, GetKeysWithoutAHashCountsNothingToSet)
{
    // A hash that was never made holds no item: with nothing to set the answer is 0 and the
    // pointer stays NULL.
    struct {
        const char *content;
        std::vector<std::string> keys;
    } cases[] = {
        {"", {}},
        {"#a=1\n;b=2\nnoeq\n", {}},
        {"a=1\nb=2\n", {"zz"}},
    };
    for (const auto &c : cases) {
        Write(c.content);
        List keys;
        for (const std::string &k : c.keys) {
            ASSERT_GE(VLIBCSzListAppend(&keys.l, k.c_str()), 0);
        }
        VLIBSzHash *none = nullptr;
        EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), keys.l, &none, "="), 0) << c.content;
        EXPECT_EQ(none, nullptr) << c.content;
    }
}

// A null content means the test writes no file, so the rewrite must create it. count is the value
// VLIBCFileSetKeys is expected to return.
struct SetKeysCase {
    const char *name;
    const char *content; // null: no file
    Pairs set;
    Pairs remove;
    const char *format;
    const char *expected;
    int32_t count;
};

// Tracing the cases: replace_and_remove rewrites b in place and drops the c line, for a count of
// 2. only_first_replaced leaves the second "a=2". key_in_both_moves_to_the_end drops the a line
// and then appends a=9. nothing_to_do leaves even a missing final newline alone.
const SetKeysCase kSetKeysCases[] = {
    {"missing_file", nullptr, {{"k", "v"}}, {}, nullptr, "k=v\n", 1},
    {"replace_and_remove", "a=1\nb=2\nc=3\n", {{"b", "20"}}, {{"c", ""}}, nullptr, "a=1\nb=20\n", 2},
    {"only_first_replaced", "a=1\na=2\n", {{"a", "9"}}, {}, nullptr, "a=9\na=2\n", 1},
    {"comments_blanks_sections_kept",
     "# a=1\n;a=2\n  #a=3\n\n[s]\n a = 1 \n",
     {{"a", "9"}},
     {},
     nullptr,
     "# a=1\n;a=2\n  #a=3\n\n[s]\na=9\n",
     1},
    {"append_after_line_without_newline", "a=1\nb=2", {{"c", "3"}}, {}, nullptr, "a=1\nb=2\nc=3\n", 1},
    {"only_removals", "a=1\nx=0\nb=2\n", {}, {{"a", ""}, {"b", ""}}, nullptr, "x=0\n", 2},
    {"key_in_both_moves_to_the_end", "a=1\nx=0\n", {{"a", "9"}}, {{"a", ""}}, nullptr, "x=0\na=9\n", 2},
    {"caller_format", "a=1\n", {{"a", "9"}, {"b", "2"}}, {}, "%s=\"%s\"\n", "a=\"9\"\nb=\"2\"\n", 2},
    {"nothing_to_do", "a=1", {}, {}, nullptr, "a=1", 0},
};

class SetKeysCases : public KeyValueMany, public ::testing::WithParamInterface<SetKeysCase> {};

TEST_P(SetKeysCases, RewritesAsAsked)
{
    const SetKeysCase &c = GetParam();
    if (c.content != nullptr) {
        Write(c.content);
    }
    Hash set(c.set);
    Hash remove(c.remove);
    EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), set.h, remove.h, c.format), c.count);
    EXPECT_EQ(Read(), c.expected);
    // Only "conf" remains, so the rewrite leaves no temporary file behind.
    EXPECT_EQ(Names(), std::vector<std::string>{"conf"});
}

INSTANTIATE_TEST_SUITE_P(Lines, SetKeysCases, ::testing::ValuesIn(kSetKeysCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(KeyValueMany, SetKeysTakesHandledKeysOutOfTheHashes)
{
    Write("a=1\nb=2\nc=3\n");
    Hash set({{"b", "20"}, {"n", "new"}});
    Hash remove({{"c", ""}, {"z", ""}});
    // b matches a line and is replaced in place, while n is appended. Afterwards only n remains in
    // set, so only keys matched on an existing line are taken out of the hash.
    EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), set.h, nullptr, nullptr), 2);
    EXPECT_EQ(Read(), "a=1\nb=20\nc=3\nn=new\n");
    EXPECT_EQ(set.Get(), (Pairs{{"n", "new"}}));
    Write("a=1\nb=2\nc=3\n");
    Hash set2(Pairs{{"b", "20"}});
    EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), set2.h, remove.h, nullptr), 2);
    // c matched a line and is taken out of remove, while z matched none and stays.
    EXPECT_EQ(remove.Get(), (Pairs{{"z", ""}}));
}

TEST_F(KeyValueMany, SetKeysKeepsOwnerGroupModeAndCreatesWith0644)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    Write("a=1\n");
    ASSERT_EQ(chown(path_.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0604), 0);
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    Hash set(Pairs{{"a", "2"}});
    EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), set.h, nullptr, nullptr), 1);
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    // A different inode shows that the file is replaced rather than written in place, yet the
    // owner, group and mode 0604 carry over from the old one.
    EXPECT_NE(after.st_ino, before.st_ino);

    // Under umask 077 a mode left to the umask would come out 0600. Expecting 0644 shows the new
    // file's mode is set explicitly. The old umask is restored right after.
    mode_t old = umask(077);
    std::string fresh = dir_ + "/fresh";
    Hash set2(Pairs{{"k", "v"}});
    EXPECT_EQ(VLIBCFileSetKeys(fresh.c_str(), set2.h, nullptr, nullptr), 1);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_gid, getgid());
}

TEST_F(KeyValueMany, SetKeysRefusals)
{
    Write("a=1\n");
    ASSERT_TRUE(fs::create_directory(dir_ + "/d"));
    // The relative link "loop" points to itself, so opening through it fails instead of reaching a
    // file.
    ASSERT_EQ(symlink("loop", (dir_ + "/loop").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    struct {
        std::string path;
        Pairs set;
        uint32_t code;
    } cases[] = {
        {path_, {{"k\nroot", "v"}}, VLIB_ERR_BAD_PARAMETER},
        {path_, {{"k", "v\nroot=1"}}, VLIB_ERR_BAD_PARAMETER},
        {path_, {{"k", "v\r"}}, VLIB_ERR_BAD_PARAMETER},
        {path_, {{"k=x", "v"}}, VLIB_ERR_BAD_PARAMETER},
        {path_, {{"", "root"}, {"k", "v"}}, VLIB_ERR_BAD_PARAMETER},
        {dir_ + "/d", {{"k", "v"}}, VLIB_ERR_OPEN},
        {dir_ + "/loop", {{"k", "v"}}, VLIB_ERR_OPEN},
        {dir_ + "/fifo", {{"k", "v"}}, VLIB_ERR_OPEN},
        {path_ + "/under", {{"k", "v"}}, VLIB_ERR_OPEN},
    };
    for (const auto &c : cases) {
        Hash set(c.set);
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileSetKeys(c.path.c_str(), set.h, nullptr, nullptr), -1) << c.path;
        ExpectError(c.code, "file_set_keys.cpp");
    }
    EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), nullptr, nullptr, nullptr), -1);
    ExpectError(VLIB_ERR_BAD_PARAMETER, "file_set_keys.cpp");
    // After every refusal, the file, the directory, the link and the set of names are exactly as
    // they were before the calls.
    EXPECT_EQ(Read(), "a=1\n");
    EXPECT_TRUE(fs::is_empty(dir_ + "/d"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ + "/loop")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"conf", "d", "fifo", "loop"}));
}

} // namespace
