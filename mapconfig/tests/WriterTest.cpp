// The writer: the canonical file, its checks, and a save that never loses the old file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml.h>

#include <algorithm>
#include <functional>

#include "MapConfigTestSupport.h"
#include "MapConfigErrorPlace.h"
#include "MapConfigTexts.h"
#include "WholeFile.h"

namespace vorn::mapconfig::test {
namespace {

// Loads complete.xml into the shared store and returns a copy of it; a failed load is reported,
// but the caller carries on.
Snapshot LoadedFixture() {
  EXPECT_EQ(NewMapConfig()->LoadMapConfig(DataPath("complete.xml")), 0) << LastError();
  return Take();
}

// Everything in a folder but the names given.
std::vector<std::string> Leftovers(const std::string& folder, std::vector<std::string> expected) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) names.push_back(name);
  }
  return names;
}

TEST(Writer, SavesTheFixtureByteForByte) {
  ScratchDir dir;
  LoadedFixture();
  ASSERT_EQ(NewMapConfig()->SaveMapConfig(dir.File("saved.xml")), 0) << LastError();
  // The store's save of the loaded fixture reproduces the fixture exactly.
  EXPECT_EQ(ReadBytes(dir.File("saved.xml")), Fixture());

  std::string tool = std::string(std::getenv("VORN_BIN")) + "/mapconfig-check";
  // The mapconfig-check tool in the VORN_BIN folder rewrites the same fixture, and its standard
  // output goes to out.txt.
  std::string command = tool + " " + DataPath("complete.xml") + " --rewrite " + dir.File("tool.xml") + " >" +
                        dir.File("out.txt");
  // std::system gives 0 here only when the tool exits with 0.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(dir.File("tool.xml")), Fixture());
  // The summary counts the records: 3 devices, 5 axis maps, and 4 events made of 1 axis, 2 button
  // and 1 cap event.
  EXPECT_EQ(ReadBytes(dir.File("out.txt")), "3 devices, 5 axis maps, 4 events (1 axis, 2 button, 1 cap), 14 outputs\n");
}

TEST(Writer, AFileDeclaredInAnotherEncodingSavesIntoOneThatLoads) {
  // GBK texts under encoding="GBK": TinyXML keeps their bytes, and so must the saved file's
  // declaration, or its UTF-8 reading fails on them.
  ScratchDir dir;
  // The raw bytes of the GBK-declared fixture, for comparison with what gets saved.
  const std::string gbk = ReadBytes(DataPath("gbk-declared.xml"));
  ASSERT_EQ(NewMapConfig()->LoadMapConfig(DataPath("gbk-declared.xml")), 0) << LastError();
  EXPECT_EQ(Take().aircraft_name, "F/A-18C \xB4\xF3\xBB\xC6\xB7\xE4");  // 大黄蜂 in GBK
  ASSERT_EQ(NewMapConfig()->SaveMapConfig(dir.File("saved.xml")), 0) << LastError();
  // The save keeps the GBK declaration and bytes, reproducing the file exactly.
  EXPECT_EQ(ReadBytes(dir.File("saved.xml")), gbk);
  EXPECT_EQ(NewMapConfig()->LoadMapConfig(dir.File("saved.xml")), 0) << LastError();

  const std::string tool = std::string(std::getenv("VORN_BIN")) + "/mapconfig-check";
  ASSERT_EQ(std::system((tool + " " + DataPath("gbk-declared.xml") + " --rewrite " + dir.File("tool.xml") +
                         " >/dev/null").c_str()), 0);
  EXPECT_EQ(ReadBytes(dir.File("tool.xml")), gbk);
  // The tool's own output loads again and passes its check.
  EXPECT_EQ(std::system((tool + " " + dir.File("tool.xml") + " >/dev/null").c_str()), 0);

  // Texts that are all UTF-8 again (here, set through the visitor) are declared as such.
  Snapshot s = Take();
  s.aircraft_name = "F/A-18C 大黄蜂";
  s.devices[0].product_name = "摇杆";
  s.maps[0].event_name = "俯仰";
  // Put writes the edited snapshot back into the store.
  Put(s);
  ASSERT_EQ(NewMapConfig()->SaveMapConfig(dir.File("utf8.xml")), 0) << LastError();
  // rfind from position 0 matches only at the start, so this checks that the file begins with the
  // UTF-8 declaration and a CRLF.
  EXPECT_EQ(ReadBytes(dir.File("utf8.xml")).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n", 0), 0u);
  ASSERT_EQ(NewMapConfig()->LoadMapConfig(dir.File("utf8.xml")), 0) << LastError();
  EXPECT_EQ(Take().aircraft_name, "F/A-18C 大黄蜂");
}

// Saving the fixture with TinyXML's SaveFile and widening each LF to CRLF gives the fixture back,
// so the fixture is TinyXML's print form with CRLF line ends.
TEST(Writer, FixtureIsTinyXmlsOwnPrintWithCrLf) {
  ScratchDir dir;
  TiXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(DataPath("complete.xml").c_str()));
  ASSERT_TRUE(doc.SaveFile(dir.File("tinyxml.xml").c_str()));
  std::string crlf;
  for (char c : ReadBytes(dir.File("tinyxml.xml"))) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(crlf, Fixture());
}

