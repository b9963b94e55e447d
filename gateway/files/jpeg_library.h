// The JPEG codec, loaded on first use: only the requests that mark search
// hits on a page image need it.
#pragma once
#include <cstdio>  // jpeglib.h uses FILE and size_t without including them

#include <jpeglib.h>

namespace tolma::gateway {

// The codec's calls used here. The header's create macros stand for
// CreateDecompress / CreateCompress with the header's version and sizes.
struct TJpegLibrary {
    decltype(&jpeg_std_error) StdError = nullptr;
    decltype(&jpeg_CreateDecompress) CreateDecompress = nullptr;
    decltype(&jpeg_mem_src) MemSrc = nullptr;
    decltype(&jpeg_read_header) ReadHeader = nullptr;
    decltype(&jpeg_start_decompress) StartDecompress = nullptr;
    decltype(&jpeg_read_scanlines) ReadScanlines = nullptr;
    decltype(&jpeg_finish_decompress) FinishDecompress = nullptr;
    decltype(&jpeg_destroy_decompress) DestroyDecompress = nullptr;
    decltype(&jpeg_CreateCompress) CreateCompress = nullptr;
    decltype(&jpeg_mem_dest) MemDest = nullptr;
    decltype(&jpeg_set_defaults) SetDefaults = nullptr;
    decltype(&jpeg_set_quality) SetQuality = nullptr;
    decltype(&jpeg_start_compress) StartCompress = nullptr;
    decltype(&jpeg_write_scanlines) WriteScanlines = nullptr;
    decltype(&jpeg_finish_compress) FinishCompress = nullptr;
    decltype(&jpeg_destroy_compress) DestroyCompress = nullptr;
};

// The loaded codec, or nullptr when it cannot be loaded; the first failure
// is written once to standard error. Loads at most once per process and is
// safe to call from several threads.
const TJpegLibrary* JpegLibrary() noexcept;

}  // namespace tolma::gateway
