/*
 * Binds giflib's decode, encode, colour-map and quantizing calls by symbol name into a TGifLibrary
 * table taken from the shared library at run time.
 */
#include "gateway/files/gif_library.h"

#include "engine/foundation/loaded_library.h"

namespace tolma::gateway {
namespace {

void BindGif(TLoadedLibrary& library, TGifLibrary& c) {
    library.Bind("DGifOpen", c.DecodeOpen);
    library.Bind("DGifSlurp", c.DecodeSlurp);
    library.Bind("DGifCloseFile", c.DecodeClose);
    library.Bind("EGifOpen", c.EncodeOpen);
    library.Bind("EGifPutScreenDesc", c.PutScreenDesc);
    library.Bind("EGifPutImageDesc", c.PutImageDesc);
    library.Bind("EGifPutLine", c.PutLine);
    library.Bind("EGifCloseFile", c.EncodeClose);
    library.Bind("GifMakeMapObject", c.MakeMapObject);
    library.Bind("GifFreeMapObject", c.FreeMapObject);
    library.Bind("GifQuantizeBuffer", c.QuantizeBuffer);
}

}  // namespace

const TGifLibrary* GifLibrary() noexcept {
    // The interface the header was built for: Debian's libgif7.
    static_assert(GIFLIB_MAJOR == 5);
    // The function-local static opens and binds the library on the first call only; each later
    // call reuses that table.
    static const auto table = LoadLibraryTable<TGifLibrary>("libgif.so.7", "GIF codec", BindGif);
    return CallsOf(table);
}

}  // namespace tolma::gateway
