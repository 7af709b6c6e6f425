#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "CodePage.h"
#include "FirmwareUpdate.h"
#include "SimFixture.h"
#include "Texts.h"

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;
using R = _UPDATE_REMIND;

const std::string kSerialA = "112233445566778899AABBCC";  // stick, part 0xBE01
const std::string kSerialL = "3344556677889900AABBCCDD";  // loader, part 0xBE20, in update mode

nlohmann::json Scenario() {
  nlohmann::json partA = {{"type", 0xBE01}, {"serial", kSerialA}, {"hardware_type", 7},
                          {"hardware_version", 0x0102}, {"firmware_type", 9}};
  nlohmann::json partB = {{"type", 0xBE10}, {"serial", "2233445566778899AABBCCDD"}};
  nlohmann::json partL = {{"type", 0xBE20}, {"serial", kSerialL}, {"hardware_type", 7},
                          {"hardware_version", 0x0102}, {"firmware_type", 9}, {"mode", 1}};
  // The loader stays on the bus when restarted: the library has to read it on by itself.
  return {{"devices",
           {MakerDevice("stick", 0x101, {{"parts", {partA, partB}}}),
            MakerDevice("loader", 0x102, {{"parts", {partL}}, {"ignore_restart", true}})}}};
}

struct FirmwareLayout {
  uint16_t hardware_type = 7, firmware_type = 9, hardware_version = 0x01FF;  // the low byte is not compared
  uint16_t checksum = 0xABCD;
  int64_t length_field = -1;  // -1: the body's length
};

std::string Hex(const std::vector<uint8_t>& bytes) { return devsim::ToHex(bytes.data(), bytes.size()); }

std::vector<uint8_t> Body(size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(0x11 * (i + 1) + (i >> 8));
  return b;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> FirmwareBytes(const std::vector<uint8_t>& body, const FirmwareLayout& layout = {}) {
  std::vector<uint8_t> f;
  Put16(f, layout.hardware_type);
  Put16(f, layout.firmware_type);
  Put16(f, layout.hardware_version);
  Put16(f, 0x5A5A);
  f.insert(f.end(), body.begin(), body.end());
  uint32_t length = layout.length_field < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(layout.length_field);
  Put16(f, static_cast<uint16_t>(length));
  Put16(f, static_cast<uint16_t>(length >> 16));
  Put16(f, layout.checksum);
  return f;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// How many descriptors of this process refer to the file.
int OpenDescriptorsTo(const fs::path& file) {
  const std::string wanted = fs::weakly_canonical(file).string();
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() == wanted) count++;
  }
  return count;
}

class FirmwareUpdateTest : public SimTest {
 public:
  void SetUp() override {
    StartSim(Scenario());
    SetManualClock(5000);  // the update's clock moves only when a test says so
    ASSERT_EQ(hid().OpenDevices(), 0);
    log_.Attach(&hid());
    hid().CB_UpdateProgress([this](const double& percent, const _UPDATE_REMIND& remind) {
      std::lock_guard<std::mutex> g(lock_);
      progress_.emplace_back(percent, remind);
    });
    ASSERT_TRUE(log_.WaitForParts(PathOf("stick"), 2));
    ASSERT_TRUE(log_.WaitForParts(PathOf("loader"), 1));
    Commands("stick");
    Commands("loader");
  }
  void TearDown() override {
    SetAnsiCodePage(CodePage::Utf8);
    SimTest::TearDown();
  }

  fs::path Firmware(const std::string& name, const std::vector<uint8_t>& body, const FirmwareLayout& layout = {}) {
    fs::path path = folder_ / name;
    WriteFile(path, FirmwareBytes(body, layout));
    return path;
  }

