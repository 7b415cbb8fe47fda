/*
 * Exercises the engine's user list through console commands and the free functions around it. It
 * covers adding and deleting users, the scrambled password form, per-user settings and their save
 * and reload, rights and camera-group checks, login prompts, login and new-user checks, and
 * logout. UsersTest installs a recording sound player with sfx on and counts login-changed
 * notifications, so each test can check the sounds and interface signals a command causes.
 * GroupCapture supplies two cameras with fixed groups for the group-access checks. Table-driven
 * tests run delusers before each row so every row starts from an empty list.
 */
#include "core/users.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/engine.h"
#include "core/object.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/sound.h"
#include "tests/support/fixture.h"

namespace {

// ---- fakes -----------------------------------------------------------------

class RecordingPlayer : public dvrSoundPlayer {
 public:
  // It keeps only the part after the last slash, so expected sounds read as file names such as
  // logon.wav. A path with no slash is kept whole, because rfind gives npos and npos + 1 wraps to
  // 0.
  bool play(const std::string& wavePath) override {
    played.push_back(wavePath.substr(wavePath.rfind('/') + 1));
    return true;
  }
  std::vector<std::string> played;  // file names only
};

// A camera with the "group" setting that access checks read.
class GroupCamera : public dvrObject {
 public:
  // The two settings are declared before they are written. The stored group number is what the
  // group-access checks compare: in the Rights rows a user with group3 set reaches the Vault
  // camera and one without it does not.
  GroupCamera(const char* name, int group) {
    settings().declare("name", "Name", dvrType::TEXT, dvrFlag::STRING);
    settings().declare("group", "Group", dvrType::CHOICE, dvrFlag::INT);
    settings().setInt("group", group);
    setName(name);
  }
};

// Two cameras: "Lobby" in group 0 (everybody) and "Vault" in group 3.
class GroupCapture : public dvrCaptureSide {
 public:
  GroupCamera lobby{"Lobby", 0};
  GroupCamera vault{"Vault", 3};

  dvrObject* findBoard(std::string_view) override { return nullptr; }
  // Only these two names resolve. Any other name, such as Attic in the Rights test, gives nullptr,
  // and hasGroupAccess answers that with false.
  dvrObject* findCamera(std::string_view name) override {
    if (name == "Lobby") return &lobby;
    if (name == "Vault") return &vault;
    return nullptr;
  }
  // The board and lifecycle hooks do nothing and return fixed results, so installing this capture
  // side only adds the two camera lookups.
  void initCameras() override {}
  bool openAndStartBoards() override { return true; }
  void startCameras() override {}
  bool stopCameras() override { return true; }
  void stopBoards() override {}
  bool deleteBoardAndCameras(std::string_view) override { return false; }
  void deleteAllCameras() override {}
  bool deleteAllBoards() override { return true; }
  void tickBoards() override {}
  void restartFlaggedCameras() override {}
  std::string boardSettingsText() override { return ""; }
  std::string cameraSettingsText() override { return ""; }
  void shutdown() override {}
};

// The engine with its real user list, a recording sound player (sound
// effects on) and counters for the interface hooks.
class UsersTest : public dvrEngineTest {
 public:
  // The player is installed and sfx set to 1 before any command runs, so every logon and logoff
  // sound is recorded. The login-changed hook counts into loginChanges. dvrUsers needs the core
  // the base setup creates (with no core it gives nullptr, as RightsWithoutCore shows), and the
  // assertion stops the test if no list exists.
  void SetUp() override {
    dvrEngineTest::SetUp();
    dvrProcess().sound = &player;
    globals->setInt("sfx", 1);
    dvrSetLoginChanged([this] { ++loginChanges; });
    users = dvrUsers();
    ASSERT_NE(users, nullptr);
  }
  void TearDown() override {
    // Both hooks are cleared because their lambdas capture this fixture or a test's locals by
    // reference, which end with the test.
    dvrSetLoginChanged(nullptr);
    dvrSetLoginPrompt(nullptr);
    dvrProcess().sound = nullptr;
    dvrEngineTest::TearDown();
  }

  // Logins are collected in list order, which is the order the AddUser rows compare against.
  std::vector<std::string> logins() const {
    std::vector<std::string> out;
    for (int i = 0; i < users->count(); ++i) out.push_back(users->at(i)->login());
    return out;
  }

  void run(const std::string& line) { console->execute(line); }

  // admin (every right), viewer (c_live only), guard (group3 only).
  void addStaff() {
    // admin is added first, so it becomes the locked administrator with every right. viewer and
    // guard start with no rights and then get one right each.
    console->execute("adduser admin adminpw");
    console->execute("adduser viewer viewpass");
    console->execute("set user viewer c_live int 1");
    console->execute("adduser guard guardpw");
    console->execute("set user guard group3 int 1");
  }