// A keyboard layout and devices are enough to pass the save checks; with no maps or events,
// Mapping holds only an empty Events element, indented four spaces per level.
TEST(Writer, SmallConfigurationsAndNumberForms) {
  ScratchDir dir;
  Snapshot s;
  s.keyboard_layout = "us";
  // Device fields are given in the order path, vid, pid, vendor_name, product_name, as the written
  // element checked below shows.
  s.devices = {Device{"a", 1, 2, "", ""}, Device{"b", 3, 4, "v", "p"}};
  Put(s);
  ASSERT_EQ(NewMapConfig()->SaveMapConfig(dir.File("one.xml")), 0);
  std::string text = ReadBytes(dir.File("one.xml"));
  EXPECT_NE(text.find("    <Mapping>\r\n        <Events />\r\n    </Mapping>\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(<Device device_id="1" path="b" vid="3" pid="4" vendor_name="v" product_name="p" />)"),
            std::string::npos);
  ASSERT_EQ(NewMapConfig()->LoadMapConfig(dir.File("one.xml")), 0) << LastError();
  EXPECT_EQ(Take().devices.at(1).product_name, "p");

  // Records are written as stored: device ids as given, negative ints signed, ranges joined.
  AxisMap map;
  // -2147483647 - 1 spells the smallest int, since 2147483648 as a literal does not fit in int; it
  // must be written out as -2147483648.
  map.device_id = 1, map.curve_type = "S", map.rotate = -30, map.lower = -2147483647 - 1;
  AxisEvent event;
  // Max is the largest unsigned value and is written in full, giving the range 10,4294967295.
  event.Min = 10, event.Max = 4294967295u, event.logic = "and";
  // The condition is on device 0, index 1, and its two pairs are joined into 0,100,200,300.
  event.V_IfA = {IfAxis{0, 1, {{0, 100}, {200, 300}}}};
  OutAxis relative;
  relative.is_relative = true, relative.direction = false, relative.initial_velocity = 3;
  relative.target_val = 77;  // not written in the relative form
  OutLed target;
  target.target_val = 5, target.initial_velocity = 8;  // velocities not written in the target form
  event.V_OutA = {relative};
  event.V_OutL = {target};
  s.maps = {map};
  s.axisEvents = {event};
  Put(s);
  ASSERT_EQ(NewMapConfig()->SaveMapConfig(dir.File("forms.xml")), 0) << LastError();
  text = ReadBytes(dir.File("forms.xml"));
  // Traced through the pieces: direction false is written as "-", the relative output leaves
  // target_val empty though it holds 77, and the target-form LED leaves direction and velocities
  // empty though initial_velocity is 8.
  for (const char* piece :
       {R"(<Axis device_id="1" index="0" event_name="" comment="" v_device_id="0" v_index="0" curve_type="S" )"
        R"(is_reversed="false" rotate_group="0" rotate="-30" lower="-2147483648" center_lower="0")",
        R"(<Axis device_id="0" index="0" range="10,4294967295" />)",
        R"(<If logic="and">)" "\r\n" R"(                    <Axis device_id="0" index="1" range="0,100,200,300" />)",
        R"(v_device_id="0" v_index="0" direction="-" initial_velocity="3" final_velocity="0" acceleration="0" target_val="" />)",
        R"(device_id="0" index="0" direction="" initial_velocity="" final_velocity="" acceleration="" target_val="5" />)"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
}

// Each case breaks one thing a save checks; the save must fail with that check's text and leave
// the old file untouched. With keyboard_layout and devices both broken, the keyboard_layout text
// is given, so that check comes first. A rotation group fails with a third member, with a lone
// member, or with unequal angles.
TEST(Writer, ChecksFailWithTheirTextAndLeaveTheFileAlone) {
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    const char* message;
  } cases[] = {
      {"keyboard_layout empty", [](Snapshot& s) { s.keyboard_layout.clear(); }, texts::kSaveKeyboardLayout},
      {"keyboard_layout is checked before the devices",
       [](Snapshot& s) { s.keyboard_layout.clear(), s.devices.clear(); }, texts::kSaveKeyboardLayout},
      {"no devices", [](Snapshot& s) { s.devices.clear(); }, texts::kSaveNoDevice},
      {"a third rotation member", [](Snapshot& s) { s.maps[2].rotate_group = 1, s.maps[2].rotate = -30; },
       texts::kRotationGroup},
      {"a lone rotation member", [](Snapshot& s) { s.maps.pop_back(); }, texts::kRotationGroup},
      {"different rotation angles", [](Snapshot& s) { s.maps[0].rotate = 0; }, texts::kRotationGroup},
      {"an axis condition without ranges", [](Snapshot& s) { s.axisEvents[0].V_IfA[0].range.clear(); },
       texts::kSaveNoRange},
      {"a hat condition without ranges", [](Snapshot& s) { s.axisEvents[0].V_IfC[0].range.clear(); },
       texts::kSaveNoRange},
      {"a mouse button without its way", [](Snapshot& s) { s.buttonEvents[0].V_OutM[0].way.clear(); },
       texts::kSaveMouseWay},
  };
  ScratchDir dir;
  std::string path = dir.File("kept.xml");
  // Every case starts from a fresh old file and a fresh load, so one case's change does not carry
  // into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, "old content");
    Snapshot s = LoadedFixture();
    c.change(s);
    Put(s);
    EXPECT_EQ(NewMapConfig()->SaveMapConfig(path), -1);
    EXPECT_EQ(LastError(), c.message);
    EXPECT_EQ(ReadBytes(path), "old content");
  }
  // Failed saves leave no temporary or partial file beside the kept one.
  EXPECT_TRUE(Leftovers(dir.path(), {"kept.xml"}).empty());
}

