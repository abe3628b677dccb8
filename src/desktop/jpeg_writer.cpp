/*
 * Wraps the libjpeg compressor so that a picture can be fed in as batches of rows and comes out as
 * one byte vector. begin wires up the error handler and an in-memory destination, write passes row
 * pointers on, and finish flushes the encoder and gives the bytes away. Calls must come in that
 * order on one writer. Each libjpeg call that can fail runs inside a small helper with its own
 * setjmp, and the failed flag turns away work after an error.
 */
#include "desktop/jpeg_writer.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>

namespace zolt::capture {

// The structures point at one another: info.err at errors, info.dest at destination, client_data
// at the State itself. It therefore has to keep one address for life, which is why JpegWriter
// holds it through a unique_ptr and a move transfers just the pointer.
struct JpegWriter::State {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  jpeg_destination_mgr destination{};
  std::vector<std::uint8_t> bytes;
  bool created = false;
  bool failed = false;
  char message[JMSG_LENGTH_MAX] = {};

  ~State() {
    // Destroying a compressor that was never created would act on an unset structure, so created
    // is raised only after jpeg_create_compress returns.
    if (created) jpeg_destroy_compress(&info);
  }
};

namespace {

JpegWriter::State* owner(j_common_ptr info) {
  return static_cast<JpegWriter::State*>(info->client_data);
}

}  // namespace

// libjpeg reports an error by calling error_exit, which must not return. It
// jumps back to the setjmp of the plain function below that made the call:
// those functions hold no C++ objects, so the jump skips no destructor.
extern "C" {
static void jump_out(j_common_ptr info) {
  JpegWriter::State* state = owner(info);
  (*info->err->format_message)(info, state->message);
  // The text is formatted before the jump because the jump abandons libjpeg's frames. The value 1
  // makes setjmp return non-zero, so the helper that set it returns false.
  std::longjmp(state->jump, 1);
}

// Takes the place of libjpeg's default handler, which prints warnings to stderr.
static void silence(j_common_ptr, int) {}

// Nothing to do when compression starts: begin has already pointed the destination at the buffer.
static void init_destination(j_compress_ptr) {}

// libjpeg calls this when the whole buffer is full, so every byte up to size() is output to keep.
// A 518400-byte buffer grows to 1036800 and writing resumes at offset 518400. resize may move the
// storage, so the pointer is taken again from data().
static boolean empty_output_buffer(j_compress_ptr info) {
  JpegWriter::State* state = owner(reinterpret_cast<j_common_ptr>(info));
  std::size_t used = state->bytes.size();
  bool grown = true;
  try {
    state->bytes.resize(used * 2);
  } catch (...) {
    grown = false;
  }
  // Raised outside the catch block, since ERREXIT1 ends in a longjmp and leaving a handler that
  // way would skip the clean-up of the caught exception.
  if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
  state->destination.next_output_byte = state->bytes.data() + used;
  state->destination.free_in_buffer = state->bytes.size() - used;
  return TRUE;
}

static void term_destination(j_compress_ptr info) {
  JpegWriter::State* state = owner(reinterpret_cast<j_common_ptr>(info));
  // Cuts off the unused tail: with 4096 bytes allocated and 1000 still free, 3096 remain.
  state->bytes.resize(state->bytes.size() - state->destination.free_in_buffer);
}
}

namespace {

bool start(JpegWriter::State* state, std::uint32_t width, std::uint32_t height, PixelOrder order,
           int quality) {
  // A jump target is valid only while the function that called setjmp is still running, so each
  // helper sets its own instead of sharing one.
  if (setjmp(state->jump) != 0) return false;
  jpeg_create_compress(&state->info);
  state->created = true;
  state->info.client_data = state;
  // Has to follow jpeg_create_compress, which clears the structure.
  state->info.dest = &state->destination;
  state->info.image_width = width;
  state->info.image_height = height;
  // The X layouts make libjpeg skip the fourth byte, so alpha has no effect on the picture.
  state->info.in_color_space = order == PixelOrder::Bgra ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  state->info.input_components = 4;
  // Needs in_color_space to be set already, and resets the quality tables and DCT method, so the
  // choices below must come after it.
  jpeg_set_defaults(&state->info);
  jpeg_set_quality(&state->info, quality, TRUE);
  state->info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
  jpeg_set_colorspace(&state->info, JCS_YCbCr);
  // jpeg_set_colorspace gives the luma component 2x2 sampling, so the factors are set to 1 after
  // it to keep colour at full resolution.
  for (int i = 0; i < 3; ++i) {
    state->info.comp_info[i].h_samp_factor = 1;
    state->info.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&state->info, TRUE);
  return true;
}

// A destination that never suspends takes every row in one call.
bool write_rows(JpegWriter::State* state, JSAMPARRAY rows, JDIMENSION count) {
  if (setjmp(state->jump) != 0) return false;
  return jpeg_write_scanlines(&state->info, rows, count) == count;
}

bool finish_picture(JpegWriter::State* state) {
  if (setjmp(state->jump) != 0) return false;
  jpeg_finish_compress(&state->info);
  return true;
}

}  // namespace

JpegWriter::JpegWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegWriter::JpegWriter(JpegWriter&&) noexcept = default;
JpegWriter& JpegWriter::operator=(JpegWriter&&) noexcept = default;
JpegWriter::~JpegWriter() = default;

std::expected<JpegWriter, std::string> JpegWriter::begin(std::uint32_t width, std::uint32_t height,
                                                         PixelOrder order, int quality) {
  if (width == 0 || height == 0 || quality < 1 || quality > 100) {
    return std::unexpected(std::string("Invalid picture size or quality"));
  }
  auto state = std::make_unique<State>();
  state->info.err = jpeg_std_error(&state->errors);
  state->errors.error_exit = jump_out;
  state->errors.emit_message = silence;
  // Set before start because an error inside jpeg_create_compress already reaches jump_out, which
  // finds the State through this pointer.
  state->info.client_data = state.get();
  // A quarter of the pixel count is room for most pictures; it doubles when not.
  state->bytes.resize(std::max<std::size_t>(std::size_t{width} * height / 4, 1024));
  state->destination.next_output_byte = state->bytes.data();
  state->destination.free_in_buffer = state->bytes.size();
  state->destination.init_destination = init_destination;
  state->destination.empty_output_buffer = empty_output_buffer;
  state->destination.term_destination = term_destination;
  if (!start(state.get(), width, height, order, quality)) return std::unexpected(state->message);
  return JpegWriter(std::move(state));
}

std::expected<void, std::string> JpegWriter::write(const std::uint8_t* rows, std::size_t stride,
                                                   std::uint32_t count) {
  if (state_->failed) return std::unexpected(std::string(state_->message));
  // next_scanline never passes image_height, so the subtraction cannot wrap. With 100 rows in all
  // and 90 written, a count of 11 is refused and 10 is accepted.
  if (rows == nullptr || count > state_->info.image_height - state_->info.next_scanline) {
    state_->failed = true;
    std::snprintf(state_->message, sizeof state_->message, "%s",
                  rows == nullptr ? "No pixels to encode" : "More rows than the picture has");
    return std::unexpected(std::string(state_->message));
  }
  std::vector<JSAMPROW> pointers(count);
  for (std::uint32_t i = 0; i < count; ++i)
    pointers[i] = const_cast<JSAMPROW>(rows + i * stride);  // libjpeg only reads them
  if (!write_rows(state_.get(), pointers.data(), count)) {
    state_->failed = true;
    // An error raised by libjpeg has already left its text here; an empty message means the call
    // returned normally with a short count.
    if (state_->message[0] == '\0')
      std::snprintf(state_->message, sizeof state_->message, "The encoder took fewer rows");
    return std::unexpected(std::string(state_->message));
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> JpegWriter::finish() {
  if (state_->failed) return std::unexpected(std::string(state_->message));
  if (state_->info.next_scanline < state_->info.image_height) {
    state_->failed = true;
    return std::unexpected(std::string("The picture is missing rows"));
  }
  // jpeg_finish_compress writes out what is still buffered and calls term_destination, so bytes
  // has its final length before it is moved out.
  if (!finish_picture(state_.get())) {
    state_->failed = true;
    return std::unexpected(std::string(state_->message));
  }
  state_->failed = true;  // spent: the bytes are handed over
  return std::move(state_->bytes);
}

}  // namespace zolt::capture
