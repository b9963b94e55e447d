// Marking of search hits on page images: each hit box gets a red underline
// drawn into the decoded image (JPEG through libjpeg, GIF through giflib),
// which is then encoded again in its own format into the answer bytes; and
// the encoders of rendered pages (JPEG, BMP, GIF).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma::gateway {

// A decoded picture, 3 bytes (R, G, B) per pixel, rows from the top.
struct TRgbImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
};

// Decodes JPEG bytes; false when they are not a JPEG or hold more than
// maxPixels pixels. Throws std::runtime_error when the codec cannot be loaded
// (as EncodeJpeg does).
bool DecodeJpeg(std::string_view bytes, uint64_t maxPixels, TRgbImage& image);
// Encodes the image as a JPEG of the given quality (1..100).
std::string EncodeJpeg(const TRgbImage& image, int quality);

// Decodes a binary PPM (P6, largest value 255) such as pdftoppm writes;
// false when the bytes are not one or hold more than maxPixels pixels.
bool DecodePpm(std::string_view bytes, uint64_t maxPixels, TRgbImage& image);
// Encodes the image as an uncompressed 24-bit BMP.
std::string EncodeBmp(const TRgbImage& image);
// Encodes the image as a GIF of at most 256 colours chosen by the codec's
// quantizer. Throws std::runtime_error when the codec cannot be loaded or fails.
std::string EncodeRgbGif(const TRgbImage& image);

// A red horizontal line from x1 to x2 (either order) whose thickness is width
// pixels with its centre on row y (rows y - width/2 on); clipped to the image.
void DrawRedLine(TRgbImage& image, int x1, int x2, int y, int width);

// One box line "x1,y1,x2,y2" (missing or bad numbers are 0) underlined: a red
// line 4 pixels thick along y2 + 2 from x1 to x2.
void UnderlineBox(TRgbImage& image, std::string_view boxLine);

// The image file marked with the boxes, appended to stream: 0. A file whose
// upper-cased name holds neither ".JPG" nor ".GIF" is appended unchanged: -1.
// Throws std::runtime_error when the file cannot be read or decoded, holds
// more than maxPixels pixels, or its codec cannot be loaded.
int32_t MarkSelections(const std::string& fileName, std::string& stream, const std::vector<std::string>& boxes,
                       uint64_t maxPixels);

}  // namespace tolma::gateway
