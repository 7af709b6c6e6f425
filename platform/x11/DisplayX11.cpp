// X11 backend of Display: monitors from RandR 1.5, topology from the active outputs and
// their CRTCs, changes from RRScreenChangeNotify/RRNotify, the overlay from one
// override-redirect window per text drawn with Xft. Every object opens its own connection,
// so no connection is shared between threads.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "Display.h"
#include "UniqueFd.h"

namespace vorn {
namespace {

using XDisplay = ::Display;

// Xlib's default error handlers end the process, which a library must never do. Errors on
// our own connections are dropped (a request on a window or CRTC that just vanished);
// those of the host's connections go to the handlers that were installed before.
std::once_flag xSetUp;
// Holds the connections opened by XConnection, so the process-wide handlers can tell them from the
// host's. The lock is needed because objects on different threads open and close connections.
std::mutex ownLock;
std::set<XDisplay*> ownConnections;  // guarded by ownLock
// The handlers that were in place when ours were installed; they are set once under xSetUp.
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;

bool IsOwn(XDisplay* d) {
  std::lock_guard<std::mutex> guard(ownLock);
  return ownConnections.count(d) != 0;
}

// Drops errors on our own connections. The host's errors go to the earlier handler, or are dropped
// if there was none.
int OnXError(XDisplay* d, XErrorEvent* event) {
  if (IsOwn(d)) return 0;
  return previousErrorHandler ? previousErrorHandler(d, event) : 0;
}

// For our connections, returning leaves the process running so the exit handler can mark the
// session broken; the host's connections go to the earlier handler.
int OnXIOError(XDisplay* d) {
  if (IsOwn(d)) return 0;
  return previousIOErrorHandler ? previousIOErrorHandler(d) : 0;
}

// Returning keeps the process alive; the flag tells the session its connection is gone.
void OnXIOErrorExit(XDisplay*, void* brokenFlag) {
  if (brokenFlag) *static_cast<bool*>(brokenFlag) = true;
}

class XConnection {
 public:
  explicit XConnection(bool* brokenFlag = nullptr) {
    // The first connection in the process calls XInitThreads, which must precede any other Xlib
    // call, and installs the handlers. call_once does this once even when objects are created on
    // several threads at the same time.
    std::call_once(xSetUp, [] {
      XInitThreads();
      previousErrorHandler = XSetErrorHandler(OnXError);
      previousIOErrorHandler = XSetIOErrorHandler(OnXIOError);
    });
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    {
      std::lock_guard<std::mutex> guard(ownLock);
      ownConnections.insert(d_);
    }
    // brokenFlag is null for connections without a session; the exit handler then only keeps the
    // process alive.
    XSetIOErrorExitHandler(d_, OnXIOErrorExit, brokenFlag);
  }
  // The connection leaves the set only after XCloseDisplay, so errors raised while closing are
  // still dropped.
  ~XConnection() {
    if (!d_) return;
    XCloseDisplay(d_);
    std::lock_guard<std::mutex> guard(ownLock);
    ownConnections.erase(d_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  XDisplay* get() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }
  Window Root() const { return DefaultRootWindow(d_); }

  // True when the server has RandR 1.minor or later; a 1.6 server passes HasRandR(5). eventBase
  // receives the number added to RandR's event codes.
  bool HasRandR(int minor, int* eventBase = nullptr) const {
    int event = 0, error = 0, major = 0, min = 0;
    if (!XRRQueryExtension(d_, &event, &error) || !XRRQueryVersion(d_, &major, &min)) return false;
    if (eventBase) *eventBase = event;
    return major > 1 || (major == 1 && min >= minor);
  }

 private:
  XDisplay* d_ = nullptr;
};

// Owns one RandR reply and frees it with the matching XRRFree function; a null reply is kept but
// not freed. It is not copyable, so each reply is freed once.
template <typename T, void (*Free)(T*)>
struct XPtr {
  T* p;
  explicit XPtr(T* ptr) : p(ptr) {}
  ~XPtr() {
    if (p) Free(p);
  }
  XPtr(const XPtr&) = delete;
  XPtr& operator=(const XPtr&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};
using ScreenResources = XPtr<XRRScreenResources, XRRFreeScreenResources>;
using OutputInfo = XPtr<XRROutputInfo, XRRFreeOutputInfo>;
using CrtcInfo = XPtr<XRRCrtcInfo, XRRFreeCrtcInfo>;
using ProviderResources = XPtr<XRRProviderResources, XRRFreeProviderResources>;
using ProviderInfo = XPtr<XRRProviderInfo, XRRFreeProviderInfo>;

// Windows counts the monitors of a class in four-digit registry subkeys; numbering ours the
// same way keeps the ids that users know ("000", "001").
std::string DeviceKey(unsigned index) {
  char key[48];
  // Index 3 gives "\X11\Monitor\0003". Indexes past 9999 simply get more digits, which the 48-byte
  // buffer holds.
  std::snprintf(key, sizeof key, "\\X11\\Monitor\\%04u", index);
  return key;
}

uint32_t OrientationOf(Rotation rotation) {
  // Only the rotation bits count: the reflection flags above them are masked off, so a reflected
  // 90-degree output still gives 1.
  switch (rotation & 0xF) {
    case RR_Rotate_90: return 1;
    case RR_Rotate_180: return 2;
    case RR_Rotate_270: return 3;
    default: return 0;
  }
}

// The provider (graphics driver) that drives an output; the server's vendor where the
// server reports no providers (Xvfb, Xephyr).
std::string AdapterOf(const XConnection& x, XRRScreenResources* res, RROutput output) {
  // Providers need RandR 1.4. The first provider that lists the output and has a name gives the
  // adapter.
  if (output != None && x.HasRandR(4)) {
    ProviderResources providers(XRRGetProviderResources(x.get(), x.Root()));
    for (int i = 0; providers && i < providers->nproviders; ++i) {
      ProviderInfo info(XRRGetProviderInfo(x.get(), res, providers->providers[i]));
      if (!info) continue;
      for (int o = 0; o < info->noutputs; ++o)
        if (info->outputs[o] == output && info->name) return info->name;
    }
  }
  // Also reached when no provider claims the output or the output is None.
  return ServerVendor(x.get());
}

bool IsInternalConnector(const std::string& name) {
  // Case-insensitive prefix match, so "eDP-1" and "lvds1" both count as internal.
  for (const char* prefix : {"eDP", "LVDS", "DSI"})
    if (strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

struct ActiveOutput {
  std::string name;
  RRCrtc crtc;
  DisplayRect rect;
};

class X11Session : public DisplaySession {
 public:
  // x_ gets the address of broken_, which its exit handler sets when the connection breaks. wake_
  // is a non-blocking eventfd that Wake writes to interrupt WaitForChange.
  X11Session() : x_(&broken_), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  bool Usable() const { return x_ && wake_; }

  bool Subscribe() override {
    // RandR 1.2 is needed for the CRTC and output notifications.
    if (!x_.HasRandR(2, &event_base_)) return false;
    XRRSelectInput(x_.get(), x_.Root(),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // XSync sends the request and waits for the server, so a broken connection is known before
    // success is reported.
    XSync(x_.get(), False);
    subscribed_ = !broken_;
    return subscribed_;
  }

  bool Unsubscribe() override {
    // A broken connection took the registration with it.
    if (!subscribed_ || broken_) return true;
    XRRSelectInput(x_.get(), x_.Root(), 0);
    XSync(x_.get(), False);
    subscribed_ = false;
    return !broken_;
  }

  // Loops until one of these happens: a RandR change among Xlib's queued events, a Wake, the
  // deadline, or a broken connection. When the X socket becomes readable, the loop goes round so
  // DrainEvents reads it. If a wake and events arrive together, Woken wins and the events wait for
  // the next call.
  Wait WaitForChange(uint32_t timeoutMs) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (broken_) return Wait::Failed;
      // Xlib may already hold events read along with an earlier reply.
      if (DrainEvents()) return Wait::Changed;
      if (broken_) return Wait::Failed;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Wait::TimedOut;
      pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {ConnectionNumber(x_.get()), POLLIN, 0}};
      // poll takes an int timeout, so longer waits are cut to 2^30 ms and the loop goes on to the
      // real deadline.
      int n = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      // A signal interrupting poll just restarts the loop with the remaining time.
      if (n < 0 && errno != EINTR) return Wait::Failed;
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        (void)!read(wake_.get(), &count, sizeof count);
        return Wait::Woken;
      }
      // A hung-up connection reads as "readable"; XPending then reports it through the
      // I/O error handler, which marks the session broken.
    }
  }

