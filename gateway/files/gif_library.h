// The GIF codec, loaded on first use: only the requests that mark search
// hits on a page image, or ask for a page as a GIF, need it.
#pragma once
#include <gif_lib.h>

namespace tolma::gateway {

// The codec's calls used here.
struct TGifLibrary {
    decltype(&DGifOpen) DecodeOpen = nullptr;
    decltype(&DGifSlurp) DecodeSlurp = nullptr;
    decltype(&DGifCloseFile) DecodeClose = nullptr;
    decltype(&EGifOpen) EncodeOpen = nullptr;
    decltype(&EGifPutScreenDesc) PutScreenDesc = nullptr;
    decltype(&EGifPutImageDesc) PutImageDesc = nullptr;
    decltype(&EGifPutLine) PutLine = nullptr;
    decltype(&EGifCloseFile) EncodeClose = nullptr;
    decltype(&GifMakeMapObject) MakeMapObject = nullptr;
    decltype(&GifFreeMapObject) FreeMapObject = nullptr;
    decltype(&GifQuantizeBuffer) QuantizeBuffer = nullptr;
};

// The loaded codec, or nullptr when it cannot be loaded; the first failure
// is written once to standard error. Loads at most once per process and is
// safe to call from several threads.
const TGifLibrary* GifLibrary() noexcept;

}  // namespace tolma::gateway
