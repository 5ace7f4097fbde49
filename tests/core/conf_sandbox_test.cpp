// The cached model switches read fixed device paths: each case runs in a fresh
// process inside the device-root sandbox, so every process starts with empty
// caches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core.h"
#include "sandbox.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Field;
using ::testing::HasSubstr;

// The model file: VLIBCConfKeyIsYes, the three cached switches, the uart2 switch and the dual-head
// switch read their keys here.
constexpr const char *kDefaults = "/etc.defaults/vexainfo.conf";
// The switch file the disaster-recovery switch reads its key from.
constexpr const char *kSwitches = "/etc/vexainfo.conf";

// Runs `answers` in the device; it prints the answers it got, which the test
// compares.
sandbox::Result Ask(sandbox::Device &dev,
                    const std::function<std::string()> &answers) {
  // `answers` runs in the sandboxed child, so every library call it makes starts with empty
  // caches; capturing it by reference is enough because run does not outlive this call.
  return dev.run([&] {
    std::string text = answers();
    // The text written here comes back as r.out, which the tests compare whole; it is flushed at
    // once so it is on standard output however the child ends.
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  });
}

// Each value is followed by one space, so {1, 0} gives "1 0 " and an empty list gives ""; that is
// why every expected string ends with a space.
std::string Answers(std::initializer_list<int32_t> values) {
  std::string text;
  for (int32_t v : values) {
    text += std::to_string(v) + " ";
  }
  return text;
}

// Replaces a device file from inside a run (the process's caches must not see
// it).
void Rewrite(const char *path, const char *content) {
  // "w" empties the file before writing; when the file cannot be opened nothing is written and
  // nothing is reported.
  FILE *fp = std::fopen(path, "w");
  if (fp != nullptr) {
    std::fputs(content, fp);
    std::fclose(fp);
  }
}

TEST(ConfKeyIsYes, ReadsTheModelFileWithoutRegardToCase) {
  SANDBOX_REQUIRE();
  sandbox::Device dev;
  // Traced answers: "yes " with trailing blanks and a quoted "YES" count, "yes, please", "no", an
  // empty value and "y" do not, and so neither does an absent key or a null key.
  dev.file(kDefaults, "a=yes \nb=\"YES\"\nc=yes, please\nd=no\ne=\nf=y\n");
  sandbox::Result r = Ask(dev, [] {
    return Answers({VLIBCConfKeyIsYes("a"), VLIBCConfKeyIsYes("b"),
                    VLIBCConfKeyIsYes("c"), VLIBCConfKeyIsYes("d"),
                    VLIBCConfKeyIsYes("e"), VLIBCConfKeyIsYes("f"),
                    VLIBCConfKeyIsYes("absent"), VLIBCConfKeyIsYes(nullptr)});
  });
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "1 1 0 0 0 0 0 0 ");

  // In a fresh process with the model file gone, a key that was yes answers 0.
  dev.remove(kDefaults);
  r = Ask(dev, [] { return Answers({VLIBCConfKeyIsYes("a")}); });
  EXPECT_EQ(r.out, "0 ");
}

TEST(ConfCachedSwitches, AnswerStaysForTheLifeOfTheProcess) {
  SANDBOX_REQUIRE();
  sandbox::Device dev;
  dev.file(kDefaults,
           "portnode=\"yes\"\nsupportraid=\"Yes\"\nsupportuart2=\"yes\"\n");
  sandbox::Result r = Ask(dev, [] {
    int32_t portnode = VLIBCConfIsPortnode(), raid = VLIBCConfSupportRaid(),
            uart2 = VLIBCConfSupportUart2();
    // Rewritten only after the three switches were first asked, in the same process.
    Rewrite(kDefaults, "portnode=no\nsupportraid=no\nsupportuart2=no\n");
    // The uncached VLIBCConfKeyIsYes already sees "no" (0), while the three switches keep their
    // first answers (1 1 1).
    return Answers({portnode, raid, uart2, VLIBCConfKeyIsYes("portnode"),
                    VLIBCConfIsPortnode(), VLIBCConfSupportRaid(),
                    VLIBCConfSupportUart2()});
  });
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "1 1 1 0 1 1 1 ");

  // A process that starts after the change sees it.
  r = Ask(dev, [] {
    // A new run is a new process, so its caches read the rewritten file.
    return Answers({VLIBCConfIsPortnode(), VLIBCConfSupportRaid(),
                    VLIBCConfSupportUart2()});
  });
  EXPECT_EQ(r.out, "0 0 0 ");
}

