// The store: its one object, the last-error text, the lock and the visitor, the version read,
// open failures and both code pages.
#include <sys/stat.h>
#include <tinyxml.h>

#include <future>
#include <thread>

#include "MapConfigTestSupport.h"
#include "MapConfigTexts.h"
#include "MapXmlReader.h"
#include "XmlFile.h"

namespace vorn::mapconfig::test {
namespace {

// The store as the library left it when it loaded, before any test ran.
Snapshot* freshStore = nullptr;
// A global gtest environment whose SetUp runs once before the first test, so the snapshot it takes
// shows the store as the library's load left it, whatever later tests load into it.
class FreshStore : public ::testing::Environment {
 public:
  // Take copies every record out of the store; the copy is kept on the heap for the rest of the
  // run so any test can read it.
  void SetUp() override { freshStore = new Snapshot(Take()); }
};
// gtest owns the environment from here on; the returned pointer is held only so that registration
// happens during static initialization, before the tests run.
[[maybe_unused]] auto* const freshEnvironment = ::testing::AddGlobalTestEnvironment(new FreshStore);

TEST(Store, OneObjectThatStartsEmpty) {
  // Two calls giving the same pointer show that the library hands out one shared store rather than
  // a new object per call.
  EXPECT_EQ(NewMapConfig(), NewMapConfig());
  ASSERT_NE(freshStore, nullptr);
  const Snapshot& s = *freshStore;
  EXPECT_EQ(s.char_genrate + s.pulse_duration + s.mouse_sensitivity, 0u);
  // The concatenation is empty only if all three strings are empty.
  EXPECT_EQ(s.keyboard_layout + s.flight_platform + s.aircraft_name, "");
  EXPECT_TRUE(s.devices.empty() && s.maps.empty() && s.axisEvents.empty() && s.buttonEvents.empty() &&
              s.capEvents.empty());
}

// Loads complete.xml through the store and spot-checks each record kind against the fixture;
// several fields hold 4294967295, the largest unsigned 32-bit value, which must come through
// unchanged.
TEST(Store, LoadingTheFixtureFillsEveryRecord) {
  ASSERT_EQ(NewMapConfig()->LoadMapConfig(DataPath("complete.xml")), 0) << LastError();
  Snapshot s = Take();
  EXPECT_EQ(s.char_genrate, 1u);
  EXPECT_EQ(s.pulse_duration, 80u);
  // Non-ASCII text is kept as the UTF-8 bytes of the file.
  EXPECT_EQ(s.aircraft_name, "F/A-18C 大黄蜂");
  ASSERT_EQ(s.devices.size(), 3u);
  // The device path is kept verbatim, with its backslashes, question mark and braces.
  EXPECT_EQ(s.devices[0].path, R"(\\?\hid#vid_1a2b&pid_3c4d&mi_00#7&2f3e4d5c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})");
  EXPECT_EQ(s.devices[1].vid, 0x1a2bu);
  ASSERT_EQ(s.maps.size(), 5u);
  EXPECT_EQ(s.maps[0].rotate, -30);
  EXPECT_TRUE(s.maps[1].is_reversed);
  EXPECT_EQ(s.maps[2].comment, R"(trim "fine" & <slow>)");
  EXPECT_EQ(s.maps[2].curve, -18);
  EXPECT_EQ(s.maps[3].event_name, "俯仰");

  ASSERT_EQ(s.axisEvents.size(), 1u);
  const AxisEvent& a = s.axisEvents[0];
  EXPECT_EQ(a.Min, 1000u);
  EXPECT_EQ(a.Max, 60000u);
  EXPECT_EQ(a.logic, "and");
  ASSERT_EQ(a.V_IfA.size(), 1u);
  // A range attribute is a flat list of MIN,MAX numbers taken two at a time: the fixture's
  // "0,100,200,300" gives the pairs 0..100 and 200..300, so the second pair is 200..300.
  ASSERT_EQ(a.V_IfA[0].range.size(), 2u);
  EXPECT_EQ(a.V_IfA[0].range[1].Min, 200u);
  EXPECT_EQ(a.V_IfA[0].range[1].Max, 300u);
  EXPECT_TRUE(a.V_IfB.at(0).state);
  EXPECT_EQ(a.V_IfC.at(0).range.at(0).Max, 4500u);
  ASSERT_EQ(a.V_OutA.size(), 2u);
  // The first axis output uses the relative form, with a direction and velocities; the second,
  // with is_relative false, uses the target form and carries target_val instead.
  EXPECT_TRUE(a.V_OutA[0].is_relative && a.V_OutA[0].direction);
  EXPECT_EQ(a.V_OutA[0].final_velocity, 100u);
  EXPECT_FALSE(a.V_OutA[1].is_relative);
  EXPECT_EQ(a.V_OutA[1].target_val, 32768u);
  ASSERT_EQ(a.V_OutL.size(), 2u);
  EXPECT_TRUE(a.V_OutL[0].is_relative);
  EXPECT_FALSE(a.V_OutL[0].direction);
  EXPECT_EQ(a.V_OutL[0].final_time, 500u);
  EXPECT_EQ(a.V_OutL[0].delay, 50u);

  ASSERT_EQ(s.buttonEvents.size(), 2u);
  const ButtonEvent& b = s.buttonEvents[0];
  // This button event has no conditions, so all three condition lists stay empty rather than
  // holding empty entries.
  EXPECT_TRUE(b.V_IfA.empty() && b.V_IfB.empty() && b.V_IfC.empty());
  EXPECT_EQ(b.V_OutB.at(0).v_index, 127u);
  EXPECT_EQ(b.V_OutK.at(0).v_usb_code, 224u);
  ASSERT_EQ(b.V_OutM.size(), 3u);
  EXPECT_TRUE(b.V_OutM[0].is_button);
  EXPECT_EQ(b.V_OutM[0].way, "press");
  EXPECT_TRUE(b.V_OutM[1].is_relative && !b.V_OutM[1].is_button);
  EXPECT_EQ(b.V_OutM[2].target_val, 4294967295u);
  EXPECT_EQ(s.buttonEvents[1].V_OutB.at(1).final_time, 4294967295u);
  EXPECT_FALSE(s.buttonEvents[1].V_IfB.at(0).state);

  ASSERT_EQ(s.capEvents.size(), 1u);
  EXPECT_EQ(s.capEvents[0].Min, 4294967295u);
  EXPECT_EQ(s.capEvents[0].V_OutC.at(0).target_val, 4294967295u);
}

// The devices declare ids 5 and 7, not 0 and 1; an axis map naming 5 loads with 5, while naming 0,
// the first device's position, fails because no device declared id 0.
TEST(Store, DeclaredDeviceIdsAreKeptAsWritten) {
  ScratchDir dir;
  // Builds a minimal valid file in which only the axis map's device_id varies.
  auto file = [](const std::string& reference) {
    return R"(<Root><Information><File version="v1.0.0.1" /><GlobalArg char_genrate="0" keyboard_layout="us" )"
           R"(pulse_duration="0" mouse_sensitivity="0" /><Devices><Device device_id="5" path="a" vid="0" pid="0" />)"
           R"(<Device device_id="7" path="b" vid="0" pid="0" /></Devices></Information><Mapping><Axis device_id=")" +
           reference +
           R"(" index="0" v_index="0" v_device_id="0" curve_type="S" is_reversed="false" rotate_group="0" )"
           R"(rotate="0" lower="0" center_lower="0" center_upper="0" upper="0" zoom="0" curve="0" x_pos="0" )"
           R"(y_pos="0" /><Events /></Mapping></Root>)";
  };
  WriteBytes(dir.File("ids.xml"), file("5"));
  ASSERT_EQ(NewMapConfig()->LoadMapConfig(dir.File("ids.xml")), 0) << LastError();
  EXPECT_EQ(Take().maps.at(0).device_id, 5u);
  WriteBytes(dir.File("ids.xml"), file("0"));
  EXPECT_EQ(NewMapConfig()->LoadMapConfig(dir.File("ids.xml")), -1);
  EXPECT_EQ(LastError(), texts::kAxisDeviceMissing);
}

