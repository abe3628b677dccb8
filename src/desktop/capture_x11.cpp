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

  void detach() {
    if (attached) XShmDetach(display.get(), &info);
    attached = false;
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

// Reads the area into the grabber's segment; the pixels stay there (no copy)
// until the last owner lets go.
std::optional<Image> grab_shm(std::unique_ptr<Grabber>& grabber, const win::x11::Monitor& m) {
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
  if (!grabber->segment || grabber->segment->bytes != bytes) {
    grabber->detach();
    grabber->segment = Segment::create(bytes);
    if (!grabber->segment) return std::nullopt;
    grabber->info = {};
    grabber->info.shmid = grabber->segment->id;
    grabber->info.shmaddr = reinterpret_cast<char*>(grabber->segment->address);
    grabber->info.readOnly = False;
    grabber->attached = XShmAttach(display, &grabber->info);
  }
  image->data = grabber->info.shmaddr;
  image->obdata = reinterpret_cast<char*>(&grabber->info);
  bool read = grabber->attached &&
              XShmGetImage(display, DefaultRootWindow(display), image.get(), m.x, m.y, AllPlanes);
  image->data = nullptr;  // the segment is not XDestroyImage's to free
  if (!read) {
    grabber->detach();
    return std::nullopt;
  }
  std::uint8_t* address = grabber->segment->address;
  std::shared_ptr<std::uint8_t> pixels(address, [held = grabber.release()](std::uint8_t*) {
    SpareGrabber::instance().give(std::unique_ptr<Grabber>(held));
  });
  return Image{std::move(pixels), static_cast<std::uint32_t>(m.w), static_cast<std::uint32_t>(m.h),
               static_cast<std::size_t>(image->bytes_per_line), *order};
}

std::expected<Image, std::string> grab_plain(Display* display, const win::x11::Monitor& m) {
  ImagePtr image(XGetImage(display, DefaultRootWindow(display), m.x, m.y,
                           static_cast<unsigned>(m.w), static_cast<unsigned>(m.h), AllPlanes,
                           ZPixmap));
  if (!image) return std::unexpected(std::string("Couldn't read the screen image"));
  auto order = order_of(*image);
  if (!order) return std::unexpected(order.error());
  std::size_t stride = static_cast<std::size_t>(image->bytes_per_line);
  std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[stride * m.h],
                                       std::default_delete<std::uint8_t[]>());
  std::memcpy(pixels.get(), image->data, stride * m.h);
  return Image{std::move(pixels), static_cast<std::uint32_t>(m.w), static_cast<std::uint32_t>(m.h),
               stride, *order};
}

}  // namespace

std::expected<Grab, std::string> grab_display_at(std::int32_t x, std::int32_t y) {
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
    if (auto image = grab_shm(grabber, m)) return Grab{std::move(*image), frame};
    auto image = grab_plain(grabber->display.get(), m);
    SpareGrabber::instance().give(std::move(grabber));
    if (!image) return std::unexpected(image.error());
    return Grab{std::move(*image), frame};
  }
  SpareGrabber::instance().give(std::move(grabber));
  return std::unexpected("No display contains the point " + std::to_string(x) + ", " +
                         std::to_string(y));
}

}  // namespace zolt::capture