TEST(ConfSupportUart2, TakesOnlyLowerCaseYes) {
  SANDBOX_REQUIRE();
  // Only an exact lower-case "yes" counts; quotes and a trailing blank are accepted, "YES" and
  // "yess" are not, and a missing key or file gives 0.
  struct {
    const char *content; // null: no model file
    const char *answer;
  } cases[] = {
      {"supportuart2=yes\n", "1 "},
      {"supportuart2=YES\n", "0 "},
      {"supportuart2=\"yes\" \n", "1 "},
      {"supportuart2=yess\n", "0 "},
      {"other=yes\n", "0 "},
      {nullptr, "0 "},
  };
  for (const auto &c : cases) {
    // A fresh Device for each case, so no file is left over from the case before.
    sandbox::Device dev;
    if (c.content != nullptr) {
      dev.file(kDefaults, c.content);
    }
    sandbox::Result r =
        Ask(dev, [] { return Answers({VLIBCConfSupportUart2()}); });
    EXPECT_EQ(r.out, c.answer)
        << (c.content ? c.content : "(no file)") << r.describe();
  }
}

// One switch case: the files before the run, the expected answer, and which markers exist
// afterwards.
struct MarkerCase {
  const char *name;
  const char *file; // content of the switch's key=value file, null: none
  bool yesMarker;   // marker present before the run
  bool noMarker;
  int32_t answer;
  bool yesMarkerAfter;
  bool noMarkerAfter;
};

// A marker outranks the file, and with both markers present "yes" wins; after each run the marker
// naming the answer exists, so the switch leaves its answer behind.
const MarkerCase kDualHeadCases[] = {
    {"file_yes_any_case", "support_dual_head=\"YES\"\n", false, false, 1, true,
     false},
    {"file_no", "support_dual_head=\"no\"\n", false, false, 0, false, true},
    {"key_absent", "unique=x\n", false, false, 0, false, true},
    {"no_file", nullptr, false, false, 0, false, true},
    {"not_marker_wins_over_file", "support_dual_head=yes\n", false, true, 0,
     false, true},
    {"yes_marker_wins_over_file", "support_dual_head=no\n", true, false, 1,
     true, false},
    {"both_markers", "support_dual_head=no\n", true, true, 1, true, true},
};

const MarkerCase kSystemDrCases[] = {
    {"file_yes", "runsystemdr=\"yes\"\n", false, false, 1, true, false},
    {"file_no", "runsystemdr=\"no\"\n", false, false, 0, false, true},
    {"key_absent", "other=yes\n", false, false, 0, false, true},
    {"no_file", nullptr, false, false, 0, false, true},
    {"not_marker_wins_over_file", "runsystemdr=yes\n", false, true, 0, false,
     true},
    {"both_markers", "runsystemdr=no\n", true, true, 1, true, true},
};

// Markers are empty files made before the run; their presence alone is what counts.
void RunMarkerCases(const MarkerCase *begin, const MarkerCase *end,
                    const char *file, const char *yesMarker,
                    const char *noMarker, int32_t (*ask)()) {
  for (const MarkerCase *c = begin; c != end; ++c) {
    sandbox::Device dev;
    if (c->file != nullptr) {
      dev.file(file, c->file);
    }
    if (c->yesMarker) {
      dev.file(yesMarker, "");
    }
    if (c->noMarker) {
      dev.file(noMarker, "");
    }
    // `ask` is captured by value, and `c` is not used inside the child.
    sandbox::Result r = Ask(dev, [ask] { return Answers({ask()}); });
    EXPECT_EQ(r.out, Answers({c->answer})) << c->name << " " << r.describe();
    EXPECT_EQ(dev.exists(yesMarker), c->yesMarkerAfter) << c->name;
    EXPECT_EQ(dev.exists(noMarker), c->noMarkerAfter) << c->name;
  }
}

TEST(ConfSupportDualHead, MarkersThenModelFile) {
  SANDBOX_REQUIRE();
  RunMarkerCases(std::begin(kDualHeadCases), std::end(kDualHeadCases),
                 kDefaults, "/tmp/.dualhead", "/tmp/.not.dualhead",
                 &VLIBCConfSupportDualHead);
}

TEST(ConfSystemDrRunning, MarkersThenSwitchFile) {
  SANDBOX_REQUIRE();
  RunMarkerCases(std::begin(kSystemDrCases), std::end(kSystemDrCases),
                 kSwitches, "/tmp/.systemdr.running",
                 "/tmp/.systemdr.not.running", &VLIBCConfSystemDrRunning);
}

// What may stand under a marker's name in /tmp without being root's marker.
enum class Planted {
  kOtherUsersFile,
  kLinkToRootsFile,
  kDirectory,
  kSecondNameOfRootsFile, // a hard link to one of root's files in /tmp
  kGroupWritableRootsFile,
};