  // The update commands and commands 4, 24 and 64 a device received since the last call, as
  // hex; command 24 to the whole device (the mode query) shows as "query".
  std::vector<std::string> Commands(const char* device) {
    std::vector<std::string> out;
    const nlohmann::json answer = Ctl({{"cmd", "frames"}, {"device", device}, {"clear", true}});
    for (auto& f : answer["frames"]) {
      std::string hex = f;
      int command = std::stoi(hex.substr(12, 2), nullptr, 16);
      bool query = hex.substr(2, 8) == "01000000" && command == 24;
      if (command == 4 || command == 64 || (command >= 32 && command <= 37) || (command == 24 && !query))
        out.push_back(hex);
      else if (query)
        out.push_back("query");
    }
    return out;
  }
  std::vector<std::pair<double, R>> Progress() {
    std::lock_guard<std::mutex> g(lock_);
    return progress_;
  }
  std::vector<R> Reminds() {
    std::vector<R> out;
    for (auto& [p, r] : Progress()) out.push_back(r);
    return out;
  }
  bool WaitForRemind(R remind, int timeoutMs = 5000) {
    return WaitFor([&] {
      for (auto& [p, r] : Progress())
        if (r == remind) return true;
      return false;
    }, timeoutMs);
  }
  // The update has started and its first block has reached the stick: on the Linux backend
  // a frame is still on its way for a moment after the library wrote it.
  bool WaitForFirstBlock() {
    return WaitForRemind(R::STARTED) && WaitFor([&] {
      const nlohmann::json sent = Ctl({{"cmd", "frames"}, {"device", "stick"}});
      for (auto& f : sent["frames"])
        if (f.get<std::string>().substr(12, 2) == "21") return true;
      return false;
    });
  }
  static bool Ends(R r) {
    return r != R::STARTED && r != R::PROGRESS && r != R::VERIFYING && r != R::BUSY && r != R::RESUME &&
           r != R::RESUME_BACK;
  }
  // Waits for the outcome of the update and gives it.
  R Outcome(int timeoutMs = 8000) {
    R outcome = R::STARTED;
    WaitFor([&] {
      for (auto& [p, r] : Progress())
        if (Ends(r)) {
          outcome = r;
          return true;
        }
      return false;
    }, timeoutMs);
    return outcome;
  }
  void ClearProgress() {
    std::lock_guard<std::mutex> g(lock_);
    progress_.clear();
  }
  nlohmann::json Fault(nlohmann::json f, const char* device = "stick", uint32_t part = 0xBE01) {
    f["cmd"] = "fault";
    f["device"] = device;
    f["part"] = part;
    return Ctl(f);
  }
  nlohmann::json Image(const char* device = "stick", uint32_t part = 0xBE01) {
    return Ctl({{"cmd", "update_image"}, {"device", device}, {"part", part}});
  }
  // How often the library has opened the stick.
  int StickOpens() { return Ctl({{"cmd", "stats"}})["devices"]["stick"]["opens"].get<int>(); }
  // After an update that ran (the stick left the bus and came back as it entered the update
  // mode, and again at the restart that ends it; `opens` from before the start): the stick is
  // opened again after both, back in normal mode, and its part is known again. Without the
  // second open the record may still be the one the restart is about to take off the bus.
  bool StickBack(int opens) {
    return WaitFor([&] {
      if (StickOpens() < opens + 2 || Image()["mode"] != 0) return false;
      std::lock_guard<DeviceMutex> g(hid().DeviceLock);
      auto parts = hid().hw_part_map.find(PathOf("stick"));
      if (parts == hid().hw_part_map.end() || !parts->second.count(0xBE01)) return false;
      const HwPartInfo& p = parts->second.at(0xBE01);
      return p.info_complete && p.device_mode == 0;
    }, 5000);
  }
  // The update ended with the stop command to the whole device and then the restart (the
  // heartbeat may restart the device again once the restart answer took its part away).
  static bool EndsWithStopAndRestart(const std::vector<std::string>& commands) {
    const std::string stop = "0201000000012400000000000000", restart = "0201000000010400000000000000";
    auto at = std::find(commands.begin(), commands.end(), stop);
    return at != commands.end() && at + 1 != commands.end() && at[1] == restart &&
           // After the restart only more restarts, or the query of the device come back.
           std::all_of(at + 1, commands.end(), [&](const std::string& c) { return c == restart || c == "query"; });
  }
  // Lets the update thread look at the clock a few times, for checks that something did not happen.
  static void LetUpdateLook() { SleepMs(100); }

  EventLog log_;
  std::mutex lock_;
  std::vector<std::pair<double, R>> progress_;
};

