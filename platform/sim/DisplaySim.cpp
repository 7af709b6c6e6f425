/*
 * Simulates a set of monitors that live in JSON files of a folder, so several processes can share
 * one view of them. SimDisplay holds only the folder path and reads "display.json" again on every
 * call, so a world written with WriteSimDisplayWorld in any process shows up at the next query,
 * and the "fail" entries of that world make calls return empty or null. SimSession waits on two
 * things at once: an eventfd for Wake and an inotify watch on the folder. It reports Changed only
 * when an event names the world file. SimOverlay turns each Draw, and its own destruction, into an
 * update of the overlay record, done under a mutex for this process.
 */
#include "DisplaySim.h"

#include "AtomicFile.h"
#include "BoundedJson.h"
#include "UniqueFd.h"
#include "WholeFile.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vorn {
namespace {

using nlohmann::json;

std::string PathIn(const std::string& dir, const char* file) { return dir + "/" + file; }

// Written aside and renamed, so that readers and folder watchers see whole files only.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
  ReplaceResult result = ReplaceFileContent(path, text);
  // The error string is written only on failure and only when one is given; UpdateOverlayRecord
  // passes nullptr, so it gets no reason.
  if (!result.ok() && error) *error = "cannot replace " + path + ": " + result.Why();
  return result.ok();
}

// nullopt when the file does not exist; a file that exists but cannot be read gives an
// empty text, which fails to parse.
std::optional<std::string> ReadWorldFile(const std::string& path) {
  std::string text;
  WholeFileResult read = ReadWholeFile(path, text, kWholeFileLimit);
  // Only a failure at the open step with ENOENT counts as absent; every other failure still
  // returns the text, so the caller reports it as a parse error.
  if (read.step == WholeFileResult::Step::Open && read.error == ENOENT) return std::nullopt;
  return text;
}

// The file's JSON value; what is wrong with it is thrown, as a field's fault is.
json ParseOrThrow(const std::string& text) {
  std::string error;
  json j = ParseBoundedJson(text, &error);
  // A discarded value is how ParseBoundedJson reports a refused text; its error string becomes the
  // exception message, and ReadSimDisplayWorld puts the file name in front of it.
  if (j.is_discarded()) throw std::runtime_error(error);
  return j;
}

void RectToJson(json& j, const DisplayRect& r) {
  j["left"] = r.left;
  j["top"] = r.top;
  j["right"] = r.right;
  j["bottom"] = r.bottom;
}

// An integer member within T's range: a fraction or a number out of range is refused by
// name rather than converted.
template <class T>
T IntegerMember(const json& j, const char* key, std::optional<T> fallback = std::nullopt) {
  // The fallback applies only when the key is absent; a key that is present but null, a string or
  // a fraction still goes through the check below and throws.
  if (fallback && !j.contains(key)) return *fallback;
  const json& v = j.at(key);
  bool fits = false;
  // Non-negative integers are stored as unsigned, so this branch checks only the upper bound: for
  // int32_t, 3000000000 is refused. A negative value takes the next branch, where an unsigned T
  // refuses it outright (-1 for uint32_t). A float fails both branches, so even 2.0 is refused.
  if (v.is_number_unsigned())
    fits = v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
  else if (v.is_number_integer())
    fits = std::numeric_limits<T>::is_signed && v.get<int64_t>() >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
           v.get<int64_t>() <= static_cast<int64_t>(std::numeric_limits<T>::max());
  if (!fits) throw std::invalid_argument(std::string("\"") + key + "\" must be an integer from " +
                                         std::to_string(std::numeric_limits<T>::min()) + " to " +
                                         std::to_string(std::numeric_limits<T>::max()) + ", not " + v.dump());
  // The range was checked above, so this conversion cannot wrap.
  return v.get<T>();
}

// All four edges are required and have no fallback; a missing one makes at() throw.
DisplayRect RectFromJson(const json& j) {
  return DisplayRect{IntegerMember<int32_t>(j, "left"), IntegerMember<int32_t>(j, "top"),
                     IntegerMember<int32_t>(j, "right"), IntegerMember<int32_t>(j, "bottom")};
}

// The overlay record is shared by every process drawing into the folder; serialise the
// read-modify-write inside this one.
std::mutex overlayRecordLock;

// A null drawn means a clear: the clear counter goes up and the texts are emptied. A record that
// cannot be parsed reads as zeroed, so the counters start again from that point.
void UpdateOverlayRecord(const std::string& dir, const std::vector<OverlayText>* drawn) {
  std::lock_guard<std::mutex> guard(overlayRecordLock);
  SimOverlayRecord record = ReadSimOverlayRecord(dir);
  if (drawn) {
    ++record.draws;
    record.texts = *drawn;
  } else {
    ++record.clears;
    record.texts.clear();
  }
  ReplaceFile(PathIn(dir, kSimOverlayFile), json(record).dump(), nullptr);
}