  void Wake() override {
    uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
  }

 private:
  // Reads every queued event and returns true if any was a screen change or a RandR notification.
  // Events that arrive while unsubscribed are read and discarded, so none of them counts as a
  // change after a later Subscribe.
  bool DrainEvents() {
    bool changed = false;
    while (!broken_ && XPending(x_.get()) > 0) {
      XEvent event;
      XNextEvent(x_.get(), &event);
      if (!subscribed_) continue;
      if (event.type == event_base_ + RRScreenChangeNotify) {
        // Brings Xlib's own record of the screen size in line with the change.
        XRRUpdateConfiguration(&event);
        changed = true;
      } else if (event.type == event_base_ + RRNotify) {
        changed = true;
      }
    }
    return changed;
  }

  // Declared before x_, so it outlives the connection whose handler holds its address.
  bool broken_ = false;  // set from within Xlib calls on this thread
  XConnection x_;
  UniqueFd wake_;
  int event_base_ = 0;
  bool subscribed_ = false;
};

// A font of cell height 160 and average character width 40 pixels, the size the ids have
// always been shown in.
constexpr double kFontCellHeight = 160;
constexpr double kFontAverageWidth = 40;
constexpr char kFontFamily[] = "DejaVu Sans";
constexpr char kFontProbe[] = "ID:0123456789";

// xScale stretches glyphs horizontally through the pattern's matrix, and 1.0 leaves them as
// designed. Returns null when no font matches or opens.
XftFont* OpenFont(XDisplay* d, int screen, double pixelSize, double xScale) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFontFamily));
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
  FcMatrix matrix;
  FcMatrixInit(&matrix);
  matrix.xx = xScale;
  FcPatternAddMatrix(pattern, FC_MATRIX, &matrix);
  FcResult result;
  FcPattern* match = XftFontMatch(d, screen, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  XftFont* font = XftFontOpenPattern(d, match);  // owns match on success
  if (!font) FcPatternDestroy(match);
  return font;
}

// Finds the pixel size whose cell is kFontCellHeight, and the stretch that makes the average width
// kFontAverageWidth. Example: a probe cell of 200 gives a pixel size of 160*160/200 = 128. A probe
// width of 650 over 13 characters is 50 each, or 40 at size 128, so the stretch is 40/40 = 1.
XftFont* OpenIdFont(XDisplay* d, int screen) {
  XftFont* probe = OpenFont(d, screen, kFontCellHeight, 1.0);
  if (!probe) return nullptr;
  double cell = probe->ascent + probe->descent;
  XGlyphInfo extent;
  XftTextExtentsUtf8(d, probe, reinterpret_cast<const FcChar8*>(kFontProbe), std::strlen(kFontProbe), &extent);
  XftFontClose(d, probe);
  if (cell <= 0 || extent.xOff <= 0) return OpenFont(d, screen, kFontCellHeight, 1.0);
  double pixelSize = kFontCellHeight * kFontCellHeight / cell;
  double averageWidth = extent.xOff / static_cast<double>(std::strlen(kFontProbe)) * (pixelSize / kFontCellHeight);
  return OpenFont(d, screen, pixelSize, kFontAverageWidth / averageWidth);
}

class X11Overlay : public DisplayOverlay {
 public:
  // Any failure here leaves font_ null or has_white_ false, which Usable reports.
  X11Overlay() {
    if (!x_) return;
    screen_ = DefaultScreen(x_.get());
    font_ = OpenIdFont(x_.get(), screen_);
    XRenderColor white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    has_white_ = XftColorAllocValue(x_.get(), DefaultVisual(x_.get(), screen_), DefaultColormap(x_.get(), screen_),
                                   &white, &white_);
  }
  // Windows go before the font and colour they draw with. XSync makes the server act on all of it
  // before the connection closes.
  ~X11Overlay() override {
    if (!x_) return;
    while (!windows_.empty()) DestroyLast();
    if (has_white_) XftColorFree(x_.get(), DefaultVisual(x_.get(), screen_), DefaultColormap(x_.get(), screen_), &white_);
    if (font_) XftFontClose(x_.get(), font_);
    XSync(x_.get(), False);
  }
  bool Usable() const { return x_ && font_ && has_white_; }