TEST_F(FirmwareUpdateTest, CompleteUpdateOfASmallFile) {
  const auto body = Body(8);
  const fs::path file = Firmware("small.bin", body);
  const int opens = StickOpens();
  ASSERT_EQ(hid().StartUpdate(kSerialA, file.string()), 0);
  ASSERT_EQ(Outcome(), R::SUCCEEDED);
  EXPECT_EQ(Progress(), (std::vector<std::pair<double, R>>{
                            {0.0, R::STARTED}, {0.0, R::PROGRESS}, {0.5, R::PROGRESS}, {0.99999, R::VERIFYING},
                            {1.0, R::SUCCEEDED}}));
  ASSERT_TRUE(WaitFor([&] { return Image()["mode"] == 0; }));
  EXPECT_EQ(Commands("stick"), (std::vector<std::string>{
                                   "0201000000014000000000000000",  // enter update mode; the stick comes back
                                   "query",
                                   "0201be0000012000000000000000",  // start
                                   "0201be0000082100000011223344",  // blocks: offset, 4 body bytes
                                   "0201be0000082104000055667788",
                                   "0201be0000042208000000000000",  // length
                                   "0201be00000323cdab0000000000",  // checksum
                                   "0201000000012400000000000000",  // stop, to the whole device
                                   "0201000000010400000000000000",  // restart
                               }));
  nlohmann::json image = Image();
  EXPECT_EQ(image["image"], Hex(body));
  EXPECT_EQ(image["length"], 8);
  EXPECT_EQ(image["checksum"], 0xABCD);
  EXPECT_EQ(OpenDescriptorsTo(file), 0);
  // The restarted stick comes back in normal mode and is read as before.
  EXPECT_TRUE(StickBack(opens));
  uint8_t data[4];
  EXPECT_EQ(hid().ReadFlash(kSerialA, 0x9C, data), 0);
}

// A confirmed block, length or resume is reported before the next frame goes out; only the
// start is reported after its first block.
TEST_F(FirmwareUpdateTest, ProgressIsReportedBeforeTheNextFrame) {
  std::vector<std::pair<R, int>> seen;  // each report and the update frames sent before it
  hid().CB_UpdateProgress([&](const double&, const _UPDATE_REMIND& remind) {
    SleepMs(30);  // a frame already written reaches the simulator meanwhile
    int frames = 0;
    const nlohmann::json sent = Ctl({{"cmd", "frames"}, {"device", "stick"}});
    for (auto& f : sent["frames"]) {
      const int command = std::stoi(f.get<std::string>().substr(12, 2), nullptr, 16);
      frames += command >= 33 && command <= 35;
    }
    std::lock_guard<std::mutex> g(lock_);
    seen.emplace_back(remind, frames);
    progress_.emplace_back(0.0, remind);
  });
  Fault({{"command", 33}, {"kind", "lose"}, {"skip", 1}});  // the second block's answer: a resume follows
  ASSERT_EQ(hid().StartUpdate(kSerialA, Firmware("order.bin", Body(12)).string()), 0);
  ASSERT_TRUE(WaitFor([&] { return Progress().size() == 2; }));
  LetUpdateLook();
  AdvanceManualClock(1001);
  ASSERT_EQ(Outcome(), R::SUCCEEDED);
  std::lock_guard<std::mutex> g(lock_);
  EXPECT_EQ(seen, (std::vector<std::pair<R, int>>{{R::STARTED, 1},
                                                  {R::PROGRESS, 1},
                                                  {R::RESUME, 2},
                                                  {R::PROGRESS, 3},
                                                  {R::VERIFYING, 4},
                                                  {R::SUCCEEDED, 5}}));
}