// The writer checks less than the reader; a configuration that the reader would refuse is
// not saved, with the reader's text and the place it names, and the old file stays.
TEST(Writer, WhatTheReaderWouldRefuseIsNotSaved) {
  // Each case holds the change plus the expected message, place, attribute and value; a null
  // attribute or value stands for an empty one.
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    const char* message;
    const char* element;  // the place named, and its attribute and value
    const char* attribute;
    const char* value;
  } cases[] = {
      {"a button trigger on a device that is not there",
       [](Snapshot& s) { s.buttonEvents[1].device_id = 5; }, texts::kInButton.device_missing,
       "Mapping/Events/Event[3]/In/Button", "device_id", "5"},
      {"an axis map on a device that is not there", [](Snapshot& s) { s.maps[3].device_id = 3; },
       texts::kAxisDeviceMissing, "Mapping/Axis[4]", "device_id", "3"},
      {"a condition on a device that is not there", [](Snapshot& s) { s.axisEvents[0].V_IfB[0].device_id = 7; },
       texts::kIfButton.device_missing, "Mapping/Events/Event[1]/If/Button", "device_id", "7"},
      {"an LED on a device that is not there", [](Snapshot& s) { s.axisEvents[0].V_OutL[0].device_id = 4294967295u; },
       texts::kOutLed.device_missing, "Mapping/Events/Event[1]/Out/Led[1]", "device_id", "4294967295"},
      {"empty logic", [](Snapshot& s) { s.capEvents[0].logic.clear(); }, texts::kLogic,
       "Mapping/Events/Event[4]/If", "logic", ""},
      {"an empty device path", [](Snapshot& s) { s.devices[1].path.clear(); }, texts::kDevicePath,
       "Information/Devices/Device[2]", "path", ""},
      {"an empty curve type", [](Snapshot& s) { s.maps[1].curve_type.clear(); }, texts::kAxisCurveType,
       "Mapping/Axis[2]", "curve_type", ""},
      {"a button output without its way", [](Snapshot& s) { s.buttonEvents[0].V_OutB[0].way.clear(); },
       texts::kOutButton.way, "Mapping/Events/Event[2]/Out/Button", "way", ""},
      {"a key output without its name", [](Snapshot& s) { s.buttonEvents[0].V_OutK[0].v_name.clear(); },
       texts::kOutKey.v_name, "Mapping/Events/Event[2]/Out/Key", "v_name", ""},
      {"an event without outputs", [](Snapshot& s) { s.capEvents[0].V_OutC.clear(), s.capEvents[0].V_OutL.clear(); },
       texts::kBadOutput, "Mapping/Events/Event[4]/Out", nullptr, nullptr},
  };
  ScratchDir dir;
  const std::string path = dir.File("kept.xml");
  // Places number events across all kinds in document order, counting from 1: buttonEvents[1] is
  // Event[3], capEvents[0] is Event[4], and maps[3] is Axis[4].
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, "old content");
    Snapshot s = LoadedFixture();
    c.change(s);
    Put(s);
    EXPECT_EQ(NewMapConfig()->SaveMapConfig(path), -1);
    EXPECT_EQ(LastError(), c.message);
    EXPECT_EQ(ReadBytes(path), "old content");
    const MapConfigErrorPlace place = MapConfigLastErrorPlace();
    EXPECT_EQ(place.element, c.element);
    EXPECT_EQ(place.attribute, c.attribute ? c.attribute : "");
    EXPECT_EQ(place.value, c.value ? c.value : "");
    EXPECT_EQ(place.line, 0u);  // the file was never written: no line to name
    EXPECT_EQ(Take().devices.size(), s.devices.size());  // the store keeps what was to be saved
  }
  EXPECT_TRUE(Leftovers(dir.path(), {"kept.xml"}).empty());
}

