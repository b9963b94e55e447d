/*
 * Underlines search-hit boxes in red on page images, and converts images between formats.
 * MarkSelections picks the codec from the file name, decodes under a pixel cap, draws one
 * underline per box line and re-encodes onto the output stream. Colour images travel as TRgbImage,
 * three bytes per pixel in rows from the top. GIF stays indexed: lines are drawn on an RGB mask,
 * then mapped to a red palette entry. Codecs come from JpegLibrary and GifLibrary; an unloadable
 * codec or a damaged GIF throws runtime_error, while DecodeJpeg and DecodePpm answer false
 * instead.
 */
#include "gateway/files/image_marking.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "gateway/core/gateway_ini.h"
#include "gateway/files/gif_library.h"
#include "gateway/files/jpeg_library.h"

namespace tolma::gateway {

namespace {

// The quality MarkSelections passes to EncodeJpeg when it writes a marked JPEG back.
constexpr int kJpegQuality = 90;
// Thickness in pixel rows; DrawRedLine centres it on the row it is given.
constexpr int kUnderlineWidth = 4;

// Manager comes first so that the jpeg_error_mgr pointer libjpeg keeps in info->err can be cast
// back to the whole struct, reaching Jump.
struct TJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

// libjpeg's default error_exit ends the process; jumping back instead returns control to the
// setjmp in DecodeJpeg or EncodeJpeg, which then clean up.
void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1); }

// The loaded codecs; a codec that cannot be loaded is the image's error.
const TJpegLibrary& Jpeg() {
    const TJpegLibrary* jpeg = JpegLibrary();
    if (jpeg == nullptr) throw std::runtime_error("the JPEG codec cannot be loaded");
    return *jpeg;
}

const TGifLibrary& Gif() {
    const TGifLibrary* gif = GifLibrary();
    if (gif == nullptr) throw std::runtime_error("the GIF codec cannot be loaded");
    return *gif;
}

// Leading blanks are skipped and the rest must be digits: " 120" gives 120, while "12 ", "-5" and
// "" give 0. Digits stop counting once the value reaches 100000000, which keeps it below
// 1,000,000,000 and inside int.
int BoxNumber(std::string_view text) {
    int value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        if (value < 100000000) value = value * 10 + (text[i] - '0');
    }
    return any && i == text.size() ? value : 0;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file becomes an exception, which MarkSelections passes on to its
    // caller.
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GIF: the first frame over the logical screen, indexed, with its colour map.
struct TGifPicture {
    int Width = 0, Height = 0;
    // Width × Height palette indexes, row by row from the top.
    std::vector<GifByteType> Indexes;
    std::vector<GifColorType> Colors;
};

// A read cursor over in-memory bytes, handed to giflib as the user data of the decoder.
struct TGifInput {
    std::string_view Bytes;
    size_t At = 0;
};

int ReadGifBytes(GifFileType* gif, GifByteType* out, int n) {
    auto* input = static_cast<TGifInput*>(gif->UserData);
    // Copies at most n bytes and fewer at the end of the input; a negative n counts as 0, so At
    // never passes the end.
    const size_t count = std::min(static_cast<size_t>(n > 0 ? n : 0), input->Bytes.size() - input->At);
    std::memcpy(out, input->Bytes.data() + input->At, count);
    input->At += count;
    return static_cast<int>(count);
}

int WriteGifBytes(GifFileType* gif, const GifByteType* bytes, int n) {
    // Appends to the std::string given to EncodeOpen and always reports all n bytes as written.
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    return n;
}

TGifPicture DecodeGif(std::string_view bytes, uint64_t maxPixels) {
    const TGifLibrary& codec = Gif();
    TGifInput input{bytes, 0};
    int error = 0;
    GifFileType* gif = codec.DecodeOpen(&input, ReadGifBytes, &error);
    if (gif == nullptr) throw std::runtime_error("not a GIF image");
    TGifPicture picture;
    // The pixel cap is checked on the logical screen in 64-bit arithmetic, before the canvas below
    // is allocated.
    const bool ok = codec.DecodeSlurp(gif) == GIF_OK && gif->ImageCount > 0 && gif->SWidth > 0 && gif->SHeight > 0 &&
                    static_cast<uint64_t>(gif->SWidth) * static_cast<uint64_t>(gif->SHeight) <= maxPixels;
    if (ok) {
        const SavedImage& frame = gif->SavedImages[0];
        // The frame's own colour map takes precedence over the global one; with neither, Colors
        // stays empty and the picture is rejected below.
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        if (map != nullptr) picture.Colors.assign(map->Colors, map->Colors + map->ColorCount);
        picture.Width = gif->SWidth;
        picture.Height = gif->SHeight;
        // The canvas starts as the background index, and the first frame is pasted at its offset.
        // Example: a 10-pixel-wide frame at left 95 on a 100-pixel screen keeps only its first 5
        // columns.
        picture.Indexes.assign(static_cast<size_t>(picture.Width) * picture.Height,
                               static_cast<GifByteType>(gif->SBackGroundColor));
        const GifImageDesc& d = frame.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int sx = d.Left + x, sy = d.Top + y;
                if (sx < 0 || sy < 0 || sx >= picture.Width || sy >= picture.Height) continue;
                picture.Indexes[static_cast<size_t>(sy) * picture.Width + sx] =
                    frame.RasterBits[static_cast<size_t>(y) * d.Width + x];
            }
    }
    // The decoder is closed on both paths before any exception is thrown.
    codec.DecodeClose(gif, &error);
    if (!ok || picture.Colors.empty()) throw std::runtime_error("damaged or oversized GIF image");
    return picture;
}