TEST_F(FirmwareUpdateTest, StartFailuresGiveTheirResultsAndTextsAndCloseTheFile) {
  using namespace hid_text;
  const auto body = Body(16);
  struct Case {
    const char* name;
    fs::path file;
    int result;
    std::string text;  // UTF-8
    std::string serial = kSerialA;
  };
  const fs::path missing = folder_ / "missing.bin";
  const fs::path missingWide = folder_ / "固件" / "缺少.bin";
  const fs::path sparse = folder_ / "huge.bin";
  {
    // Body length 0x1000000: one more than a 24-bit offset can reach. Sparse, so cheap.
    auto bytes = FirmwareBytes({}, {});
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 8);
    WriteFile(sparse, head);
    fs::resize_file(sparse, 8 + 0x1000000);
    std::ofstream out(sparse, std::ios::binary | std::ios::app);
    const char tail[6] = {0, 0, 0, 1, 0, 0};
    out.write(tail, 6);
  }
  const fs::path folder = folder_ / "folder.bin";
  fs::create_directories(folder);
  const fs::path fifo = folder_ / "fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path tiny = folder_ / "tiny.bin";
  WriteFile(tiny, std::vector<uint8_t>(13, 0));
  const std::vector<Case> cases = {
      {"missing", missing, 1, kUpdateOpenPrefix + missing.string() + kUpdateOpenSuffix},
      {"missing, non-ASCII", missingWide, 1, kUpdateOpenPrefix + missingWide.string() + kUpdateOpenSuffix},
      {"a folder", folder, 1, kUpdateOpenPrefix + folder.string() + kUpdateOpenSuffix},
      {"a FIFO, which must not block", fifo, 1, kUpdateOpenPrefix + fifo.string() + kUpdateOpenSuffix},
      {"shorter than 14 bytes", tiny, 2, kUpdateLengthMismatch},
      {"length field too big", Firmware("long.bin", body, {.length_field = 17}), 2, kUpdateLengthMismatch},
      {"length field too small", Firmware("short.bin", body, {.length_field = 12}), 2, kUpdateLengthMismatch},
      {"empty body", Firmware("empty.bin", {}), 2, kUpdateLengthMismatch},
      {"body beyond 24 bits", sparse, 2, kUpdateLengthMismatch},
      {"hardware type", Firmware("hw.bin", body, {.hardware_type = 8}), 3, kUpdateHardwareType},
      {"hardware type, non-ASCII path", Firmware("固件/硬件.bin", body, {.hardware_type = 8}), 3, kUpdateHardwareType},
      {"firmware type", Firmware("fw.bin", body, {.firmware_type = 1}), 4, kUpdateFirmwareType},
      {"hardware version", Firmware("ver.bin", body, {.hardware_version = 0x0202}), 5, kUpdateHardwareVersion},
      {"no such part", Firmware("ok.bin", body), 8, kUpdateNoPart, "nope"},
  };
  for (CodePage cp : {CodePage::Utf8, CodePage::Gbk}) {
    SetAnsiCodePage(cp);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (cp == CodePage::Gbk ? " (GBK)" : " (UTF-8)"));
      EXPECT_EQ(hid().StartUpdate(k.serial, Utf8ToAnsi(k.file.string())), k.result);
      EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(k.text));
      EXPECT_EQ(OpenDescriptorsTo(k.file), 0);
    }
  }
  SetAnsiCodePage(CodePage::Utf8);
  EXPECT_TRUE(Commands("stick").empty()) << "nothing is sent for a refused file";
  EXPECT_TRUE(Progress().empty());

  if (LinuxBackend()) return;  // the writes to a testbed node cannot be made to fail
  // The write of command 64 fails.
  const fs::path ok = Firmware("ok.bin", body);
  Ctl({{"cmd", "fail_writes"}, {"device", "stick"}});
  EXPECT_EQ(hid().StartUpdate(kSerialA, ok.string()), 6);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(kUpdateEnterFailed));
  EXPECT_EQ(OpenDescriptorsTo(ok), 0);
}

