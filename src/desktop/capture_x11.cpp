// The display under a point, read from the root window through a MIT-SHM
// segment (plain XGetImage when shared memory is not available). X11 has no
// way to leave one window out of a grab: the program's overlays are kept out
// by the capture guard, which stops them painting first
// (win::imp::set_capture_hidden, an empty bounding shape) and waits for the
// server to repaint what lies beneath.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <mutex>

#include "desktop/capture.h"
#include "desktop/win_x11.h"

namespace zolt::capture {

namespace {

struct ImageFree {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageFree>;

std::expected<PixelOrder, std::string> order_of(const XImage& image) {
  if (image.bits_per_pixel != 32) {
    return std::unexpected("Unsupported X pixel size: " + std::to_string(image.bits_per_pixel) +
                           " bits");
  }
  bool little = image.byte_order == LSBFirst;
  if (image.red_mask == 0xff0000 && image.blue_mask == 0xff) {
    return little ? PixelOrder::Bgra : PixelOrder::Rgba;  // big-endian xRGB is not handled
  }
  if (image.red_mask == 0xff && image.blue_mask == 0xff0000 && little) return PixelOrder::Rgba;
  return std::unexpected(std::string("Unsupported X pixel layout"));
}

// A shared-memory segment mapped into this process. It is marked for removal
// as soon as it exists, so it goes away with its last mapping even if the
// process dies mid-capture.
struct Segment {
  int id = -1;
  std::uint8_t* address = nullptr;
  std::size_t bytes = 0;
  ~Segment() {
    if (address != nullptr) shmdt(address);
  }
  static std::unique_ptr<Segment> create(std::size_t bytes) {
    auto segment = std::make_unique<Segment>();
    segment->id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment->id < 0) return nullptr;
    void* address = shmat(segment->id, nullptr, 0);
    shmctl(segment->id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return nullptr;
    segment->address = static_cast<std::uint8_t*>(address);
    segment->bytes = bytes;
    return segment;
  }
};

// A connection with a segment the server has mapped. One is kept from one
// capture to the next: a fresh 20 MB segment costs more in page faults (on
// both sides of the socket) than the whole rest of a look. It returns to the
// spare slot when the last holder of its pixels lets go, so only one thread
// ever uses the connection at a time.
struct Grabber {
  win::x11::DisplayPtr display;
  std::unique_ptr<Segment> segment;
  XShmSegmentInfo info{};
  bool attached = false;
  bool failed = false;  // a read through the segment failed: make a new one