// The palette index for red: an exact entry, a free entry made red, or the nearest.
GifByteType RedIndex(TGifPicture& picture) {
    int best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < picture.Colors.size(); ++i) {
        const GifColorType& c = picture.Colors[i];
        // Squared distance to pure red; with the strict comparison below, the first of equally
        // near entries wins.
        const long distance = (255L - c.Red) * (255L - c.Red) + long(c.Green) * c.Green + long(c.Blue) * c.Blue;
        if (bestDistance < 0 || distance < bestDistance) bestDistance = distance, best = static_cast<int>(i);
    }
    // Example: a 4-colour palette without red gets red appended as index 4. A full 256-entry
    // palette falls back to the nearest entry instead.
    if (bestDistance != 0 && picture.Colors.size() < 256) {
        picture.Colors.push_back(GifColorType{255, 0, 0});
        best = static_cast<int>(picture.Colors.size() - 1);
    }
    return static_cast<GifByteType>(best);
}

std::string EncodeGif(TGifPicture& picture) {
    const TGifLibrary& codec = Gif();
    int bits = 1;
    while ((1 << bits) < static_cast<int>(picture.Colors.size())) ++bits;
    picture.Colors.resize(static_cast<size_t>(1) << bits, GifColorType{0, 0, 0});
    ColorMapObject* map = codec.MakeMapObject(1 << bits, picture.Colors.data());
    std::string out;
    int error = 0;
    GifFileType* gif = codec.EncodeOpen(&out, WriteGifBytes, &error);
    bool ok = gif != nullptr && map != nullptr &&
              codec.PutScreenDesc(gif, picture.Width, picture.Height, bits, 0, map) == GIF_OK &&
              codec.PutImageDesc(gif, 0, 0, picture.Width, picture.Height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < picture.Height; ++y)
        ok = codec.PutLine(gif, picture.Indexes.data() + static_cast<size_t>(y) * picture.Width, picture.Width) == GIF_OK;
    // out is complete only once EncodeClose has finished the stream, so it is returned after this
    // call.
    if (gif != nullptr) codec.EncodeClose(gif, &error);
    codec.FreeMapObject(map);
    if (!ok) throw std::runtime_error("cannot encode the GIF image");
    return out;
}

// The box lines underlined on an indexed picture: drawn on a black mask of
// the same size, whose red pixels then take the red palette index.
void UnderlineGif(TGifPicture& picture, GifByteType red, const std::vector<std::string>& boxes) {
    if (boxes.empty()) return;
    TRgbImage mask;
    mask.Width = picture.Width;
    mask.Height = picture.Height;
    mask.Pixels.assign(static_cast<size_t>(mask.Width) * mask.Height * 3, 0);
    for (const std::string& line : boxes) UnderlineBox(mask, line);
    for (size_t i = 0; i < picture.Indexes.size(); ++i)
        if (mask.Pixels[i * 3] == 255) picture.Indexes[i] = red;
}

}  // namespace