TEST(RequestUpdateModeTest, ChecksThePartThenAsksForTheUpdateMode) {
  HwPartInfo part;
  part.hardware_type = 7;
  part.firmware_type = 9;
  part.hardware_version = 0x0102;
  FirmwareHeader header{7, 9, 0x01FF, 0, 8, 0};
  struct Case {
    const char* name;
    uint16_t hardware_type, firmware_type, hardware_version;
    uint8_t mode;
    int failing_send;  // which send fails (1-based), 0: none
    int result;
    std::vector<uint8_t> sent;  // commands
  };
  const Case cases[] = {
      {"accepted", 7, 9, 0x0100, 0, 0, 0, {64}},
      {"already in update mode", 7, 9, 0x0100, 1, 0, 0, {64, 24}},
      {"hardware type", 6, 9, 0x0100, 1, 0, 3, {}},
      {"firmware type", 7, 8, 0x0100, 1, 0, 4, {}},
      {"hardware version", 7, 9, 0x0201, 1, 0, 5, {}},
      {"command 64 fails", 7, 9, 0x0100, 1, 1, 6, {64}},
      {"command 24 fails", 7, 9, 0x0100, 1, 2, 7, {64, 24}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    header.hardware_type = k.hardware_type;
    header.firmware_type = k.firmware_type;
    header.hardware_version = k.hardware_version;
    part.device_mode = k.mode;
    std::vector<uint8_t> sent;
    int result = RequestUpdateMode(header, part, [&](const Frame& f) {
      EXPECT_EQ(ReadU32(&f[1]), kDestinationDevice);
      EXPECT_EQ(f[5], 1);
      sent.push_back(f[6]);
      return static_cast<int>(sent.size()) != k.failing_send;
    });
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(sent, k.sent);
  }
}

TEST_F(FirmwareUpdateTest, ArmedStartIsReplacedAndARunningOneIsNotDisturbed) {
  const auto first = Body(16), second = Body(20);
  const fs::path f1 = Firmware("first.bin", first), f2 = Firmware("second.bin", second), f3 = Firmware("third.bin", Body(8));
  // Neither part of the stick sees the first command 64: the update stays armed, and the
  // stick stays on the bus for the second one (a part that took it would restart the stick,
  // and a command 64 written meanwhile would be lost with its handle).
  Fault({{"command", 64}, {"kind", "drop"}});
  Fault({{"command", 64}, {"kind", "drop"}}, "stick", 0xBE10);
  ASSERT_EQ(hid().StartUpdate(kSerialA, f1.string()), 0);
  EXPECT_EQ(OpenDescriptorsTo(f1), 1);
  // Every block answer is lost from now on, so the update below stalls after its first block.
  Fault({{"command", 33}, {"kind", "lose"}, {"count", -1}});
  ASSERT_EQ(hid().StartUpdate(kSerialA, f2.string()), 0);
  EXPECT_EQ(OpenDescriptorsTo(f1), 0) << "the armed file is closed when it is replaced";
  ASSERT_TRUE(WaitForFirstBlock());

  EXPECT_EQ(hid().StartUpdate(kSerialA, f3.string()), 9);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(hid_text::kUpdateRunning));
  EXPECT_EQ(OpenDescriptorsTo(f3), 0);
  EXPECT_EQ(OpenDescriptorsTo(f2), 1);

  // The running update goes on with its own file once the part answers again.
  Ctl({{"cmd", "clear_faults"}, {"device", "stick"}, {"part", 0xBE01}});
  AdvanceManualClock(1001);  // a resume query; the part says it has the first block
  ASSERT_EQ(Outcome(), R::SUCCEEDED);
  EXPECT_EQ(Image()["image"], Hex(second));
  EXPECT_EQ(OpenDescriptorsTo(f2), 0);
  auto r = Reminds();
  EXPECT_EQ(std::count(r.begin(), r.end(), R::RESUME), 1);
}

TEST_F(FirmwareUpdateTest, BodyLengthNotAMultipleOfFourEndsInOffsetMismatch) {
  const auto body = Body(6);
  const fs::path file = Firmware("odd.bin", body);
  ASSERT_EQ(hid().StartUpdate(kSerialA, file.string()), 0);
  ASSERT_EQ(Outcome(), R::OFFSET_MISMATCH);
  EXPECT_EQ(Progress(), (std::vector<std::pair<double, R>>{
                            {0.0, R::STARTED}, {0.0, R::PROGRESS}, {4.0 / 6.0, R::PROGRESS}, {0.0, R::OFFSET_MISMATCH}}));
  ASSERT_TRUE(WaitFor([&] { return Image()["mode"] == 0; }));
  EXPECT_EQ(Commands("stick"), (std::vector<std::string>{
                                   "0201000000014000000000000000",
                                   "query",
                                   "0201be0000012000000000000000",
                                   "0201be0000082100000011223344",
                                   "0201be0000082104000055660600",  // the last 2 body bytes, then the length field's
                                   "0201000000012400000000000000",
                                   "0201000000010400000000000000",
                               }));
  EXPECT_EQ(OpenDescriptorsTo(file), 0);
}