class SimSession : public DisplaySession {
 public:
  // If eventfd fails, wake_ stays empty and every WaitForChange returns Failed.
  explicit SimSession(std::string dir) : dir_(std::move(dir)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  bool Subscribe() override {
    // A second Subscribe keeps the existing watch.
    if (watch_) return true;
    SimDisplayWorld world;
    // The result of the read is ignored here: a malformed world comes back with an empty fail
    // list, so subscribing goes ahead.
    ReadSimDisplayWorld(dir_, &world);
    if (world.Fails(kSimFailSubscribe)) return false;
    watch_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch_) return false;
    // IN_CLOSE_WRITE catches files written in place, and IN_MOVED_TO catches the rename that
    // ReplaceFile ends with.
    if (inotify_add_watch(watch_.get(), dir_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      watch_.reset();
      return false;
    }
    return true;
  }

  bool Unsubscribe() override {
    watch_.reset();
    return true;
  }

  Wait WaitForChange(uint32_t timeoutMs) override {
    if (!wake_) return Wait::Failed;
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {watch_.get(), POLLIN, 0}};
    // The watch is polled only while subscribed. The timeout is capped at 2^30 ms so it fits an
    // int: a timeoutMs of UINT32_MAX becomes 1073741824 ms.
    int n = poll(fds, watch_ ? 2 : 1, static_cast<int>(std::min<uint32_t>(timeoutMs, 1u << 30)));
    // An interrupted poll is reported as a timeout, so the caller simply waits again.
    if (n < 0) return errno == EINTR ? Wait::TimedOut : Wait::Failed;
    // A wake takes priority over a change that is ready at the same moment. Reading the eventfd
    // resets its counter, so several Wake calls fold into one Woken.
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      (void)!read(wake_.get(), &count, sizeof count);
      return Wait::Woken;
    }
    // Events that concern only other files, such as the overlay record, read as a timeout.
    if (watch_ && (fds[1].revents & POLLIN)) return DrainWatch() ? Wait::Changed : Wait::TimedOut;
    return Wait::TimedOut;
  }

  void Wake() override {
    uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
  }

 private:
  // True when one of the events is a new world file.
  bool DrainWatch() {
    // The alignment lets the casts below read inotify_event headers straight out of the buffer.
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (;;) {
      // The fd is non-blocking, so the loop reads until the queue is empty and stops when read
      // returns -1. This keeps stale events from waking the next poll.
      ssize_t n = read(watch_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Only events that carry a name are compared, and only an exact match with the world file
        // counts.
        if (event->len > 0 && std::strcmp(event->name, kSimDisplayFile) == 0) changed = true;
        // Each record is a header followed by len bytes holding the padded name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return changed;
  }

  std::string dir_;
  UniqueFd wake_;
  UniqueFd watch_;
};

class SimOverlay : public DisplayOverlay {
 public:
  explicit SimOverlay(std::string dir) : dir_(std::move(dir)) {}
  // Destroying the overlay counts as a clear, so the record shows nothing left on screen.
  ~SimOverlay() override { UpdateOverlayRecord(dir_, nullptr); }
  void Draw(const std::vector<OverlayText>& texts) override { UpdateOverlayRecord(dir_, &texts); }

 private:
  std::string dir_;
};

class SimDisplay : public Display {
 public:
  explicit SimDisplay(std::string dir) : dir_(std::move(dir)) {}

  std::vector<DisplayMonitor> EnumerateMonitors() override {
    SimDisplayWorld world;
    // A world that cannot be parsed gives no monitors, just as an injected connect failure does; a
    // missing file also gives none.
    if (!ReadSimDisplayWorld(dir_, &world) || world.Fails(kSimFailConnect)) return {};
    return world.monitors;
  }

  std::optional<uint32_t> QueryTopology() override {
    SimDisplayWorld world;
    if (!ReadSimDisplayWorld(dir_, &world) || world.Fails(kSimFailConnect)) return std::nullopt;
    // A missing or null topology comes back as nullopt.
    return world.topology;
  }

  std::unique_ptr<DisplaySession> OpenSession() override {
    SimDisplayWorld world;
    // Unlike the queries above, a malformed world does not stop a session from opening; only an
    // injected connect failure does.
    ReadSimDisplayWorld(dir_, &world);
    if (world.Fails(kSimFailConnect)) return nullptr;
    return std::make_unique<SimSession>(dir_);
  }

  std::unique_ptr<DisplayOverlay> OpenOverlay() override {
    SimDisplayWorld world;
    ReadSimDisplayWorld(dir_, &world);
    if (world.Fails(kSimFailConnect) || world.Fails(kSimFailOverlay)) return nullptr;
    return std::make_unique<SimOverlay>(dir_);
  }

 private:
  std::string dir_;
};

}  // namespace

