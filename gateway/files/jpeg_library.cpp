/*
 * Binds the JPEG codec's calls by their exported C names into one TJpegLibrary table. JpegLibrary
 * builds that table in a function-local static, so the codec is loaded on the first call only, and
 * concurrent first callers wait for that load to finish.
 */
#include "gateway/files/jpeg_library.h"

#include "engine/foundation/loaded_library.h"

namespace tolma::gateway {
namespace {

// Fills every field of the table with one Bind each, using the library's C names, including the
// capitalised jpeg_CreateDecompress and jpeg_CreateCompress that the header's create macros expand
// to.
void BindJpeg(TLoadedLibrary& library, TJpegLibrary& c) {
    library.Bind("jpeg_std_error", c.StdError);
    library.Bind("jpeg_CreateDecompress", c.CreateDecompress);
    library.Bind("jpeg_mem_src", c.MemSrc);
    library.Bind("jpeg_read_header", c.ReadHeader);
    library.Bind("jpeg_start_decompress", c.StartDecompress);
    library.Bind("jpeg_read_scanlines", c.ReadScanlines);
    library.Bind("jpeg_finish_decompress", c.FinishDecompress);
    library.Bind("jpeg_destroy_decompress", c.DestroyDecompress);
    library.Bind("jpeg_CreateCompress", c.CreateCompress);
    library.Bind("jpeg_mem_dest", c.MemDest);
    library.Bind("jpeg_set_defaults", c.SetDefaults);
    library.Bind("jpeg_set_quality", c.SetQuality);
    library.Bind("jpeg_start_compress", c.StartCompress);
    library.Bind("jpeg_write_scanlines", c.WriteScanlines);
    library.Bind("jpeg_finish_compress", c.FinishCompress);
    library.Bind("jpeg_destroy_compress", c.DestroyCompress);
}

}  // namespace

const TJpegLibrary* JpegLibrary() noexcept {
    // The version the header was built for: Debian's libjpeg62-turbo.
    static_assert(JPEG_LIB_VERSION == 62);
    // The static is initialised once, so each later call returns the same table.
    static const auto table = LoadLibraryTable<TJpegLibrary>("libjpeg.so.62", "JPEG codec", BindJpeg);
    return CallsOf(table);
}

}  // namespace tolma::gateway