struct UntrustedCase {
  const char *name;
  Planted planted;
  bool underYesMarker; // planted under the "yes" marker's name, else the "no" one's
  bool fileSaysYes;    // the switch's key in its file; it gives the answer
};

// The file's key alone decides every answer here, so a planted object under either marker's name
// never changes it.
const UntrustedCase kUntrustedCases[] = {
    {"other_users_yes_marker", Planted::kOtherUsersFile, true, false},
    {"other_users_no_marker", Planted::kOtherUsersFile, false, true},
    {"link_to_roots_file_as_yes_marker", Planted::kLinkToRootsFile, true,
     false},
    {"directory_as_yes_marker", Planted::kDirectory, true, false},
    // The switch's own marker cannot be made over what stands there: nothing is
    // replaced, and the failure is logged.
    {"other_users_file_where_the_marker_goes", Planted::kOtherUsersFile, true,
     true},
    {"link_where_the_marker_goes", Planted::kLinkToRootsFile, false, false},
    {"second_name_of_roots_file_as_yes_marker", Planted::kSecondNameOfRootsFile,
     true, false},
    {"second_name_of_roots_file_as_no_marker", Planted::kSecondNameOfRootsFile,
     false, true},
    {"second_name_where_the_marker_goes",
     Planted::kSecondNameOfRootsFile, false, false},
    {"group_writable_yes_marker", Planted::kGroupWritableRootsFile, true,
     false},
};

// An ASSERT failure here returns from Plant only; the test is still marked failed, but the run
// goes on with whatever was planted.
void Plant(sandbox::Device &dev, Planted planted, const char *path) {
  switch (planted) {
  case Planted::kOtherUsersFile:
    dev.file(path, "");
    ASSERT_EQ(lchown(dev.host_path(path).c_str(), 1000, 1000), 0) << path;
    break;
  case Planted::kLinkToRootsFile:
    // The link's target is root's empty file; the checks later require it to stay empty, so the
    // switch did not write through the link.
    dev.file("/etc/roots-own", "").symlink(path, "/etc/roots-own");
    break;
  case Planted::kDirectory:
    dev.dir(path);
    break;
  case Planted::kSecondNameOfRootsFile:
    dev.file("/tmp/roots-file", "");
    // A hard link leaves root's file with two names, 2 in st_nlink.
    ASSERT_EQ(link(dev.host_path("/tmp/roots-file").c_str(),
                   dev.host_path(path).c_str()),
              0)
        << path;
    break;
  case Planted::kGroupWritableRootsFile:
    dev.file(path, "");
    ASSERT_EQ(chmod(dev.host_path(path).c_str(), 0664), 0) << path;
    break;
  }
}

// The number of names of a device file; 0 when absent.
nlink_t Names(sandbox::Device &dev, const char *path) {
  struct stat st {};
  if (lstat(dev.host_path(path).c_str(), &st) != 0) {
    return 0;
  }
  return st.st_nlink;
}

// The owner of a device path, without following a final link; -1 when absent.
int64_t Owner(sandbox::Device &dev, const char *path) {
  struct stat st {};
  if (lstat(dev.host_path(path).c_str(), &st) != 0) {
    return -1;
  }
  return st.st_uid;
}

void RunUntrustedMarkerCases(const char *file, const char *key,
                             const char *yesMarker, const char *noMarker,
                             const char *source, int32_t (*ask)()) {
  // Each case gets a fresh Device, with the file saying yes or no and one object planted under a
  // marker's name.
  for (const UntrustedCase &c : kUntrustedCases) {
    SCOPED_TRACE(c.name);
    sandbox::Device dev;
    dev.file(file, std::string(key) + "=" + (c.fileSaysYes ? "yes" : "no") +
                       "\n");
    const char *planted = c.underYesMarker ? yesMarker : noMarker;
    Plant(dev, c.planted, planted);
    sandbox::Result r = Ask(dev, [ask] { return Answers({ask()}); });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, Answers({c.fileSaysYes ? 1 : 0}));

    // own is the marker the switch should make for its answer. own == planted compares pointers,
    // which holds only because both are taken from the same yesMarker/noMarker arguments.
    const char *own = c.fileSaysYes ? yesMarker : noMarker;
    bool logged = false;
    // Only an error-severity line from `source` that names the failed touch of `own` counts as
    // logged.
    for (const sandbox::LogLine &line : r.log) {
      logged = logged || (line.severity == LOG_ERR &&
                          line.message.find(source) != std::string::npos &&
                          line.message.find(std::string(" Failed to touch '") +
                                            own + "'") != std::string::npos);
    }
    // When the object sits where the switch's own marker goes, the touch must fail, be logged, and
    // leave the object as it was.
    if (own == planted) {
      EXPECT_TRUE(logged);
      if (c.planted == Planted::kOtherUsersFile) {
        EXPECT_EQ(Owner(dev, own), 1000) << "the other user's file is left";
      } else if (c.planted == Planted::kSecondNameOfRootsFile) {
        EXPECT_EQ(Names(dev, own), 2u) << "the second name is left";
      } else {
        EXPECT_TRUE(S_ISLNK(dev.mode(own))) << "the link is left";
        EXPECT_EQ(dev.read("/etc/roots-own"), "");
      }
    } else {
      EXPECT_FALSE(logged);
      // Otherwise no failure is logged and root makes its own regular-file marker.
      EXPECT_TRUE(S_ISREG(dev.mode(own)));
      EXPECT_EQ(Owner(dev, own), 0) << "root's own marker is made";
    }
  }
}