  // Keeps one window per text, reusing them by index. Extra windows are destroyed from the end,
  // missing ones created, and moved ones cleared; every text is drawn again on each call.
  void Draw(const std::vector<OverlayText>& texts) override {
    while (windows_.size() > texts.size()) DestroyLast();
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto* utf8 = reinterpret_cast<const FcChar8*>(texts[i].text.data());
      int length = static_cast<int>(texts[i].text.size());
      XGlyphInfo extent;
      XftTextExtentsUtf8(x_.get(), font_, utf8, length, &extent);
      const DisplayRect& r = texts[i].rect;
      // X refuses windows of zero width or height, hence the minimum of 1.
      int width = std::max(1, static_cast<int>(extent.xOff));
      int height = std::max(1, font_->ascent + font_->descent);
      // Right-aligned in its rectangle and centred vertically: a rectangle from 0 to 1080 with a
      // height of 190 gives a top of 445.
      DisplayRect box{r.right - width, r.top + (r.bottom - r.top - height) / 2, 0, 0};
      box.right = box.left + width;
      box.bottom = box.top + height;
      if (i == windows_.size()) {
        windows_.push_back(CreateTextWindow(box));
      } else if (!(windows_[i].box == box)) {
        XMoveResizeWindow(x_.get(), windows_[i].window, box.left, box.top, width, height);
        XClearWindow(x_.get(), windows_[i].window);
        windows_[i].box = box;
      }
      XftDrawStringUtf8(windows_[i].draw, &white_, font_, 0, font_->ascent, utf8, length);
    }
    XSync(x_.get(), False);
  }