// Replacing the event's cap condition with a second button condition shows that conditions are
// sorted into one list per kind, and that within the button list the fixture's index-3 condition
// stays ahead of the added index-9 one.
TEST(Store, ConditionsKeepDocumentOrderWithinEachKind) {
  ScratchDir dir;
  std::string text = Fixture();
  const std::string cap = R"(<Cap device_id="2" index="0" range="0,4500" />)";
  text.replace(text.find(cap), cap.size(), R"(<Button device_id="2" index="9" state="release" />)");
  WriteBytes(dir.File("order.xml"), text);
  ASSERT_EQ(NewMapConfig()->LoadMapConfig(dir.File("order.xml")), 0) << LastError();
  Snapshot s = Take();
  const AxisEvent& a = s.axisEvents.at(0);
  EXPECT_EQ(a.V_IfA.size(), 1u);
  ASSERT_EQ(a.V_IfB.size(), 2u);
  EXPECT_EQ(a.V_IfB[0].index, 3u);
  EXPECT_EQ(a.V_IfB[1].index, 9u);
  EXPECT_TRUE(a.V_IfC.empty());
}

// What TinyXML's own LoadFile reports for a file it can read.
std::string TinyXmlError(const std::string& path) {
  TiXmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(path.c_str()));
  return doc.ErrorDesc();
}