TEST(Writer, FailedWriteKeepsTheOldFile) {
  ScratchDir dir;
  std::string path = dir.File("kept.xml");
  WriteBytes(path, "old content");
  LoadedFixture();

  // A file-size limit makes the write itself fail, even for a privileged user.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // A 100-byte limit is smaller than the saved fixture, so the write fails partway.
    rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int result = NewMapConfig()->SaveMapConfig(path);
    bool message = LastError() == path + "保存失败!File too large";
    ::_exit(result == -1 && message ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Status 0 means the child saw both the -1 result and the expected message.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadBytes(path), "old content");
  EXPECT_TRUE(Leftovers(dir.path(), {"kept.xml"}).empty());

  // A folder in the way.
  std::filesystem::create_directory(dir.File("folder.xml"));
  // A folder at the target path makes the save fail with the system's "Is a directory".
  EXPECT_EQ(NewMapConfig()->SaveMapConfig(dir.File("folder.xml")), -1);
  EXPECT_EQ(LastError(), dir.File("folder.xml") + "保存失败!Is a directory");
  EXPECT_TRUE(Leftovers(dir.path(), {"kept.xml", "folder.xml"}).empty());

  // The check tool says why its save failed.
  const std::string tool = std::string(std::getenv("VORN_BIN")) + "/mapconfig-check";
  const std::string out = dir.File("no/such/folder/out.xml");
  // The tool writes its save failure to standard error, which is captured in err.txt.
  status = std::system((tool + " " + DataPath("complete.xml") + " --rewrite " + out + " >/dev/null 2>" +
                        dir.File("err.txt")).c_str());
  // A failed save makes the tool exit with status 1.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_EQ(ReadBytes(dir.File("err.txt")), out + "保存失败!No such file or directory\n");
}