 private:
  struct TextWindow {
    Window window;
    XftDraw* draw;
    DisplayRect box;
  };

  TextWindow CreateTextWindow(const DisplayRect& box) {
    XSetWindowAttributes attributes{};
    // override_redirect keeps the window manager from placing or decorating the window.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(x_.get(), screen_);
    attributes.border_pixel = BlackPixel(x_.get(), screen_);
    Window window = XCreateWindow(x_.get(), x_.Root(), box.left, box.top, box.right - box.left,
                                  box.bottom - box.top, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attributes);
    XMapRaised(x_.get(), window);
    XftDraw* draw =
        XftDrawCreate(x_.get(), window, DefaultVisual(x_.get(), screen_), DefaultColormap(x_.get(), screen_));
    return TextWindow{window, draw, box};
  }

  void DestroyLast() {
    if (windows_.back().draw) XftDrawDestroy(windows_.back().draw);
    XDestroyWindow(x_.get(), windows_.back().window);
    windows_.pop_back();
  }

  XConnection x_;
  int screen_ = 0;
  XftFont* font_ = nullptr;
  XftColor white_{};
  bool has_white_ = false;
  std::vector<TextWindow> windows_;
};

class X11Display : public Display {
 public:
  // Opens a connection for this call only. With RandR 1.5, each active monitor becomes one entry,
  // numbered in the server's order. Adapter and orientation come from the monitor's first output,
  // and orientation is set only where that output drives a CRTC.
  std::vector<DisplayMonitor> EnumerateMonitors() override {
    XConnection x;
    if (!x) return {};
    std::vector<DisplayMonitor> list;
    if (!x.HasRandR(5)) {
      // Without RandR 1.5 the whole screen is the one monitor.
      XDisplay* d = x.get();
      int s = DefaultScreen(d);
      list.push_back(DisplayMonitor{DisplayString(d), ServerVendor(d), DeviceKey(0), 0,
                                    DisplayRect{0, 0, DisplayWidth(d, s), DisplayHeight(d, s)}});
      return list;
    }
    ScreenResources res(XRRGetScreenResourcesCurrent(x.get(), x.Root()));
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* monitors = XRRGetMonitors(x.get(), x.Root(), True, &count);
    for (int i = 0; monitors && i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      DisplayMonitor out;
      if (char* name = XGetAtomName(x.get(), m.name)) {
        out.name = name;
        XFree(name);
      }
      RROutput output = m.noutput > 0 ? m.outputs[0] : None;
      // Without screen resources no output can be resolved, so the server's vendor names the
      // adapter.
      out.adapter = res ? AdapterOf(x, res.p, output) : ServerVendor(x.get());
      out.device_key = DeviceKey(static_cast<unsigned>(i));
      if (res && output != None) {
        OutputInfo info(XRRGetOutputInfo(x.get(), res.p, output));
        if (info && info->crtc) {
          CrtcInfo crtc(XRRGetCrtcInfo(x.get(), res.p, info->crtc));
          if (crtc) out.orientation = OrientationOf(crtc->rotation);
        }
      }
      out.rect = DisplayRect{m.x, m.y, m.x + m.width, m.y + m.height};
      list.push_back(std::move(out));
    }
    if (monitors) XRRFreeMonitors(monitors);
    return list;
  }