// Two kinds of failure: a path that cannot be opened as a regular file gets a fixed English text
// after it, while a file that opens but does not parse gets TinyXML's description instead.
TEST(Store, FilesThatCannotBeReadGiveTheOpenFailure) {
  MapConfig& store = *NewMapConfig();
  ScratchDir dir;
  ::mkfifo(dir.File("fifo").c_str(), 0600);
  // A missing file, a folder, /dev/null, a FIFO and the empty path each give the same open
  // failure.
  for (std::string path : {dir.File("missing.xml"), dir.path(), std::string("/dev/null"), dir.File("fifo"),
                           std::string()}) {
    SCOPED_TRACE(path);
    // A good load before each path means the check after the failure shows that the failure itself
    // emptied the store, and not a state left by the previous failed load.
    ASSERT_EQ(store.LoadMapConfig(DataPath("complete.xml")), 0);
    EXPECT_EQ(store.LoadMapConfig(path), -1);
    EXPECT_EQ(LastError(), path + "打开失败!Failed to open file");
    Snapshot s = Take();  // the earlier configuration is gone
    EXPECT_TRUE(s.devices.empty() && s.keyboard_layout.empty());
  }
  // These files exist and are read, but the empty file, an unclosed element and plain text each
  // fail in TinyXML's parser.
  for (auto [name, text] : {std::pair{"empty.xml", ""}, std::pair{"broken.xml", "<Root><Information>"},
                            std::pair{"junk.xml", "not xml at all"}}) {
    SCOPED_TRACE(name);
    WriteBytes(dir.File(name), text);
    EXPECT_EQ(store.LoadMapConfig(dir.File(name)), -1);
    EXPECT_EQ(LastError(), dir.File(name) + "打开失败!" + TinyXmlError(dir.File(name)));
  }
}

// Inputs the fuzzer found, read by the parser on a buffer of their exact size (so that the
// sanitizers see a read past the end) and by the store.
TEST(Store, FuzzerFindingsReadSafely) {
  // Every file in the fuzz folder is tried in turn.
  for (const auto& entry : std::filesystem::directory_iterator(DataPath("fuzz"))) {
    SCOPED_TRACE(entry.path().string());
    const std::string text = ReadBytes(entry.path().string());
    TiXmlDocument doc;
    MapConfigData config;
    // ReadMapDocument returns zero on success, so read is true only when TinyXML parses the text
    // and the document is then read without error.
    bool read = ParseXmlText(text, doc) && !ReadMapDocument(doc, config);
    // The store's load must succeed exactly when the two-step read does, so it accepts and refuses
    // the same inputs as its parts.
    EXPECT_EQ(NewMapConfig()->LoadMapConfig(entry.path().string()) == 0, read);
  }
}

TEST(Store, DeepNestingIsRefusedBeforeItOverflowsTheStack) {
  ScratchDir dir;
  // Each level is an a element with a '>' inside its attribute value, a comment holding tag-like
  // text and an empty c child; only the a elements nest.
  auto nested = [](size_t levels) {
    std::string text = "<Root>";
    for (size_t i = 0; i < levels; ++i) text += "<a x='>'><!-- <b> --><c/>";
    for (size_t i = 0; i < levels; ++i) text += "</a>";
    return text + "</Root>";
  };
  WriteBytes(dir.File("deep.xml"), nested(998));  // Root, 998 a and a c: 1,000 levels, parsed
  // Parsed at the limit, the file still fails, but only because it has no Information element.
  EXPECT_EQ(NewMapConfig()->LoadMapConfig(dir.File("deep.xml")), -1);
  EXPECT_EQ(LastError(), texts::kNoInformation);
  // 999 levels give Root, 999 a and c, 1,001 levels, one past the limit; 200,000 levels get the
  // same refusal.
  for (size_t levels : {999u, 200000u}) {
    WriteBytes(dir.File("deep.xml"), nested(levels));
    EXPECT_EQ(NewMapConfig()->LoadMapConfig(dir.File("deep.xml")), -1);
    EXPECT_EQ(LastError(), dir.File("deep.xml") + "打开失败!Error parsing Element.: nested deeper than 1000 "
                                                   "elements, the most a file may nest");
  }
}