TEST_F(FirmwareUpdateTest, SilenceAfterABlockGivesThreeResumeQueriesThenTimeout) {
  Fault({{"command", 33}, {"kind", "lose"}, {"count", -1}});
  Fault({{"command", 37}, {"kind", "lose"}, {"count", -1}});
  ASSERT_EQ(hid().StartUpdate(kSerialA, Firmware("silent.bin", Body(16)).string()), 0);
  ASSERT_TRUE(WaitForRemind(R::STARTED));
  const uint32_t start = ClockMs();  // the start answer's time: the clock stands still
  size_t queries = 0;
  auto resumeQueries = [&] {
    for (auto& hex : Commands("stick"))
      if (hex == "0201be0000012500000000000000") queries++;
    return queries;
  };
  // Each query restarts the silence: they come at 1001, 2002 and 3003 ms, and no fourth.
  for (uint32_t at : {1001u, 2002u, 3003u}) {
    SetManualClock(start + at - 1);
    LetUpdateLook();
    EXPECT_EQ(resumeQueries(), at / 1001 - 1) << "before " << at;
    SetManualClock(start + at);
    EXPECT_TRUE(WaitFor([&] { return resumeQueries() == at / 1001; })) << "at " << at;
  }
  SetManualClock(start + 7003);
  LetUpdateLook();
  EXPECT_EQ(resumeQueries(), 3u);
  EXPECT_EQ(Reminds(), (std::vector<R>{R::STARTED}));
  SetManualClock(start + 7004);  // 4000 ms after the last query
  ASSERT_EQ(Outcome(), R::TIMEOUT);
  EXPECT_EQ(Progress().back().first, 0.0);
  ASSERT_TRUE(WaitFor([&] { return Image()["mode"] == 0; }));
  auto commands = Commands("stick");
  EXPECT_TRUE(EndsWithStopAndRestart(commands)) << ::testing::PrintToString(commands);
  EXPECT_EQ(commands.front(), "0201000000012400000000000000");
}