bool SimDisplayWorld::Fails(const char* what) const {
  // Names are matched as whole strings, so "connect" must appear exactly as written.
  return std::find(fail.begin(), fail.end(), what) != fail.end();
}

void to_json(json& j, const DisplayMonitor& m) {
  // The rect's edges are stored as flat members of the monitor object, next to the name.
  j = json{{"name", m.name}, {"adapter", m.adapter}, {"device_key", m.device_key}, {"orientation", m.orientation}};
  RectToJson(j, m.rect);
}

void from_json(const json& j, DisplayMonitor& m) {
  m.name = j.at("name").get<std::string>();
  // Only "name" is required; adapter and device_key default to empty, and orientation to 0.
  m.adapter = j.value("adapter", std::string());
  m.device_key = j.value("device_key", std::string());
  m.orientation = IntegerMember<uint32_t>(j, "orientation", 0u);
  // A value such as 4 passes the uint32_t check but is refused here.
  if (m.orientation > 3) throw std::invalid_argument("orientation must be 0 to 3");
  m.rect = RectFromJson(j);
}

void to_json(json& j, const SimDisplayWorld& w) {
  j = json{{"monitors", w.monitors}, {"fail", w.fail}, {"change", w.change}};
  // An unset topology is written as null, which from_json reads back as unset.
  j["topology"] = w.topology ? json(*w.topology) : json(nullptr);
}

void from_json(const json& j, SimDisplayWorld& w) {
  // Each monitor goes through from_json above, so one bad monitor fails the whole world.
  w.monitors = j.value("monitors", std::vector<DisplayMonitor>());
  w.topology.reset();
  if (j.contains("topology") && !j["topology"].is_null()) w.topology = IntegerMember<uint32_t>(j, "topology");
  w.fail = j.value("fail", std::vector<std::string>());
  // A world without "change" starts counting from 0.
  w.change = IntegerMember<uint64_t>(j, "change", uint64_t{0});
}

void to_json(json& j, const SimOverlayRecord& r) {
  json texts = json::array();
  for (const OverlayText& t : r.texts) {
    json item{{"text", t.text}};
    RectToJson(item, t.rect);
    texts.push_back(item);
  }
  j = json{{"draws", r.draws}, {"clears", r.clears}, {"texts", texts}};
}

void from_json(const json& j, SimOverlayRecord& r) {
  r.draws = IntegerMember<uint64_t>(j, "draws", uint64_t{0});
  r.clears = IntegerMember<uint64_t>(j, "clears", uint64_t{0});
  r.texts.clear();
  // Each text needs "text" and all four edges; one bad item throws for the whole record.
  for (const json& item : j.value("texts", json::array()))
    r.texts.push_back(OverlayText{RectFromJson(item), item.at("text").get<std::string>()});
}

bool ReadSimDisplayWorld(const std::string& dir, SimDisplayWorld* world, std::string* error) {
  *world = SimDisplayWorld();
  std::optional<std::string> text = ReadWorldFile(PathIn(dir, kSimDisplayFile));
  // A missing file is not an error: the world is left as the empty default.
  if (!text) return true;
  try {
    *world = ParseOrThrow(*text).get<SimDisplayWorld>();
    return true;
  } catch (const std::exception& e) {
    *world = SimDisplayWorld();
    if (error) *error = std::string(kSimDisplayFile) + ": " + e.what();
    return false;
  }
}

bool WriteSimDisplayWorld(const std::string& dir, SimDisplayWorld world, std::string* error) {
  SimDisplayWorld current;
  ReadSimDisplayWorld(dir, &current);
  // The new value is one past the larger of the two, so each write yields different bytes. For
  // example, a caller passing 0 while the file holds 7 writes 8. An unreadable current file counts
  // as 0.
  world.change = std::max(world.change, current.change) + 1;
  return ReplaceFile(PathIn(dir, kSimDisplayFile), json(world).dump(2), error);
}

SimOverlayRecord ReadSimOverlayRecord(const std::string& dir) {
  std::optional<std::string> text = ReadWorldFile(PathIn(dir, kSimOverlayFile));
  if (!text) return {};
  try {
    return ParseOrThrow(*text).get<SimOverlayRecord>();
  } catch (const std::exception&) {
    // Any parse failure yields a zeroed record, with no reason given.
    return {};
  }
}

std::shared_ptr<Display> NewSimDisplay(const std::string& dir) { return std::make_shared<SimDisplay>(dir); }

}  // namespace vorn