// A file costs its reader time and memory in proportion to what it holds, under limits far
// above any real file that a refusal names: the nodes TinyXML would build, the attributes of
// one element (TinyXML's cost of each grows with their number) and the range pairs.
TEST(Store, WhatWouldCostTooMuchIsRefusedWithTheLimitItPasses) {
  ScratchDir dir;
  const std::string path = dir.File("large.xml");
  // Writes the text, expects the load to fail and returns the message for comparison.
  auto refused = [&](const std::string& text) {
    WriteBytes(path, text);
    EXPECT_EQ(NewMapConfig()->LoadMapConfig(path), -1);
    return LastError();
  };
  std::string many = "<Root>";
  // Root and a million a elements are 1,000,001 elements, one more than the limit.
  for (int i = 0; i < 1000000; ++i) many += "<a/>";
  EXPECT_EQ(refused(many + "</Root>"),
            path + "打开失败!Failed to open file: more than 1000000 elements, attributes, texts and comments, the most "
                   "a file may hold");

  std::string wide = "<Root";
  // 256 attributes on Root is exactly the limit, so the file parses and fails only for lacking
  // Information; adding b makes 257 and is refused.
  for (int i = 0; i < 256; ++i) wide += " a" + std::to_string(i) + "=''";
  EXPECT_EQ(refused(wide + "/>"), texts::kNoInformation);
  EXPECT_EQ(refused(wide + " b=''/>"),
            path + "打开失败!Failed to open file: an element with more than 256 attributes, the most one may have");

  // Range pairs count over the whole file.
  std::string pairs;
  // 999,000 pairs here plus the closing 0,1 give this condition 999,001 pairs, which together with
  // the fixture's other ranges stays within the whole file's limit.
  for (int i = 0; i < 999000; ++i) pairs += "0,1,";
  auto withPairs = [&] {
    const std::string condition = R"(<Axis device_id="1" index="0" range="0,100,200,300" />)";
    std::string text = Fixture();
    return text.replace(text.find(condition), condition.size(),
                        R"(<Axis device_id="1" index="0" range=")" + pairs + R"(0,1" />)");
  };
  WriteBytes(path, withPairs());
  ASSERT_EQ(NewMapConfig()->LoadMapConfig(path), 0) << LastError();
  EXPECT_EQ(Take().axisEvents.at(0).V_IfA.at(0).range.size(), 999001u);
  // Another 1,001 pairs bring this condition alone to 1,000,002, past the limit; the refusal
  // carries the condition's range_count text, and the limit is named in the error place's note.
  for (int i = 0; i < 1001; ++i) pairs += "0,1,";
  EXPECT_EQ(refused(withPairs()),
            texts::kIfAxis.range_count);
  EXPECT_EQ(MapConfigLastErrorPlace().note, "more than 1000000 range pairs, the most a file may hold");
}

// Every CR is stripped, leaving LF line ends only; the load reads it, and the save writes CRLF
// again, matching the fixture byte for byte.
TEST(Store, LineEndsOfEitherKindRead) {
  ScratchDir dir;
  std::string lf;
  for (char c : Fixture())
    if (c != '\r') lf += c;
  WriteBytes(dir.File("lf.xml"), lf);
  ASSERT_EQ(NewMapConfig()->LoadMapConfig(dir.File("lf.xml")), 0) << LastError();
  ASSERT_EQ(NewMapConfig()->SaveMapConfig(dir.File("saved.xml")), 0) << LastError();
  EXPECT_EQ(ReadBytes(dir.File("saved.xml")), Fixture());
}

