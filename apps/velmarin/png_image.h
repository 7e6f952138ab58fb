// png_image.h - PNG files through libpng: 16-bit grey images of a map and
// 8-bit colour overlays.
#ifndef VELMARIN_APP_PNG_IMAGE_H
#define VELMARIN_APP_PNG_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmarin_app {

// Writes a WIDTH x HEIGHT image to PATH: one 16-bit grey value a pixel
// (GREY16, row by row) or three 8-bit colours a pixel (RGB8). Throws
// UsageError naming OPTION when the file cannot be written.
void writeGrey16Png(const std::string& path, std::size_t width, std::size_t height,
                    const std::vector<std::uint16_t>& grey16, const std::string& option);
void writeRgb8Png(const std::string& path, std::size_t width, std::size_t height, const std::vector<std::uint8_t>& rgb8,
                  const std::string& option);

}  // namespace velmarin_app

#endif