  // One active output is internal or external by its connector; outputs that share a CRTC
  // or show the same rectangle are clones; otherwise the desktop is extended.
  std::optional<uint32_t> QueryTopology() override {
    // Fresh connection per call. nullopt means the topology can't be told: no RandR 1.2, no
    // resources, or no active output.
    XConnection x;
    if (!x || !x.HasRandR(2)) return std::nullopt;
    ScreenResources res(XRRGetScreenResourcesCurrent(x.get(), x.Root()));
    if (!res) return std::nullopt;
    std::vector<ActiveOutput> active;
    for (int i = 0; i < res->noutput; ++i) {
      OutputInfo info(XRRGetOutputInfo(x.get(), res.p, res->outputs[i]));
      if (!info || info->connection != RR_Connected || !info->crtc) continue;
      CrtcInfo crtc(XRRGetCrtcInfo(x.get(), res.p, info->crtc));
      if (!crtc) continue;
      active.push_back(ActiveOutput{info->name ? info->name : "", info->crtc,
                                    DisplayRect{crtc->x, crtc->y, crtc->x + static_cast<int32_t>(crtc->width),
                                                crtc->y + static_cast<int32_t>(crtc->height)}});
    }
    if (active.empty()) return std::nullopt;
    if (active.size() == 1) return IsInternalConnector(active[0].name) ? kTopologyInternal : kTopologyExternal;
    for (size_t a = 0; a < active.size(); ++a)
      for (size_t b = a + 1; b < active.size(); ++b)
        if (active[a].crtc == active[b].crtc || active[a].rect == active[b].rect) return kTopologyClone;
    return kTopologyExtend;
  }

  std::unique_ptr<DisplaySession> OpenSession() override {
    auto session = std::make_unique<X11Session>();
    // Null when the connection or the eventfd could not be made, so callers only ever get working
    // sessions.
    if (!session->Usable()) return nullptr;
    return session;
  }

  std::unique_ptr<DisplayOverlay> OpenOverlay() override {
    auto overlay = std::make_unique<X11Overlay>();
    if (!overlay->Usable()) return nullptr;
    return overlay;
  }
};

}  // namespace
}  // namespace vorn

// Looked up by libVornPlatform.so when it loads this library.
extern "C" __attribute__((visibility("default"))) vorn::Display* VornNewX11Display() {
  // Allocated with new; the object is the caller's to delete.
  return new vorn::X11Display();
}
