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

// Reads the area through a fresh shared segment; the pixels stay in the
// segment (no copy) and it is detached when the last owner lets go.
std::optional<Image> grab_shm(Display* display, const win::x11::Monitor& m) {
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
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) return std::nullopt;
  void* address = shmat(info.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    return std::nullopt;
  }
  std::shared_ptr<std::uint8_t> pixels(static_cast<std::uint8_t*>(address),
                                       [](std::uint8_t* p) { shmdt(p); });
  info.shmaddr = image->data = static_cast<char*>(address);
  info.readOnly = False;
  bool attached = XShmAttach(display, &info);
  XSync(display, False);
  // Marked for removal at once: the segment goes away with its last mapping,
  // even if this process dies mid-capture.
  shmctl(info.shmid, IPC_RMID, nullptr);
  bool read = attached &&
              XShmGetImage(display, DefaultRootWindow(display), image.get(), m.x, m.y, AllPlanes);
  if (attached) XShmDetach(display, &info);
  XSync(display, False);
  image->data = nullptr;  // the segment is not XDestroyImage's to free
  if (!read) return std::nullopt;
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
  win::x11::DisplayPtr display = win::x11::open_display();
  if (!display) return std::unexpected(std::string("Couldn't open the X display"));
  for (const win::x11::Monitor& m : win::x11::monitors(display.get())) {
    bool inside = x >= m.x && std::int64_t{x} < std::int64_t{m.x} + m.w && y >= m.y &&
                  std::int64_t{y} < std::int64_t{m.y} + m.h;
    if (!inside || m.w <= 0 || m.h <= 0) continue;
    Rect frame{static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.w),
               static_cast<double>(m.h)};
    if (auto image = grab_shm(display.get(), m)) return Grab{std::move(*image), frame};
    auto image = grab_plain(display.get(), m);
    if (!image) return std::unexpected(image.error());
    return Grab{std::move(*image), frame};
  }
  return std::unexpected("No display contains the point " + std::to_string(x) + ", " +
                         std::to_string(y));
}

}  // namespace zolt::capture