bool DecodeJpeg(std::string_view bytes, uint64_t maxPixels, TRgbImage& image) {
    const TJpegLibrary& codec = Jpeg();
    jpeg_decompress_struct info;
    TJpegError error;
    info.err = codec.StdError(&error.Manager);
    error.Manager.error_exit = OnJpegError;
    // Set before any libjpeg call that can fail; a damaged stream lands here and answers false
    // rather than throwing.
    if (setjmp(error.Jump)) {
        codec.DestroyDecompress(&info);
        return false;
    }
    codec.CreateDecompress(&info, JPEG_LIB_VERSION, sizeof(info));
    codec.MemSrc(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    if (codec.ReadHeader(&info, TRUE) != JPEG_HEADER_OK ||
        static_cast<uint64_t>(info.image_width) * info.image_height > maxPixels) {
        codec.DestroyDecompress(&info);
        return false;
    }
    // Asks libjpeg to convert grayscale or YCbCr input to three-component RGB, the layout the
    // buffer assumes.
    info.out_color_space = JCS_RGB;
    codec.StartDecompress(&info);
    image.Width = static_cast<int>(info.output_width);
    image.Height = static_cast<int>(info.output_height);
    image.Pixels.assign(static_cast<size_t>(image.Width) * image.Height * 3, 0);
    while (info.output_scanline < info.output_height) {
        // Each scanline is read straight into its own row of image.Pixels, one row per call.
        JSAMPROW row = image.Pixels.data() + static_cast<size_t>(info.output_scanline) * image.Width * 3;
        codec.ReadScanlines(&info, &row, 1);
    }
    codec.FinishDecompress(&info);
    codec.DestroyDecompress(&info);
    return true;
}

std::string EncodeJpeg(const TRgbImage& image, int quality) {
    const TJpegLibrary& codec = Jpeg();
    jpeg_compress_struct info;
    TJpegError error;
    info.err = codec.StdError(&error.Manager);
    error.Manager.error_exit = OnJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // On an encoder error the buffer libjpeg grew is freed before the exception leaves.
    if (setjmp(error.Jump)) {
        codec.DestroyCompress(&info);
        std::free(buffer);
        throw std::runtime_error("cannot encode the JPEG image");
    }
    codec.CreateCompress(&info, JPEG_LIB_VERSION, sizeof(info));
    // libjpeg allocates and grows buffer with malloc as data arrives; size holds its final length.
    codec.MemDest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.Width);
    info.image_height = static_cast<JDIMENSION>(image.Height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    codec.SetDefaults(&info);
    // TRUE limits the quantization tables to baseline values.
    codec.SetQuality(&info, quality, TRUE);
    codec.StartCompress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(image.Pixels.data()) + static_cast<size_t>(info.next_scanline) * image.Width * 3;
        codec.WriteScanlines(&info, &row, 1);
    }
    codec.FinishCompress(&info);
    codec.DestroyCompress(&info);
    // The bytes are copied into the string so the malloc'ed buffer can be freed here.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

bool DecodePpm(std::string_view bytes, uint64_t maxPixels, TRgbImage& image) {
    // Header: "P6", then width, height and largest value, each after white
    // space (comments do not occur in pdftoppm's output), then one byte.
    if (bytes.substr(0, 2) != "P6") return false;
    size_t at = 2;
    uint64_t numbers[3] = {0, 0, 0};
    for (uint64_t& number : numbers) {
        const size_t start = at;
        while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t'))
            ++at;
        if (at == start) return false;
        const size_t digits = at;
        // Accumulation stops at seven digits. Example: "P6\n640 480\n255\n" reads 640, 480 and
        // 255, leaving at on the final newline. An eighth digit then fails the white-space test of
        // the next number, or the 255 test for the last one.
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && number < 1000000)
            number = number * 10 + static_cast<uint64_t>(bytes[at++] - '0');
        if (at == digits) return false;
    }
    // The largest value must be 255, so each sample is one byte; the 64-bit product of two
    // seven-digit numbers cannot overflow.
    if (at >= bytes.size() || numbers[2] != 255 || numbers[0] == 0 || numbers[1] == 0 ||
        numbers[0] * numbers[1] > maxPixels)
        return false;
    ++at;  // the single white-space byte before the pixels
    const uint64_t size = numbers[0] * numbers[1] * 3;
    // Bytes after the w × h × 3 pixel bytes are ignored.
    if (bytes.size() - at < size) return false;
    image.Width = static_cast<int>(numbers[0]);
    image.Height = static_cast<int>(numbers[1]);
    image.Pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    return true;
}

std::string EncodeBmp(const TRgbImage& image) {
    // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes, stored as 16.
    const size_t rowSize = (static_cast<size_t>(image.Width) * 3 + 3) / 4 * 4;
    const size_t pixelBytes = rowSize * static_cast<size_t>(image.Height);
    std::string out;
    out.reserve(54 + pixelBytes);
    // Writes value in little-endian byte order, as the BMP headers need.
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // File header, then the 40-byte information header: bottom-up rows, BGR.
    out += "BM";
    put(static_cast<uint32_t>(54 + pixelBytes), 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<uint32_t>(image.Width), 4);
    // A positive height means the rows are stored bottom-up, hence the loop from the last row.
    put(static_cast<uint32_t>(image.Height), 4);
    put(1, 2);
    put(24, 2);
    // Compression 0: plain, uncompressed pixels.
    put(0, 4);
    put(static_cast<uint32_t>(pixelBytes), 4);
    put(7874, 4);  // 200 dots per inch, in dots per metre
    put(7874, 4);
    // Palette counts of 0, since 24-bit pixels carry their colours directly.
    put(0, 4);
    put(0, 4);
    for (int y = image.Height - 1; y >= 0; --y) {
        const uint8_t* row = image.Pixels.data() + static_cast<size_t>(y) * image.Width * 3;
        for (int x = 0; x < image.Width; ++x) {
            // BMP stores each pixel as blue, green, red, the reverse of TRgbImage.
            out.push_back(static_cast<char>(row[x * 3 + 2]));
            out.push_back(static_cast<char>(row[x * 3 + 1]));
            out.push_back(static_cast<char>(row[x * 3]));
        }
        out.append(rowSize - static_cast<size_t>(image.Width) * 3, '\0');
    }
    return out;
}