TEST(Writer, SaveAndLoadAgreeOnTheSizeLimit) {
  ScratchDir dir;
  const std::string tooLarge = "larger than 64 MiB, the most a mapping file may hold";
  // A load refuses a file over the limit for its size, and says so after the usual text.
  for (size_t size : {kWholeFileLimit + 1, kWholeFileLimit}) {
    SCOPED_TRACE(size);
    const std::string path = dir.File("sparse.xml");
    WriteBytes(path, "");
    std::filesystem::resize_file(path, size);
    EXPECT_EQ(NewMapConfig()->LoadMapConfig(path), -1);
    if (size > kWholeFileLimit)
      EXPECT_EQ(LastError(), path + "打开失败!Failed to open file: " + tooLarge);
    else
      EXPECT_EQ(LastError().find(tooLarge), std::string::npos) << LastError();
  }

  // A save that would write such a file refuses it, and leaves the old file alone.
  const std::string path = dir.File("kept.xml");
  WriteBytes(path, "old content");
  Snapshot s = LoadedFixture();
  // A product name of kWholeFileLimit bytes is on its own enough to make the saved file larger
  // than the limit.
  s.devices[0].product_name.assign(kWholeFileLimit, 'a');
  Put(s);
  EXPECT_EQ(NewMapConfig()->SaveMapConfig(path), -1);
  // Only the start of the message is fixed, up to " ("; on failure, only its first 200 characters
  // are printed.
  EXPECT_EQ(LastError().rfind(path + "保存失败!" + tooLarge + " (", 0), 0u) << LastError().substr(0, 200);
  EXPECT_EQ(ReadBytes(path), "old content");
  EXPECT_TRUE(Leftovers(dir.path(), {"kept.xml", "sparse.xml"}).empty());
}

TEST(Writer, SaveKeepsModeAndWritesThroughLinks) {
  ScratchDir dir;
  LoadedFixture();
  std::string target = dir.File("target.xml");
  WriteBytes(target, "old");
  ::chmod(target.c_str(), 0640);
  // The link is relative and names target.xml in the same folder.
  std::filesystem::create_symlink("target.xml", dir.File("link.xml"));
  // Saving to the link writes the target: the link stays a link, and the target keeps its 0640
  // mode.
  ASSERT_EQ(NewMapConfig()->SaveMapConfig(dir.File("link.xml")), 0) << LastError();
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.xml")));
  EXPECT_EQ(ReadBytes(target), Fixture());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A new file gets the usual mode for the process's umask.
  mode_t mask = ::umask(022);
  ASSERT_EQ(NewMapConfig()->SaveMapConfig(dir.File("new.xml")), 0);
  ::umask(mask);
  ASSERT_EQ(::stat(dir.File("new.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary file is left beside the three expected names.
  EXPECT_TRUE(Leftovers(dir.path(), {"target.xml", "link.xml", "new.xml"}).empty());
}

}  // namespace
}  // namespace vorn::mapconfig::test