  void detach() {
    if (attached) XShmDetach(display.get(), &info);
    attached = false;
    failed = false;
    segment.reset();
  }
  ~Grabber() {
    if (display) detach();
  }
};

class SpareGrabber {
 public:
  // Never destroyed: at exit the X server may be gone already, and any call
  // on a dead connection (the detach) makes Xlib end the process.
  static SpareGrabber& instance() {
    static auto* spare = new SpareGrabber;
    return *spare;
  }
  std::unique_ptr<Grabber> take() {
    std::lock_guard lock(mutex_);
    return std::move(spare_);
  }
  void give(std::unique_ptr<Grabber> grabber) {
    std::lock_guard lock(mutex_);
    spare_ = std::move(grabber);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Grabber> spare_;
};

// Rows [from, to) of the monitor through plain XGetImage, copied to `out`
// (rows `stride` bytes apart).
bool read_plain(Display* display, const win::x11::Monitor& m, PixelOrder order, std::uint32_t from,
                std::uint32_t to, std::uint8_t* out, std::size_t stride) {
  ImagePtr image(XGetImage(display, DefaultRootWindow(display), m.x, m.y + static_cast<int>(from),
                           static_cast<unsigned>(m.w), to - from, AllPlanes, ZPixmap));
  if (!image) return false;
  auto strip_order = order_of(*image);
  if (!strip_order || *strip_order != order) return false;
  for (std::uint32_t row = 0; row < to - from; ++row) {
    std::memcpy(out + (from + row) * stride,
                image->data + static_cast<std::size_t>(row) * image->bytes_per_line,
                static_cast<std::size_t>(m.w) * 4);
  }
  return true;
}

// Sets up the grabber's segment for the monitor (no copy: the pixels stay in
// it until their last owner lets go). Strips are read straight into it.
std::optional<OpenGrab> open_shm(std::unique_ptr<Grabber>& grabber, const win::x11::Monitor& m,
                                 const Rect& frame) {
  Display* display = grabber->display.get();
  if (!XShmQueryExtension(display)) return std::nullopt;
  XShmSegmentInfo info{};
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  int depth = DefaultDepth(display, DefaultScreen(display));
  ImagePtr image(XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                 &info, static_cast<unsigned>(m.w), static_cast<unsigned>(m.h)));
  if (!image) return std::nullopt;
  auto order = order_of(*image);
  if (!order) return std::nullopt;
  std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * image->height;
  if (grabber->failed || !grabber->segment || grabber->segment->bytes != bytes) {
    grabber->detach();
    grabber->segment = Segment::create(bytes);
    if (!grabber->segment) return std::nullopt;
    grabber->info = {};
    grabber->info.shmid = grabber->segment->id;
    grabber->info.shmaddr = reinterpret_cast<char*>(grabber->segment->address);
    grabber->info.readOnly = False;
    grabber->attached = XShmAttach(display, &grabber->info);
  }
  if (!grabber->attached) {
    grabber->detach();
    return std::nullopt;
  }
  image->obdata = reinterpret_cast<char*>(&grabber->info);
  const auto stride = static_cast<std::size_t>(image->bytes_per_line);
  Grabber* held = grabber.release();
  std::shared_ptr<std::uint8_t> pixels(held->segment->address, [held](std::uint8_t*) {
    SpareGrabber::instance().give(std::unique_ptr<Grabber>(held));
  });
  // A strip the segment cannot take (the server refused it) is read plainly
  // into the same memory; the next look starts with a fresh segment. The
  // reader holds the pixels too: the connection is this look's while it may
  // still read.
  ReadRows read = [held, pixels, m, order = *order, stride,
                   image = std::shared_ptr<XImage>(std::move(image))](std::uint32_t from,
                                                                      std::uint32_t to) {
    Display* display = held->display.get();
    if (!held->failed) {
      image->data = held->info.shmaddr + from * stride;
      image->height = static_cast<int>(to - from);
      bool read = XShmGetImage(display, DefaultRootWindow(display), image.get(), m.x,
                               m.y + static_cast<int>(from), AllPlanes);
      image->data = nullptr;  // the segment is not XDestroyImage's to free
      if (read) return true;
      held->failed = true;
    }
    return read_plain(display, m, order, from, to, held->segment->address, stride);
  };
  return OpenGrab{{Image{std::move(pixels), static_cast<std::uint32_t>(m.w),
                         static_cast<std::uint32_t>(m.h), stride, *order},
                   frame},
                  std::move(read)};
}

// No shared memory: the strips are read plainly into memory of this process.
std::expected<OpenGrab, std::string> open_plain(std::unique_ptr<Grabber> grabber,
                                                const win::x11::Monitor& m, const Rect& frame) {
  Display* display = grabber->display.get();
  ImagePtr probe(XCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                              static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))),
                              ZPixmap, 0, nullptr, static_cast<unsigned>(m.w), 1, 32, 0));
  if (!probe) return std::unexpected(std::string(kUnreadScreen));
  auto order = order_of(*probe);
  if (!order) return std::unexpected(order.error());
  const std::size_t stride = static_cast<std::size_t>(m.w) * 4;
  std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[stride * m.h],
                                       std::default_delete<std::uint8_t[]>());
  std::shared_ptr<Grabber> held(grabber.release(), [](Grabber* g) {
    SpareGrabber::instance().give(std::unique_ptr<Grabber>(g));
  });
  ReadRows read = [held, m, order = *order, stride, out = pixels.get()](std::uint32_t from,
                                                                        std::uint32_t to) {
    return read_plain(held->display.get(), m, order, from, to, out, stride);
  };
  return OpenGrab{{Image{std::move(pixels), static_cast<std::uint32_t>(m.w),
                         static_cast<std::uint32_t>(m.h), stride, *order},
                   frame},
                  std::move(read)};
}

}  // namespace

std::expected<OpenGrab, std::string> open_display_at(std::int32_t x, std::int32_t y) {
  std::unique_ptr<Grabber> grabber = SpareGrabber::instance().take();
  if (!grabber) {
    grabber = std::make_unique<Grabber>();
    grabber->display = win::x11::open_display();
  }
  if (!grabber->display) return std::unexpected(std::string("Couldn't open the X display"));
  for (const win::x11::Monitor& m : win::x11::monitors(grabber->display.get())) {
    bool inside = x >= m.x && std::int64_t{x} < std::int64_t{m.x} + m.w && y >= m.y &&
                  std::int64_t{y} < std::int64_t{m.y} + m.h;
    if (!inside || m.w <= 0 || m.h <= 0) continue;
    Rect frame{static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.w),
               static_cast<double>(m.h)};
    if (auto open = open_shm(grabber, m, frame)) return std::move(*open);
    return open_plain(std::move(grabber), m, frame);
  }
  SpareGrabber::instance().give(std::move(grabber));
  return std::unexpected("No display contains the point " + std::to_string(x) + ", " +
                         std::to_string(y));
}

}  // namespace zolt::capture