std::string EncodeRgbGif(const TRgbImage& image) {
    const TGifLibrary& codec = Gif();
    const size_t count = static_cast<size_t>(image.Width) * image.Height;
    // GifQuantizeBuffer takes the three channels as separate planes.
    std::vector<GifByteType> red(count), green(count), blue(count);
    for (size_t i = 0; i < count; ++i) {
        red[i] = image.Pixels[i * 3];
        green[i] = image.Pixels[i * 3 + 1];
        blue[i] = image.Pixels[i * 3 + 2];
    }
    TGifPicture picture;
    picture.Width = image.Width;
    picture.Height = image.Height;
    picture.Indexes.resize(count);
    picture.Colors.resize(256);
    int colours = 256;
    // Reduces the picture to at most 256 colours, writing an index per pixel and the colour map;
    // colours comes back as the number used.
    if (codec.QuantizeBuffer(static_cast<unsigned>(image.Width), static_cast<unsigned>(image.Height), &colours,
                             red.data(), green.data(), blue.data(), picture.Indexes.data(),
                             picture.Colors.data()) != GIF_OK)
        throw std::runtime_error("cannot reduce the image to a GIF palette");
    // The count is kept within 2 to 256, so EncodeGif gets a usable map; it pads the map to a
    // power of two.
    picture.Colors.resize(static_cast<size_t>(std::clamp(colours, 2, 256)));
    return EncodeGif(picture);
}

void DrawRedLine(TRgbImage& image, int x1, int x2, int y, int width) {
    if (x1 > x2) std::swap(x1, x2);
    const int top = y - width / 2;
    // Rows run from y − width / 2 for width rows: y = 42 with width 4 covers rows 40 to 43. Both
    // ranges are clipped to the image, so a line wholly off the image draws nothing.
    for (int row = std::max(top, 0); row < std::min(top + width, image.Height); ++row)
        for (int x = std::max(x1, 0); x <= std::min(x2, image.Width - 1); ++x) {
            uint8_t* pixel = image.Pixels.data() + (static_cast<size_t>(row) * image.Width + x) * 3;
            pixel[0] = 255, pixel[1] = 0, pixel[2] = 0;
        }
}

// Box lines are comma-separated numbers. The first and third give the x range, and the line is
// drawn 2 rows below the fourth. Example: "10,20,110,40" draws rows 40 to 43 over columns 10 to
// 110. Missing or malformed fields count as 0, and fields after the fourth are ignored.
void UnderlineBox(TRgbImage& image, std::string_view boxLine) {
    int numbers[4] = {0, 0, 0, 0};
    for (int& number : numbers) {
        const size_t comma = boxLine.find(',');
        number = BoxNumber(boxLine.substr(0, comma));
        boxLine = comma == std::string_view::npos ? std::string_view() : boxLine.substr(comma + 1);
    }
    DrawRedLine(image, numbers[0], numbers[2], numbers[3] + 2, kUnderlineWidth);
}

// The name is matched anywhere, ".JPG" before ".GIF". A ".JPEG" name contains neither, so such a
// file is copied unchanged and -1 answered. A marked image answers 0; a JPEG is re-encoded even
// when there are no boxes.
int32_t MarkSelections(const std::string& fileName, std::string& stream, const std::vector<std::string>& boxes,
                       uint64_t maxPixels) {
    const std::string upper = AsciiUpperCase(fileName);
    const std::string bytes = ReadWholeFile(fileName);
    if (upper.find(".JPG") != std::string::npos) {
        TRgbImage image;
        if (!DecodeJpeg(bytes, maxPixels, image)) throw std::runtime_error("damaged or oversized JPEG image");
        for (const std::string& line : boxes) UnderlineBox(image, line);
        stream += EncodeJpeg(image, kJpegQuality);
        return 0;
    }
    if (upper.find(".GIF") != std::string::npos) {
        TGifPicture picture = DecodeGif(bytes, maxPixels);
        const GifByteType red = RedIndex(picture);
        UnderlineGif(picture, red, boxes);
        stream += EncodeGif(picture);
        return 0;
    }
    stream += bytes;
    return -1;
}

}  // namespace tolma::gateway