TEST_F(FirmwareUpdateTest, ResumeAfterALostAnswerOrALostBlock) {
  const auto body = Body(12);
  struct Case {
    const char* name;
    std::vector<nlohmann::json> faults;
    R remind;
    double percent;
    std::vector<std::string> blocks;  // offsets of the blocks sent, in order
  };
  const nlohmann::json loseSecond = {{"command", 33}, {"kind", "lose"}, {"skip", 1}};
  const Case cases[] = {
      // The part took the second block and its answer was lost: go on after it.
      {"answer lost", {loseSecond}, R::RESUME, 4.0 / 12.0, {"000000", "040000", "080000"}},
      // The part never saw the second block: send it again.
      {"block lost", {{{"command", 33}, {"kind", "drop"}, {"skip", 1}}}, R::RESUME_BACK, 0.0,
       {"000000", "040000", "040000", "080000"}},
      // The part says it is one block behind.
      {"resume one back", {loseSecond, {{"command", 37}, {"kind", "back"}}}, R::RESUME_BACK, 0.0,
       {"000000", "040000", "040000", "080000"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ClearProgress();
    for (const auto& f : k.faults) Fault(f);
    const int opens = StickOpens();
    ASSERT_EQ(hid().StartUpdate(kSerialA, Firmware("resume.bin", body).string()), 0);
    ASSERT_TRUE(WaitFor([&] { return Progress().size() == 2; }));  // started, first block confirmed
    LetUpdateLook();
    AdvanceManualClock(1001);
    ASSERT_EQ(Outcome(), R::SUCCEEDED);
    auto p = Progress();
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[2], std::make_pair(k.percent, k.remind));
    EXPECT_EQ(Image()["image"], Hex(body));
    std::vector<std::string> blocks;
    for (auto& hex : Commands("stick"))
      if (hex.size() == 28 && hex.substr(12, 2) == "21") blocks.push_back(hex.substr(14, 6));
    EXPECT_EQ(blocks, k.blocks);
    ASSERT_TRUE(StickBack(opens));
  }
}

TEST_F(FirmwareUpdateTest, UnplugDuringTheUpdateReportsDeviceGoneOnce) {
  Fault({{"command", 33}, {"kind", "lose"}, {"count", -1}});
  const fs::path file = Firmware("gone.bin", Body(16));
  ASSERT_EQ(hid().StartUpdate(kSerialA, file.string()), 0);
  ASSERT_TRUE(WaitForFirstBlock());
  Commands("stick");
  Ctl({{"cmd", "unplug"}, {"device", "stick"}});
  ASSERT_EQ(Outcome(), R::DEVICE_GONE);
  EXPECT_EQ(Progress().back(), std::make_pair(0.0, R::DEVICE_GONE));
  EXPECT_EQ(OpenDescriptorsTo(file), 0);
  AdvanceManualClock(8000);  // no time-out follows
  LetUpdateLook();
  EXPECT_EQ(Reminds(), (std::vector<R>{R::STARTED, R::DEVICE_GONE}));
  EXPECT_TRUE(Commands("stick").empty());

  // Plugged in again, the part still waits in its update mode: a new start is taken and runs.
  Ctl({{"cmd", "clear_faults"}, {"device", "stick"}, {"part", 0xBE01}});
  size_t mark = log_.Size();
  Ctl({{"cmd", "plug"}, {"device", "stick"}});
  ASSERT_TRUE(log_.WaitForParts(PathOf("stick"), 1, mark));
  ClearProgress();
  ASSERT_EQ(hid().StartUpdate(kSerialA, file.string()), 0);
  EXPECT_EQ(Outcome(), R::SUCCEEDED);
}

// The update thread delivers the progress: an open from inside it replaces the opening the
// update ran in, whose threads all end (the other kinds of callback: NestedOpenTest).
TEST_F(FirmwareUpdateTest, OpenFromInsideTheProgressCallbackLeavesNoThreadBehind) {
  ASSERT_EQ(hid().CloseDevices(), 0);
  const int before = ProcessThreads();
  ASSERT_EQ(hid().OpenDevices(), 0);
  log_.Attach(&hid());
  ASSERT_TRUE(log_.WaitForParts(PathOf("stick"), 2));
  std::atomic<bool> nested{false}, opened{false};
  hid().CB_UpdateProgress([&](const double&, const _UPDATE_REMIND&) {
    if (nested.exchange(true)) return;
    hid().OpenDevices();
    opened = true;
  });
  ASSERT_EQ(hid().StartUpdate(kSerialA, Firmware("nested.bin", Body(16)).string()), 0);
  ASSERT_TRUE(WaitFor([&] { return opened.load(); }));
  EXPECT_TRUE(
      WaitFor([&] { return hid().running_heartbeats.load() == 1 && hid().running_notifiers.load() == 1; }, 3000))
      << hid().running_heartbeats.load() << " heartbeats, " << hid().running_notifiers.load()
      << " notification threads";
  CloseOrAbort();
  EXPECT_TRUE(WaitFor([&] { return ProcessThreads() <= before; }, 3000))
      << ProcessThreads() << " threads after the close, " << before << " before the open";
}

TEST_F(FirmwareUpdateTest, BusyPartIsWaitedFor) {
  Fault({{"command", 32}, {"kind", "busy"}, {"value", 50}});
  const auto body = Body(8);
  ASSERT_EQ(hid().StartUpdate(kSerialA, Firmware("busy.bin", body).string()), 0);
  ASSERT_EQ(Outcome(), R::SUCCEEDED);
  EXPECT_EQ(Reminds(), (std::vector<R>{R::BUSY, R::STARTED, R::PROGRESS, R::PROGRESS, R::VERIFYING, R::SUCCEEDED}));
  EXPECT_EQ(Image()["image"], Hex(body));
}

TEST_F(FirmwareUpdateTest, PartAlreadyInUpdateModeIsUpdatedWithoutEnumeratingAgain) {
  const auto body = Body(16);
  const uint64_t opens = Ctl({{"cmd", "stats"}})["devices"]["loader"]["opens"];
  ASSERT_EQ(hid().StartUpdate(kSerialL, Firmware("loader.bin", body).string()), 0);
  ASSERT_EQ(Outcome(), R::SUCCEEDED);
  // Stopped and restarted: the restart may still be on its way to the loader.
  ASSERT_TRUE(WaitFor([&] { return Image("loader", 0xBE20)["mode"] == 0; }));
  EXPECT_EQ(Image("loader", 0xBE20)["image"], Hex(body));
  auto commands = Commands("loader");
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
            (std::vector<std::string>{"0201000000014000000000000000", "query", "0220be0000012000000000000000"}));
  EXPECT_EQ(Ctl({{"cmd", "stats"}})["devices"]["loader"]["opens"], opens);

  // The loader does not leave the bus on the restart: the library reads it on by itself.
  std::atomic<int> reports{0};
  hid().CB_Data([&](const std::string& path, const std::vector<uint8_t>&) {
    if (path == PathOf("loader")) reports++;
  });
  Ctl({{"cmd", "report"}, {"device", "loader"}, {"bytes", "01020304"}});
  EXPECT_TRUE(WaitFor([&] { return reports.load() == 1; }));
}

