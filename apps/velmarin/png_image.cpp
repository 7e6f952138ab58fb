// png_image.cpp - PNG files through libpng, errors reported as the tool's.
#include "png_image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "units.h"

namespace velmarin_app {
namespace {

// The image through libpng, which reports its errors by longjmp: false then.
bool encode(png_structp png, png_infop info, std::FILE* file, std::size_t width, std::size_t height, int colourType,
            int bitDepth, const unsigned char* rows, std::size_t rowBytes, bool swap16) {
    // libpng jumps back here on an error in the calls below, so the jump point is set before them
    // and this function must still be running when they fail. The jump skips destructors; keep
    // objects that need one out of this function.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Set after the header is written and before the first row, so that it applies to all the
    // rows.
    if (swap16) png_set_swap(png);  // PNG stores 16-bit samples big-endian; ours are the host's
    for (std::size_t y = 0; y < height; ++y) png_write_row(png, rows + y * rowBytes);
    png_write_end(png, nullptr);
    return true;
}

void writePng(const std::string& path, std::size_t width, std::size_t height, int colourType, int bitDepth,
              const unsigned char* rows, std::size_t rowBytes, bool swap16, const std::string& option) {
    // The unique_ptr closes the file on every way out, including the throws below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) throw UsageError(option + ": cannot write '" + path + "'");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is also null when png could not be created, so one test covers both failures;
    // png_destroy_write_struct accepts a null png.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw UsageError(option + ": cannot write '" + path + "' (out of memory)");
    }
    const bool failed = !encode(png, info, file.get(), width, height, colourType, bitDepth, rows, rowBytes, swap16);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail to reach the disk only now, for instance when it is full, and the
    // result of the later fclose is not looked at.
    if (failed || std::fflush(file.get()) != 0) throw UsageError(option + ": cannot write '" + path + "'");
}

bool hostIsLittleEndian() {
    // On a little-endian host the low byte comes first, so the first byte of 1 is 1; on a
    // big-endian one it is 0.
    const std::uint16_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

}  // namespace

void writeGrey16Png(const std::string& path, std::size_t width, std::size_t height,
                    const std::vector<std::uint16_t>& grey16, const std::string& option) {
    // Rows are packed without padding, two bytes a pixel: 640 pixels take 1280 bytes. The vector
    // must hold width * height values.
    writePng(path, width, height, PNG_COLOR_TYPE_GRAY, 16, reinterpret_cast<const unsigned char*>(grey16.data()),
             width * 2, hostIsLittleEndian(), option);
}

void writeRgb8Png(const std::string& path, std::size_t width, std::size_t height, const std::vector<std::uint8_t>& rgb8,
                  const std::string& option) {
    writePng(path, width, height, PNG_COLOR_TYPE_RGB, 8, rgb8.data(), width * 3, false, option);
}

}  // namespace velmarin_app