  RecordingPlayer player;
  int loginChanges = 0;
  dvrUserList* users = nullptr;
};

using UserCommands = UsersTest;
using UserSettings = UsersTest;
using Rights = UsersTest;
using RequireRight = UsersTest;
using LoginCheck = UsersTest;
using Logout = UsersTest;

// It builds expected scrambled texts from a repeated piece and returns an empty string when times
// is zero or less.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// ---- scrambling --------------------------------------------------------------

TEST(ScramblePassword, ScrambledFormsAreFixed) {
  struct Row {
    const char* label;
    std::string password;
    std::string scrambled;
  };
  // The rows show the format. A leading ] marks scrambled text, and each byte becomes at least two
  // hex digits. A byte of 0x80 or above shows eight digits because it is widened as a negative
  // value. Text that already starts with ] is only cut to length. Worked lengths: 127 letters give
  // 1 + 127*2 = 255 characters; 128 letters would give 257 and are cut to 255; 64 wide bytes give
  // 1 + 64*8 = 513 and are cut mid-number at 255; ] followed by 300 zeros keeps ] and 254 zeros.
  const Row rows[] = {
      {"empty password", "", "]"},
      {"ASCII", "secret", "]2f393f2e3928"},
      {"the key itself gives 00, padded", "\\", "]00"},
      {"0x7f is still two digits", "\x7f", "]23"},
      {"0x80 is widened as a negative byte", "\x80", "]ffffffdc"},
      {"Latin-1 letter among ASCII", "a\xe9z", "]3dffffffb526"},
      {"already scrambled is kept", "]2f39", "]2f39"},
      {"a lone bracket is kept", "]", "]"},
      {"bracket later in the text is scrambled", "a]", "]3d01"},
      {"127 ASCII characters fill 255 exactly", std::string(127, 'a'), "]" + repeat("3d", 127)},
      {"128 ASCII characters are cut to 255", std::string(128, 'a'), "]" + repeat("3d", 127)},
      {"wide bytes are cut mid-number", std::string(64, '\x80'),
       ("]" + repeat("ffffffdc", 64)).substr(0, 255)},
      {"an over-long scrambled text is cut", "]" + std::string(300, '0'),
       "]" + std::string(254, '0')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string got = dvrScramblePassword(row.password);
    EXPECT_EQ(got, row.scrambled);
    // 255 is the upper bound on every result, whether the text was scrambled or kept.
    EXPECT_LE(got.size(), 255u);
    // Scrambling is idempotent: stored values can be scrambled again safely.
    EXPECT_EQ(dvrScramblePassword(got), got);
  }
}

// ---- the user's settings -------------------------------------------------------

TEST(UserDescriptors, DeclaredInOrderWithTypesFlagsAndTexts) {
  using enum dvrType;
  using namespace dvrFlag;
  struct Row {
    const char* key;
    dvrType type;
    std::uint32_t flags;
    const char* label;
    const char* help;
  };
  const char* groupHelp =
      "If a user is a member of the specified access group, he has rights to access cameras and "
      "devices restricted with that group definition.";
  // The rows list every descriptor in declaration order. GROUP rows open a labelled section and
  // have no key, the NOTE row carries NOSAVE, admin is HIDDEN with no label, and pass has both
  // STRING and PASSWORD. Labels and help texts are compared exactly, so any wording change must be
  // made here as well.
  const Row rows[] = {
      {"name", TEXT, STRING, "User name",
       "User's name which is shown on titlebars. Usually the full name of the user, eg. John "
       "Smith."},
      {"pass", TEXT, STRING | PASSWORD, "Password", "Password for this user."},
      {"", GROUP, 0, "Program parts", ""},
      {"c_live", CHECK, INT, "Live view", "The user may view live image."},
      {"c_rec", CHECK, INT, "Record viewing", "The user may view recordings."},
      {"c_setup", CHECK, INT, "Settings", "The user may change (some) settings; see below also."},
      {"c_gallery", CHECK, INT, "Gallery", "The usermay browse the gallery."},
      {"c_remote", CHECK, INT, "Remote access",
       "The user may connect to this computer through network."},
      {"", GROUP, 0, "Settings", ""},
      {"c_brdsetup", CHECK, INT, "Add/Remove hardware  *",
       "The user may add or remove devices (boards, etc.)"},
      {"c_brdadjust", CHECK, INT, "Adjust hardware",
       "The user may adjust hardware settings (eg. video standard)."},
      {"c_camsetup", CHECK, INT, "Add/Remove cameras  *", "The user may add or remove cameras."},
      {"c_camadjust", CHECK, INT, "Adjust cameras",
       "The user may adjust camera settings (contrast, brightness, etc.)"},
      {"c_rules", CHECK, INT, "Rule settings", "The user may adjust rule settings."},
      {"c_users", CHECK, INT, "User control  *",
       "The user may add or remove users, or modify existing ones."},
      {"", GROUP, 0, "Tasks", ""},
      {"c_img", CHECK, INT, "Save image",
       "The user may save still images from the live view, or the recordings."},
      {"c_mpg", CHECK, INT, "Export video", "The user may save video clips to an external file."},
      {"c_quit", CHECK, INT, "Quit program  *",
       "The user may quit the program, and thus stop recording."},
      {"c_preset", CHECK, INT, "Camera preset control",
       "The user may control PTZ cameras with by calling presets"},
      {"c_ptz", CHECK, INT, "Camera PTZ control", "The user may control PTZ cameras fully"},
      {"", GROUP, 0, "Group access", ""},
      {"", NOTE, NOSAVE,
       "Note! The user rights marked with a * should be granted to only the system "
       "administrators.",
       ""},
      {"group1", CHECK, INT, "Access group 1", groupHelp},
      {"group2", CHECK, INT, "Access group 2", groupHelp},
      {"group3", CHECK, INT, "Access group 3", groupHelp},
      {"group4", CHECK, INT, "Access group 4", groupHelp},
      {"admin", HIDDEN, INT, "", ""},
      {"", GROUP, 0, "User settings", ""},
      {"deflayout", LAYOUT, STRING, "Default layout",
       "Default camera window layout in record viewer and live image."},
  };
  // A user built directly, outside any list, has kind user, no owner, an unlocked set and no
  // administrator flag. Only the first user added to an empty list is locked, as the AddUser tests
  // show.
  dvrUser user("Operator");
  const dvrSettingSet& s = user.settings();
  EXPECT_STREQ(user.login(), "Operator");
  EXPECT_STREQ(s.kind(), "user");
  EXPECT_STREQ(s.objectName(), "Operator");
  EXPECT_EQ(s.owner(), nullptr);
  EXPECT_FALSE(s.isLocked());
  EXPECT_FALSE(user.isAdministrator());
  // The count is asserted first so the loop below never indexes rows past its end.
  ASSERT_EQ(s.count(), static_cast<int>(std::size(rows)));
  for (int i = 0; i < s.count(); ++i) {
    const Row& row = rows[i];
    const dvrSetting& d = s.at(i);
    SCOPED_TRACE(std::to_string(i) + " " + row.label);
    EXPECT_EQ(d.key.view(), row.key);
    EXPECT_EQ(d.type, row.type);
    EXPECT_EQ(d.flags, row.flags);
    EXPECT_EQ(d.label.view(), row.label);
    EXPECT_EQ(d.help.view(), row.help);
    // Every descriptor starts with integer 0 and empty text, so a new user holds no rights until
    // they are set.
    EXPECT_EQ(d.intValue, 0);
    EXPECT_EQ(d.text.view(), "");
  }
}

// A 40-character login is cut to 31 characters in both the login and the set's object name. The
// AddUser and login-check rows rely on the same limit to match long logins.
TEST(UserDescriptors, LongLoginIsCutTo31Characters) {
  const std::string login(40, 'L');
  dvrUser user(login);
  EXPECT_EQ(std::string(user.login()), login.substr(0, 31));
  EXPECT_EQ(std::string(user.settings().objectName()), login.substr(0, 31));
}

// ---- AddUser, DelUser, DelUsers ------------------------------------------------

TEST_F(UserCommands, AddAndDeleteFollowTheCaseRules) {
  const std::string longLogin(40, 'x');
  struct Row {
    const char* label;
    std::vector<std::string> lines;
    std::vector<std::string> logins;
    std::string firstPassword;  // the scrambled password of the first user
  };
  // AddUser matches logins exactly. DelUser ignores case and removes only the first match, so
  // deluser aNN removes ann and leaves Ann first with password b. A password ends at its first
  // blank, and a text starting with ] is stored unchanged. A 40-character login is cut to 31, so
  // the second adduser with that login finds it as a duplicate and keeps the password one.
  const Row rows[] = {
      {"an exact duplicate is ignored",
       {"adduser ann first", "adduser ann second"},
       {"ann"},
       dvrScramblePassword("first")},
      {"a login differing in case is another user",
       {"adduser ann pw", "adduser Ann pw", "adduser ANN pw"},
       {"ann", "Ann", "ANN"},
       dvrScramblePassword("pw")},
      {"the command words take any case",
       {"ADDUSER ann pw", "AddUser bob pw", "DELUSER BOB"},
       {"ann"},
       dvrScramblePassword("pw")},
      {"DelUser removes the first match without regard to case",
       {"adduser ann a", "adduser Ann b", "adduser bob c", "deluser aNN"},
       {"Ann", "bob"},
       dvrScramblePassword("b")},
      {"DelUser closes the gap",
       {"adduser u1 pw", "adduser u2 pw", "adduser u3 pw", "deluser u2"},
       {"u1", "u3"},
       dvrScramblePassword("pw")},
      {"DelUser of an unknown login changes nothing",
       {"adduser u1 pw", "deluser u", "deluser u11"},
       {"u1"},
       dvrScramblePassword("pw")},
      {"DelUsers deletes everybody",
       {"adduser u1 pw", "adduser u2 pw", "delusers"},
       {},
       ""},
      {"the password ends at its first blank",
       {"adduser ann pass word"},
       {"ann"},
       dvrScramblePassword("pass")},
      {"a scrambled password is stored as given",
       {"adduser ann ]2f39"},
       {"ann"},
       "]2f39"},
      {"a long login is cut and still recognised",
       {"adduser " + longLogin + " one", "adduser " + longLogin + " two"},
       {longLogin.substr(0, 31)},
       dvrScramblePassword("one")},
      {"AddUser without a password adds nobody", {"adduser ann"}, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    console->execute("delusers");
    for (const std::string& line : row.lines) console->execute(line);
    EXPECT_EQ(logins(), row.logins);
    if (users->count() > 0) {
      EXPECT_EQ(std::string(users->at(0)->settings().getText("pass")), row.firstPassword);
    }
  }
}

TEST_F(UserCommands, TheListHoldsAtMost128Users) {
  // 130 attempts are made: u0 to u127 fill the 128 slots, and u128 and u129 are dropped.
  for (int i = 0; i < 130; ++i) console->execute(dvrFormat("adduser u%d pw", i));
  ASSERT_EQ(users->count(), dvrUserList::kMaxUsers);
  EXPECT_STREQ(users->at(127)->login(), "u127");
  EXPECT_EQ(users->find("u128"), nullptr);
  EXPECT_EQ(users->at(128), nullptr);
  // Adding directly to a full list returns nullptr instead of growing the list.
  EXPECT_EQ(users->add("extra", "pw"), nullptr);

  // A freed slot takes the next user at the end.
  console->execute("deluser u5");
  // Deleting u5 moves u6 to u127 down one place, so the late user lands in the last slot, 127.
  console->execute("adduser late pw");
  ASSERT_EQ(users->count(), dvrUserList::kMaxUsers);
  EXPECT_STREQ(users->at(5)->login(), "u6");
  EXPECT_STREQ(users->at(127)->login(), "late");
}

TEST_F(UserCommands, TheFirstUserIsTheLockedAdministratorAndLaterUsersHaveNoRights) {
  // These are all 21 integer settings the administrator receives, including the hidden admin flag;
  // a later user has each of them at 0.
  const char* rights[] = {"c_live",  "c_rec",   "c_setup",   "c_gallery",   "c_remote",
                          "c_brdsetup", "c_brdadjust", "c_camsetup", "c_camadjust", "c_rules",
                          "c_users", "c_img",   "c_mpg",     "c_quit",      "group1",
                          "group2",  "group3",  "group4",    "c_ptz",       "c_preset",
                          "admin"};
  console->execute("adduser boss pw");
  console->execute("adduser clerk pw");
  dvrUser* boss = users->find("boss");
  dvrUser* clerk = users->find("clerk");
  ASSERT_TRUE(boss && clerk);

  // Only the first user gets a display name; later users keep the empty default.
  EXPECT_STREQ(boss->settings().getText("name"), "DVR Administrator");
  EXPECT_TRUE(boss->isAdministrator());
  EXPECT_TRUE(boss->settings().isLocked());
  EXPECT_STREQ(clerk->settings().getText("name"), "");
  EXPECT_FALSE(clerk->isAdministrator());
  EXPECT_FALSE(clerk->settings().isLocked());
  for (const char* right : rights) {
    SCOPED_TRACE(right);
    EXPECT_EQ(boss->settings().getInt(right), 1);
    EXPECT_EQ(clerk->settings().getInt(right), 0);
  }

  // Deleting the administrator does not make the next user one: the list is not empty.
  console->execute("deluser boss");
  console->execute("adduser next pw");
  EXPECT_FALSE(users->find("next")->isAdministrator());
  // After DelUsers the next user is the administrator again.
  console->execute("delusers");
  console->execute("adduser again pw");
  EXPECT_TRUE(users->find("again")->isAdministrator());
  // None of the adds, deletes or administrator grants above writes a log line.
  EXPECT_TRUE(logLines().empty());
}

// ---- Set with the target "user" ------------------------------------------------

TEST_F(UserSettings, TheUserHandlerStoresValuesByType) {
  struct Row {
    const char* label;
    const char* line;
    const char* key;
    std::string text;  // expected text of the key afterwards
    int value;         // expected integer of the key afterwards
    bool madeAdministrator;  // every right granted and the set locked
  };
  // Each row runs against a fresh admin and bob, so no row sees another row's changes. admin 1
  // grants every right and locks the set, which the row shows through another key such as c_users
  // or group4; admin 2 only stores the value. pass is scrambled unless it already starts with ],
  // and other texts are stored as given. float is written with six decimals and read back as
  // integer 1. The login in Set is matched exactly, so BOB changes nothing.
  const Row rows[] = {
      {"int sets the integer", "set user bob c_live int 1", "c_live", "1", 1, false},
      {"type words take any case", "set user bob c_rec INT 7", "c_rec", "7", 7, false},
      {"admin 1 makes an administrator", "set user bob admin int 1", "c_users", "1", 1, true},
      {"admin in any case", "set user bob ADMIN int 1", "group4", "1", 1, true},
      {"admin 2 is only a value", "set user bob admin int 2", "c_users", "", 0, false},
      {"a plain password is scrambled", "set user bob pass string hello", "pass",
       dvrScramblePassword("hello"), 0, false},
      {"the pass key in any case", "set user bob PASS string hello", "pass",
       dvrScramblePassword("hello"), 0, false},
      {"a scrambled password is kept", "set user bob pass string ]3d3d", "pass", "]3d3d", 0,
       false},
      {"an empty password is scrambled", "set user bob pass string ", "pass", "]", 0, false},
      {"other texts are stored as they are", "set user bob name string Bob ]Smith", "name",
       "Bob ]Smith", 0, false},
      {"float", "set user bob c_live float 1.5", "c_live", "1.500000", 1, false},
      {"the login is matched exactly", "set user BOB c_live int 1", "c_live", "", 0, false},
      {"an unknown type word changes nothing", "set user bob c_live double 1", "c_live", "", 0,
       false},
      {"an unknown key changes nothing", "set user bob c_nothing int 1", "c_live", "", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    console->execute("delusers");
    // admin is added first so bob is an ordinary, unlocked user before the row's line runs.
    console->execute("adduser admin adminpw");
    console->execute("adduser bob bobpw");
    console->execute(row.line);
    dvrUser* bob = users->find("bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(std::string(bob->settings().getText(row.key)), row.text);
    EXPECT_EQ(bob->settings().getInt(row.key), row.value);
    // In these rows only admin 1 locks the set, so the lock check tells administrator rows from
    // the rest.
    EXPECT_EQ(bob->settings().isLocked(), row.madeAdministrator);
    if (row.madeAdministrator) {
      EXPECT_TRUE(bob->isAdministrator());
      EXPECT_EQ(bob->settings().getInt("c_live"), 1);
    }
  }
}

TEST_F(UserSettings, UsersSurviveTheSettingsFileWithScrambledPasswordsOnly) {
  console->execute("adduser admin Adm1nPw");
  console->execute("adduser bob b0bSecret");
  console->execute("set user bob name string Bob Smith");
  console->execute("set user bob c_live int 1");
  console->execute("set user bob group3 int 1");
  console->execute("set user bob deflayout string Front door");

  const std::string first = dir->file("first.tvl");
  // savesettings writes the whole engine state; the checks below look only at the user section and
  // at whether plain passwords appear.
  console->execute("savesettings " + first);
  const std::string written = dvrReadFile(first);
  // For each user the file holds the adduser line with the scrambled password, then one set line
  // per saved descriptor in declaration order, then two blank lines. GROUP rows and the NOSAVE
  // note are skipped, and pass appears scrambled on both the adduser line and its own set line.
  const std::string bobSection =
      "adduser bob " + dvrScramblePassword("b0bSecret") +
      "\n"
      "set user bob name string Bob Smith\n"
      "set user bob pass string " +
      dvrScramblePassword("b0bSecret") +
      "\n"
      "set user bob c_live int 1\n"
      "set user bob c_rec int 0\n"
      "set user bob c_setup int 0\n"
      "set user bob c_gallery int 0\n"
      "set user bob c_remote int 0\n"
      "set user bob c_brdsetup int 0\n"
      "set user bob c_brdadjust int 0\n"
      "set user bob c_camsetup int 0\n"
      "set user bob c_camadjust int 0\n"
      "set user bob c_rules int 0\n"
      "set user bob c_users int 0\n"
      "set user bob c_img int 0\n"
      "set user bob c_mpg int 0\n"
      "set user bob c_quit int 0\n"
      "set user bob c_preset int 0\n"
      "set user bob c_ptz int 0\n"
      "set user bob group1 int 0\n"
      "set user bob group2 int 0\n"
      "set user bob group3 int 1\n"
      "set user bob group4 int 0\n"
      "set user bob admin int 0\n"
      "set user bob deflayout string Front door\n"
      "\n\n"
      "# Rules\n";
  EXPECT_NE(written.find("# User settings\nadduser admin " + dvrScramblePassword("Adm1nPw") +
                         "\nset user admin name string DVR Administrator\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("set user admin admin int 1\n"), std::string::npos);
  EXPECT_NE(written.find("\n\n" + bobSection), std::string::npos) << written;
  EXPECT_EQ(written.find("Adm1nPw"), std::string::npos);
  EXPECT_EQ(written.find("b0bSecret"), std::string::npos);

  // Read the file into a fresh engine and write it again.
  auto freshCore = std::make_unique<dvrCore>();
  auto freshConsole = std::make_unique<dvrConsole>();
  dvrProcess().core = freshCore.get();
  dvrProcess().console = freshConsole.get();
  ASSERT_TRUE(dvrRunFile(*freshConsole, first));
  const std::string second = dir->file("second.tvl");
  freshConsole->execute("savesettings " + second);
  // The two files are compared byte for byte, which shows that loading and saving again gives the
  // same file; already scrambled passwords keep their form.
  EXPECT_EQ(dvrReadFile(second), written);

  dvrUserList* restored = dvrUsers();
  ASSERT_NE(restored, users);
  ASSERT_EQ(restored->count(), 2);
  // The first adduser into the empty list again yields the locked administrator.
  EXPECT_TRUE(restored->at(0)->isAdministrator());
  EXPECT_TRUE(restored->at(0)->settings().isLocked());
  EXPECT_FALSE(restored->at(1)->isAdministrator());
  // The plain password still logs in against the restored scrambled one.
  EXPECT_TRUE(dvrCheckLogin("c_live", "bob", "b0bSecret").accepted);
  EXPECT_EQ(restored->current(), restored->at(1));

  dvrProcess().core = core.get();
  dvrProcess().console = console.get();
  EXPECT_EQ(dir->read("tavel.log").find("b0bSecret"), std::string::npos);
}

// ---- rights -------------------------------------------------------------------

TEST_F(Rights, RightsAndCameraGroupsFollowTheLoginState) {
  // This installs the two-camera capture side that hasGroupAccess finds cameras through.
  core->setCaptureSide(std::make_unique<GroupCapture>());
  struct Row {
    const char* label;
    std::function<void(UsersTest&)> arrange;
    bool live;     // hasRight("c_live")
    bool lobby;    // hasGroupAccess("Lobby"), group 0
    bool vault;    // hasGroupAccess("Vault"), group 3
  };
  auto login = [](const char* name) {
    return [name](UsersTest& t) {
      t.addStaff();
      t.users->setCurrent(t.users->find(name));
    };
  };
  const std::thread::id self = std::this_thread::get_id();
  // With no users, every right and camera is open. Otherwise hasRight asks this thread's entry
  // first when it names a user, and falls back to the current user. hasGroupAccess goes by the
  // current user alone: with the guard logged in and the viewer as the thread's user, live follows
  // the viewer while Vault follows the guard. The group 0 Lobby needs someone logged in. Attic is
  // refused in every row.
  const Row rows[] = {
      {"no users: everything is open", [](UsersTest&) {}, true, true, true},
      {"users exist, nobody logged in", [](UsersTest& t) { t.addStaff(); }, false, false, false},
      {"viewer: live, not group 3", login("viewer"), true, true, false},
      {"guard: group 3, not live", login("guard"), false, true, true},
      {"administrator", login("admin"), true, true, true},
      {"this thread acts for the viewer while the guard is logged in",
       [&](UsersTest& t) {
         login("guard")(t);
         t.users->setThreadUser(self, t.users->find("viewer"));
       },
       true, true, true},
      {"this thread acts for the guard while the viewer is logged in",
       [&](UsersTest& t) {
         login("viewer")(t);
         t.users->setThreadUser(self, t.users->find("guard"));
       },
       false, true, false},
      {"a thread entry answers even when nobody is logged in",
       [&](UsersTest& t) {
         t.addStaff();
         t.users->setThreadUser(self, t.users->find("viewer"));
       },
       true, false, false},
      {"an entry without a user falls back to the current user",
       [&](UsersTest& t) {
         login("viewer")(t);
         t.users->setThreadUser(self, nullptr);
       },
       true, true, false},
      {"a cleared entry falls back to the current user",
       [&](UsersTest& t) {
         login("viewer")(t);
         t.users->setThreadUser(self, t.users->find("guard"));
         t.users->clearThreadUser(self);
       },
       true, true, false},
      {"another thread's entry does not count here",
       [&](UsersTest& t) {
         login("viewer")(t);
         // The entry is keyed by the other thread's id, so it does not change this thread's
         // checks.
         std::thread([&t] {
           t.users->setThreadUser(std::this_thread::get_id(), t.users->find("guard"));
         }).join();
       },
       true, true, false},
      {"a deleted user leaves the thread map",
       [&](UsersTest& t) {
         login("viewer")(t);
         t.users->setThreadUser(self, t.users->find("guard"));
         // Deleting a user drops any thread entry that points to it, so this thread falls back to
         // the viewer.
         t.run("deluser guard");
       },
       true, true, false},
      {"deleting the current user logs it out",
       [&](UsersTest& t) {
         login("viewer")(t);
         // Deleting the current user leaves nobody logged in while other users remain, so
         // everything is refused.
         t.run("deluser viewer");
       },
       false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    console->execute("delusers");
    // These preconditions stop a row from inheriting the previous row's login or thread entry.
    EXPECT_EQ(users->current(), nullptr);
    EXPECT_EQ(users->threadUser(self), nullptr);
    row.arrange(*this);
    EXPECT_EQ(hasRight("c_live"), row.live);
    EXPECT_EQ(hasGroupAccess("Lobby"), row.lobby);
    EXPECT_EQ(hasGroupAccess("Vault"), row.vault);
    EXPECT_FALSE(hasGroupAccess("Attic")) << "unknown camera";
    // An unknown right is granted only while the list is empty, the same open state the other
    // checks show.
    EXPECT_EQ(hasRight("c_nosuchright"), users->count() == 0) << "unknown right";
    // Removing this thread's entry after each row keeps the next row's precondition true.
    users->clearThreadUser(self);
  }
}

TEST_F(Rights, ConnectionThreadsAnswerForTheirOwnUser) {
  addStaff();
  users->setCurrent(users->find("viewer"));
  // Both values start opposite to the expected answers, so a thread that never ran fails both
  // checks.
  bool remoteLive = true;
  bool remoteVault = false;
  // The connection thread sets its own entry, checks, and clears the entry before it ends. Its
  // answers follow the guard while this thread still answers for the logged-in viewer.
  std::thread connection([&] {
    users->setThreadUser(std::this_thread::get_id(), users->find("guard"));
    remoteLive = hasRight("c_live");
    remoteVault = hasRight("group3");
    users->clearThreadUser(std::this_thread::get_id());
  });
  connection.join();
  EXPECT_FALSE(remoteLive);
  EXPECT_TRUE(remoteVault);
  EXPECT_TRUE(hasRight("c_live"));
  EXPECT_FALSE(hasRight("group3"));
}

// Without a core there is no user list. Rights behave as with an empty list, and requireRight
// grants even with no parent. No camera can be found for group access, and no login can succeed.
TEST(RightsWithoutCore, NoCoreMeansNoUsersAndNoCameras) {
  ASSERT_EQ(dvrProcess().core, nullptr);
  EXPECT_EQ(dvrUsers(), nullptr);
  EXPECT_TRUE(hasRight("c_live"));
  EXPECT_TRUE(requireRight(nullptr, "c_live"));
  EXPECT_FALSE(hasGroupAccess("Lobby"));
  EXPECT_FALSE(dvrCheckLogin("c_live", "anyone", "whatever").accepted);
}

TEST_F(RequireRight, PromptsOnlyWhenTheRightIsMissing) {
  struct Row {
    const char* label;
    std::function<void(UsersTest&)> arrange;
    bool promptInstalled;
    bool promptAnswer;  // whether the fake dialog logs the viewer in
    bool granted;
    int prompts;
    std::vector<std::string> sounds;
    int loginChanges;
  };
  // requireRight grants without prompting when there are no users or when the current user holds
  // the right, even if this thread's entry names a user without it. Otherwise it calls the
  // installed prompt with the caller's parent and key, and grants the prompt's answer. A login in
  // the prompt plays logon.wav with one login change; a cancelled prompt gives one change and no
  // sound. With no prompt installed, nothing is asked and the right is refused.
  const Row rows[] = {
      {"no users", [](UsersTest&) {}, true, false, true, 0, {}, 0},
      {"the current user holds the right",
       [](UsersTest& t) {
         t.addStaff();
         t.users->setCurrent(t.users->find("viewer"));
       },
       true, false, true, 0, {}, 0},
      {"a thread entry without the right, the current user holds it",
       [](UsersTest& t) {
         t.addStaff();
         t.users->setCurrent(t.users->find("viewer"));
         t.users->setThreadUser(std::this_thread::get_id(), t.users->find("guard"));
       },
       true, false, true, 0, {}, 0},
      {"nobody logged in, the dialog logs in",
       [](UsersTest& t) { t.addStaff(); }, true, true, true, 1, {"logon.wav"}, 1},
      {"wrong user logged in, the dialog logs in",
       [](UsersTest& t) {
         t.addStaff();
         t.users->setCurrent(t.users->find("guard"));
       },
       true, true, true, 1, {"logon.wav"}, 1},
      {"nobody logged in, the dialog is cancelled",
       [](UsersTest& t) { t.addStaff(); }, true, false, false, 1, {}, 1},
      {"headless: no dialog to ask",
       [](UsersTest& t) { t.addStaff(); }, false, true, false, 0, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    console->execute("delusers");
    // Any entry an earlier row set for this thread is cleared so all rows start alike.
    users->clearThreadUser(std::this_thread::get_id());
    player.played.clear();
    loginChanges = 0;
    row.arrange(*this);

    int prompts = 0;
    // Its address goes in as the parent, so the prompt can check that requireRight passes the
    // caller's parent through unchanged.
    int parentTag = 0;
    if (row.promptInstalled)
      dvrSetLoginPrompt([&](void* parent, std::string_view key) {
        ++prompts;
        EXPECT_EQ(parent, &parentTag);
        EXPECT_EQ(key, "c_live");
        // When the row allows it, the fake dialog logs the viewer in through dvrCheckLogin and
        // returns that outcome.
        return row.promptAnswer && dvrCheckLogin(key, "viewer", "viewpass").accepted;
      });
    else
      dvrSetLoginPrompt(nullptr);

    EXPECT_EQ(requireRight(&parentTag, "c_live"), row.granted);
    EXPECT_EQ(prompts, row.prompts);
    EXPECT_EQ(player.played, row.sounds);
    EXPECT_EQ(loginChanges, row.loginChanges);
    if (row.prompts && row.promptAnswer) {
      EXPECT_EQ(users->current(), users->find("viewer"));
    }
  }
  users->clearThreadUser(std::this_thread::get_id());
}

// ---- login checks ---------------------------------------------------------------

TEST_F(LoginCheck, LoginCheckerOutcomesAndTheirLogLines) {
  const std::string longLogin(40, 'k');
  struct Row {
    const char* label;
    std::string right, login, password;
    bool accepted;
    bool focusLogin;
    std::string errorText;
    std::string logLine;
    std::string currentAfter;  // login of the current user afterwards, "" for nobody
  };
  const std::string noRights = "Error: The user has no rights for this command.";
  const std::string failed = "Error: Login failed! Please check your username and password.";
  // Every check writes exactly one log line, and none of them contains a password. A missing or
  // unknown right gives the no-rights text with focusLogin set. A bad password or login gives the
  // failed text without focus. Logins match exactly, a typed text starting with ] is compared with
  // the stored scrambled form as it is, and long logins are cut to 31 both for the lookup and in
  // the log line. Only an accepted check leaves a current user.
  const Row rows[] = {
      {"right held", "c_live", "viewer", "viewpass", true, false, "", "User viewer logged in.",
       "viewer"},
      {"right missing", "c_live", "guard", "guardpw", false, true, noRights,
       "The user guard tried to access 'c_live' with no rights.", ""},
      {"unknown right key", "c_nosuch", "admin", "adminpw", false, true, noRights,
       "The user admin tried to access 'c_nosuch' with no rights.", ""},
      {"wrong password", "c_live", "viewer", "viewpasS", false, false, failed,
       "Incorrect login (user viewer)", ""},
      {"empty password", "c_live", "viewer", "", false, false, failed,
       "Incorrect login (user viewer)", ""},
      {"unknown login", "c_live", "nobody", "viewpass", false, false, failed,
       "Incorrect login (user nobody)", ""},
      {"login in another case", "c_live", "Viewer", "viewpass", false, false, failed,
       "Incorrect login (user Viewer)", ""},
      {"a typed text beginning with ] is compared as it is", "c_live", "viewer",
       dvrScramblePassword("viewpass"), true, false, "", "User viewer logged in.", "viewer"},
      {"a stored password set in scrambled form", "c_live", "raw", "]abc", true, false, "",
       "User raw logged in.", "raw"},
      {"a long login is cut like the stored one", "c_live", longLogin, "longpw", true, false, "",
       "User " + longLogin.substr(0, 31) + " logged in.", longLogin.substr(0, 31)},
      {"a long unknown login is cut in the log", "c_live", std::string(40, 'z'), "x", false,
       false, failed, "Incorrect login (user " + std::string(31, 'z') + ")", ""},
  };
  addStaff();
  console->execute("adduser raw rawpw");
  // This stores ]abc directly as raw's scrambled password, so typing ]abc matches it unchanged.
  console->execute("set user raw pass string ]abc");
  console->execute("set user raw c_live int 1");
  console->execute("adduser " + longLogin + " longpw");
  console->execute("set user " + longLogin + " c_live int 1");

  // Standard output is captured so the check at the end can also cover anything printed.
  testing::internal::CaptureStdout();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Logging everyone out first means currentAfter reflects only this check.
    users->setCurrent(nullptr);
    std::size_t before = logLines().size();
    dvrLoginCheck check = dvrCheckLogin(row.right, row.login, row.password);
    EXPECT_EQ(check.accepted, row.accepted);
    EXPECT_EQ(check.focusLogin, row.focusLogin);
    EXPECT_EQ(check.errorText, row.errorText);
    std::vector<std::string> lines = logLines();
    EXPECT_EQ(lines.size(), before + 1);
    if (lines.size() > before) {
      EXPECT_EQ(lines.back(), row.logLine);
    }
    EXPECT_EQ(users->current() ? std::string(users->current()->login()) : "", row.currentAfter);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string log = dir->read("tavel.log");
  for (const char* secret : {"viewpass", "viewpasS", "guardpw", "adminpw", "longpw"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(out.find(secret), std::string::npos);
  }
}

TEST_F(LoginCheck, NewUserCheckOutcomes) {
  struct Row {
    const char* label;
    std::string login, password;
    bool accepted;
    bool focusLogin;
    std::string errorText;
  };
  // The checks run in order. An existing exact login fails first, then a login under two
  // characters; both set focusLogin. Then comes a password under four characters, which leaves
  // focusLogin off. For example, viewer with password 1 reports the duplicate, not the short
  // password.
  const Row rows[] = {
      {"new login, long enough", "clerk", "1234", true, false, ""},
      {"shortest login", "ab", "abcd", true, false, ""},
      {"an existing login", "viewer", "12345", false, true, "Error: User `viewer' already exists."},
      {"an existing login is checked first", "viewer", "1", false, true,
       "Error: User `viewer' already exists."},
      {"another case is a new login", "Viewer", "12345", true, false, ""},
      {"one character", "a", "12345", false, true, "Error: Login name is too short."},
      {"empty login", "", "12345", false, true, "Error: Login name is too short."},
      {"the login is checked before the password", "a", "1", false, true,
       "Error: Login name is too short."},
      {"three characters of password", "clerk", "123", false, false,
       "Error: Password is too short."},
      {"empty password", "clerk", "", false, false, "Error: Password is too short."},
  };
  addStaff();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    dvrLoginCheck check = dvrCheckNewUser(row.login, row.password);
    EXPECT_EQ(check.accepted, row.accepted);
    EXPECT_EQ(check.focusLogin, row.focusLogin);
    EXPECT_EQ(check.errorText, row.errorText);
  }
  EXPECT_EQ(users->count(), 3) << "checking adds nobody";
}

// ---- Logout -------------------------------------------------------------------

TEST_F(Logout, LogoutLogsPlaysAndTellsTheInterface) {
  addStaff();
  // Logging in through dvrCheckLogin makes viewer current, which logout needs in order to log,
  // play a sound and notify.
  ASSERT_TRUE(dvrCheckLogin("c_live", "viewer", "viewpass").accepted);
  // The count is taken after the login, so only logout's own line is added on top of it.
  std::size_t before = logLines().size();

  console->execute("logout");
  EXPECT_EQ(users->current(), nullptr);
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "User viewer logged out.");
  EXPECT_EQ(player.played, std::vector<std::string>{"logoff.wav"});
  EXPECT_EQ(loginChanges, 1);
  EXPECT_FALSE(hasRight("c_live"));

  // Nobody logged in: nothing to log, play or tell.
  console->execute("Logout");
  // Logout in mixed case is still the logout command; the unchanged counts below show it did
  // nothing further.
  EXPECT_EQ(users->current(), nullptr);
  EXPECT_EQ(logLines().size(), before + 1);
  EXPECT_EQ(player.played.size(), 1u);
  EXPECT_EQ(loginChanges, 1);
  // The log keeps no trace of the password used to log in.
  EXPECT_EQ(dir->read("tavel.log").find("viewpass"), std::string::npos);
}