TEST_F(FirmwareUpdateTest, PartFaultsAbortWithTheirCodeThenStopAndRestart) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    R outcome;
    bool silence = false;  // the fault needs a resume query
  };
  const Case cases[] = {
      {"start refused", {{"command", 32}, {"kind", "result"}, {"value", 0}}, R::REFUSED},
      {"block error FF", {{"command", 33}, {"kind", "refuse"}, {"value", 0xFFFFFF}, {"skip", 1}}, R::BLOCK_ERROR_FF},
      {"block error FE", {{"command", 33}, {"kind", "refuse"}, {"value", 0xFFFFFE}, {"skip", 1}}, R::BLOCK_ERROR_FE},
      {"block refused", {{"command", 33}, {"kind", "refuse"}, {"value", 0xFFFFFD}}, R::REFUSED},
      {"length echo", {{"command", 34}, {"kind", "wrong_address"}}, R::LENGTH_MISMATCH},
      {"checksum echo", {{"command", 35}, {"kind", "result"}, {"value", 0x12}}, R::CHECKSUM_MISMATCH},
      {"resume error", {{"command", 37}, {"kind", "refuse"}, {"value", 0xFFFFFE}}, R::BLOCK_ERROR_FE, true},
  };
  const auto body = Body(12);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ClearProgress();
    Fault(k.fault);
    if (k.silence) Fault({{"command", 33}, {"kind", "lose"}});
    const fs::path file = Firmware("fault.bin", body);
    const int opens = StickOpens();
    ASSERT_EQ(hid().StartUpdate(kSerialA, file.string()), 0);
    if (k.silence) {
      ASSERT_TRUE(WaitForRemind(R::STARTED));
      LetUpdateLook();
      AdvanceManualClock(1001);
    }
    EXPECT_EQ(Outcome(), k.outcome);
    EXPECT_EQ(Progress().back(), std::make_pair(0.0, k.outcome));
    ASSERT_TRUE(WaitFor([&] { return Image()["mode"] == 0; }));
    auto commands = Commands("stick");
    EXPECT_TRUE(EndsWithStopAndRestart(commands)) << ::testing::PrintToString(commands);
    EXPECT_EQ(OpenDescriptorsTo(file), 0);
    ASSERT_TRUE(StickBack(opens));
    Ctl({{"cmd", "clear_faults"}, {"device", "stick"}, {"part", 0xBE01}});
  }
}

// The probe runs an update in a process of its own against the simulator of this test.
TEST_F(FirmwareUpdateTest, ProbeRunsAnUpdateAndPrintsEveryEvent) {
  hid().CloseDevices();
  const char* bin = std::getenv("VORN_BIN");
  ASSERT_NE(bin, nullptr);
  const auto body = Body(64);
  const fs::path file = Firmware("probe.bin", body);
  auto run = [&](std::vector<nlohmann::json>& updates, nlohmann::json& outcome) {
    // The update starts once the part is known; the seconds only bound that wait.
    std::string command = std::string(bin) + "/vornhid-probe --seconds 60 --update " + kSerialA + " '" +
                          file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      if (j["event"] == "update") updates.push_back(j);
      if (j["event"] == "outcome") outcome = j;
    }
    int status = pipe ? pclose(pipe) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::vector<nlohmann::json> updates;
  nlohmann::json outcome;
  EXPECT_EQ(run(updates, outcome), 0);
  ASSERT_EQ(updates.size(), 16u + 3u);
  EXPECT_EQ(updates.front()["name"], "STARTED");
  EXPECT_EQ(updates[2]["percent"], 4.0 / 64.0);
  EXPECT_EQ(updates.back()["name"], "SUCCEEDED");
  EXPECT_EQ(updates.back()["remind"], 3);
  EXPECT_EQ(outcome["ok"], true);
  EXPECT_EQ(Image()["image"], Hex(body));

  // Back in normal mode and held by no program: on the Linux backend the testbed's own
  // handle stays while the stick is plugged.
  const int ownHandles = LinuxBackend() ? 1 : 0;
  ASSERT_TRUE(WaitFor([&] {
    return Image()["mode"] == 0 && Ctl({{"cmd", "stats"}})["devices"]["stick"]["live"] == ownHandles;
  })) << Image().dump() << Ctl({{"cmd", "stats"}}).dump();
  Fault({{"command", 33}, {"kind", "refuse"}, {"value", 0xFFFFFF}, {"skip", 3}});
  updates.clear();
  EXPECT_EQ(run(updates, outcome), 1);
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back()["name"], "BLOCK_ERROR_FF");
  EXPECT_EQ(updates.back()["remind"], 8);
  EXPECT_EQ(outcome["ok"], false);
}

}  // namespace
}  // namespace vorn::testing