TEST(Store, LastErrorTextOverLoadAndSave) {
  MapConfig& store = *NewMapConfig();
  ScratchDir dir;
  // The missing file sets the last error to its open failure.
  ASSERT_EQ(store.LoadMapConfig(dir.File("none.xml")), -1);
  std::string first = store.GetLastError();
  ASSERT_EQ(store.LoadMapConfig(DataPath("complete.xml")), 0);
  EXPECT_EQ(store.GetLastError(), first);  // a successful load keeps it
  ASSERT_EQ(store.SaveMapConfig(dir.File("saved.xml")), 0);
  EXPECT_EQ(store.GetLastError(), "");  // a save starts by clearing it
  ASSERT_EQ(store.SaveMapConfig(dir.File("no/such/folder.xml")), -1);
  // A save that cannot create its file names the path, then the system's text for the failure.
  EXPECT_EQ(LastError(), dir.File("no/such/folder.xml") + "保存失败!No such file or directory");
  // The visitor gets the store's members by reference in order: three unsigned values, then the
  // strings, then the devices, with the rest taken by the generic pack. A change made through them
  // stays in the store.
  store.AccessMapConfig([](unsigned&, unsigned&, unsigned&, std::string& layout, auto&&...) {
    layout.clear();
    return 0;
  });
  // The save is refused by its keyboard_layout check, and saved.xml still holds what the
  // successful save above wrote.
  ASSERT_EQ(store.SaveMapConfig(dir.File("saved.xml")), -1);
  EXPECT_EQ(LastError(), texts::kSaveKeyboardLayout);
  EXPECT_EQ(ReadBytes(dir.File("saved.xml")), Fixture());
}

TEST(Store, VisitorResultAndReentry) {
  MapConfig& store = *NewMapConfig();
  ScratchDir dir;
  // AccessMapConfig returns whatever the visitor returns.
  EXPECT_EQ(store.AccessMapConfig([](auto&&...) { return 7; }), 7);

  // The failed load empties the store, so the visitor starts with no devices.
  ASSERT_EQ(store.LoadMapConfig(dir.File("none.xml")), -1);
  int result = store.AccessMapConfig([&](unsigned& charGenrate, unsigned&, unsigned&, std::string&, std::string&,
                                         std::string&, std::vector<Device>& devices, auto&&...) {
    // The store's own operations work from inside the visitor, on the same members.
    EXPECT_TRUE(devices.empty());
    // Each step has its own negative result so a failure shows which nested call went wrong; the
    // nested calls run on the same thread that holds the store's lock and must not block on it.
    if (store.LoadMapConfig(DataPath("complete.xml")) != 0) return -2;
    // The references passed in already show what the nested load put in the store, so they point
    // at its members rather than at copies.
    EXPECT_EQ(devices.size(), 3u);
    EXPECT_EQ(charGenrate, 1u);
    devices[0].product_name = "changed inside";
    if (store.SaveMapConfig(dir.File("inner.xml")) != 0) return -3;
    std::string file, library;
    if (store.ReadConfigVersion(dir.File("inner.xml"), file, library) != 0) return -4;
    return store.AccessMapConfig([](auto&&...) { return 5; });
  });
  EXPECT_EQ(result, 5);
  // Reloading the saved file shows that the change made through the reference was written by the
  // nested save.
  ASSERT_EQ(store.LoadMapConfig(dir.File("inner.xml")), 0);
  EXPECT_EQ(Take().devices.at(0).product_name, "changed inside");

  store.AccessMapConfig([](unsigned&, unsigned&, unsigned&, std::string&, std::string&, std::string&,
                           std::vector<Device>& devices, auto&&...) {
    // With no devices left, the save is refused by its device check.
    devices.clear();
    return 0;
  });
  EXPECT_EQ(store.SaveMapConfig(dir.File("inner.xml")), -1);
  EXPECT_EQ(LastError(), texts::kSaveNoDevice);
}

TEST(Store, EmptyVisitorThrowsAndFreesTheLock) {
  MapConfig& store = *NewMapConfig();
  // A default-constructed visitor has no target, so calling it throws std::bad_function_call out
  // of AccessMapConfig.
  EXPECT_THROW(store.AccessMapConfig(MapConfigVisitor()), std::bad_function_call);
  struct ThrowingVisit {};
  // An exception thrown by the visitor reaches the caller unchanged.
  EXPECT_THROW(store.AccessMapConfig([](auto&&...) -> int { throw ThrowingVisit(); }), ThrowingVisit);
  // Another thread gets the lock.
  auto other = std::async(std::launch::async, [&] { return store.LoadMapConfig(DataPath("complete.xml")); });
  // The ten-second bound makes a lock that stayed held fail the test instead of hanging it.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(other.get(), 0);
}