TEST(ConfSupportDualHead, MarkerCountsOnlyWhenRootMadeIt) {
  SANDBOX_REQUIRE();
  RunUntrustedMarkerCases(kDefaults, "support_dual_head", "/tmp/.dualhead",
                          "/tmp/.not.dualhead", "conf_support_dual_head.cpp:",
                          &VLIBCConfSupportDualHead);
}

TEST(ConfSystemDrRunning, MarkerCountsOnlyWhenRootMadeIt) {
  SANDBOX_REQUIRE();
  RunUntrustedMarkerCases(kSwitches, "runsystemdr", "/tmp/.systemdr.running",
                          "/tmp/.systemdr.not.running",
                          "conf_systemdr_running.cpp:",
                          &VLIBCConfSystemDrRunning);
}

// Trace: both switches first answer 0 from their files. The "not" markers are then replaced by
// "yes" markers inside the same process. Disaster recovery is looked up again and answers 1, while
// dual head keeps its cached 0.
TEST(ConfSupportDualHead, CachedWhileDisasterRecoveryIsLookedUpEveryCall) {
  SANDBOX_REQUIRE();
  sandbox::Device dev;
  dev.file(kDefaults, "support_dual_head=no\n")
      .file(kSwitches, "runsystemdr=no\n");
  sandbox::Result r = Ask(dev, [] {
    int32_t dual = VLIBCConfSupportDualHead();
    int32_t dr = VLIBCConfSystemDrRunning();
    // Removed first, since a present "not" marker would still decide the disaster-recovery answer.
    unlink("/tmp/.not.dualhead");
    unlink("/tmp/.systemdr.not.running");
    VLIBCFileTouch("/tmp/.dualhead");
    VLIBCFileTouch("/tmp/.systemdr.running");
    return Answers(
        {dual, dr, VLIBCConfSupportDualHead(), VLIBCConfSystemDrRunning()});
  });
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "0 0 0 1 ");
}

TEST(ConfMarkers, PlantedLinkIsNotFollowedAndTheFailureIsLogged) {
  SANDBOX_REQUIRE();
  sandbox::Device dev;
  // The links stand at the markers each switch makes for its answer: the yes marker for dual head,
  // the "not" marker for disaster recovery.
  dev.file(kDefaults, "support_dual_head=yes\n")
      .file(kSwitches, "runsystemdr=no\n")
      .symlink("/tmp/.dualhead", "/tmp/planted-a")
      .symlink("/tmp/.systemdr.not.running", "/tmp/planted-b");
  sandbox::Result r = Ask(dev, [] {
    return Answers({VLIBCConfSupportDualHead(), VLIBCConfSystemDrRunning()});
  });
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  // The answers still come from the files, and neither link target is created, so the link was not
  // followed.
  EXPECT_EQ(r.out, "1 0 ");
  EXPECT_FALSE(dev.exists("/tmp/planted-a"));
  EXPECT_FALSE(dev.exists("/tmp/planted-b"));
  EXPECT_THAT(
      r.log, Contains(AllOf(
                 Field(&sandbox::LogLine::severity, LOG_ERR),
                 Field(&sandbox::LogLine::message,
                       AllOf(HasSubstr("conf_support_dual_head.cpp:"),
                             EndsWith(" Failed to touch '/tmp/.dualhead'"))))));
  EXPECT_THAT(
      r.log,
      Contains(AllOf(
          Field(&sandbox::LogLine::severity, LOG_ERR),
          Field(&sandbox::LogLine::message,
                AllOf(HasSubstr("conf_systemdr_running.cpp:"),
                      EndsWith(
                          " Failed to touch '/tmp/.systemdr.not.running'"))))));
}

} // namespace