TEST(Store, ReadConfigVersionLeavesTheConfigurationAlone) {
  MapConfig& store = *NewMapConfig();
  ScratchDir dir;
  std::string text = Fixture();
  // The version literal has 8 characters; it is replaced with v2.0.
  text.replace(text.find("v1.0.0.1"), 8, "v2.0");
  WriteBytes(dir.File("v2.xml"), text);
  ASSERT_EQ(store.LoadMapConfig(DataPath("complete.xml")), 0);

  // The out strings start non-empty so that the test sees them overwritten.
  std::string file = "x", library = "y";
  EXPECT_EQ(store.ReadConfigVersion(dir.File("v2.xml"), file, library), 0);
  EXPECT_EQ(file, "v2.0");
  EXPECT_EQ(library, "v1.0.0.1");
  // Reading the version leaves the loaded configuration in place: the fixture's three devices
  // remain.
  EXPECT_EQ(Take().devices.size(), 3u);
  EXPECT_EQ(store.LoadMapConfig(dir.File("v2.xml")), -1);
  EXPECT_EQ(LastError(), texts::kBadVersion);

  // Removes the 15-character version attribute, leaving a File element without a version; it reads
  // as an empty file version and the call still returns 0.
  text.replace(text.find(R"( version="v2.0")"), 15, "");
  WriteBytes(dir.File("none.xml"), text);
  EXPECT_EQ(store.ReadConfigVersion(dir.File("none.xml"), file, library), 0);
  EXPECT_EQ(file, "");

  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"<Other />", texts::kNoRoot},
      {"<Root><Mapping /></Root>", texts::kNoInformation},
      {"<Root><Information><GlobalArg /></Information></Root>", texts::kNoFile},
      {"<Root><Information>", ""},
  };
  // Each case lacks one more level: no Root, no Information, no File, or an unclosed document, for
  // which TinyXML's own error is expected after the path (the empty message marks that case).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteBytes(dir.File("bad.xml"), c.text);
    EXPECT_EQ(store.ReadConfigVersion(dir.File("bad.xml"), file, library), -1);
    if (c.message.empty())
      EXPECT_EQ(LastError(), dir.File("bad.xml") + "打开失败!" + TinyXmlError(dir.File("bad.xml")));
    else
      EXPECT_EQ(LastError(), c.message);
  }
  EXPECT_EQ(store.ReadConfigVersion(dir.File("missing.xml"), file, library), -1);
  EXPECT_EQ(LastError(), dir.File("missing.xml") + "打开失败!Failed to open file");
}

// CodePageScope switches to the GBK code page for the rest of the test; paths and messages then
// travel in that code page.
TEST(Store, MessagesAndPathsInTheGbkCodePage) {
  MapConfig& store = *NewMapConfig();
  ScratchDir dir;
  std::string utf8Path = dir.File("配置.xml");
  WriteBytes(utf8Path, Fixture());
  CodePageScope gbk(CodePage::Gbk);
  std::string gbkPath = Utf8ToAnsi(utf8Path);
  // The path has non-ASCII characters, so its GBK form must differ from the UTF-8 one, or no
  // conversion would be exercised.
  ASSERT_NE(gbkPath, utf8Path);
  ASSERT_EQ(store.LoadMapConfig(gbkPath), 0) << LastError();
  EXPECT_EQ(Take().aircraft_name, "F/A-18C 大黄蜂");  // texts are carried as they are

  std::string missing = Utf8ToAnsi(dir.File("缺少.xml"));
  ASSERT_EQ(store.LoadMapConfig(missing), -1);
  // The fixed text between the path and the English part comes back as code-page bytes, not UTF-8.
  EXPECT_EQ(store.GetLastError(), missing + "\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC!Failed to open file");

  std::string text = Fixture();
  text.replace(text.find("v1.0.0.1"), 8, "v0");
  WriteBytes(utf8Path, text);
  ASSERT_EQ(store.LoadMapConfig(gbkPath), -1);
  // Texts from the library are converted into the code page, and converting back gives the UTF-8
  // text again.
  EXPECT_EQ(store.GetLastError(), Utf8ToAnsi(texts::kBadVersion));
  EXPECT_EQ(AnsiToUtf8(store.GetLastError()), texts::kBadVersion);
  ASSERT_EQ(store.LoadMapConfig(Utf8ToAnsi(DataPath("complete.xml"))), 0);
  // The folder does not exist, so the save fails; converted back, the message names the UTF-8 path
  // followed by the save failure text.
  ASSERT_EQ(store.SaveMapConfig(Utf8ToAnsi(dir.File("无/x.xml"))), -1);
  EXPECT_EQ(AnsiToUtf8(store.GetLastError()), dir.File("无/x.xml") + "保存失败!No such file or directory");
}

}  // namespace
}  // namespace vorn::mapconfig::test
