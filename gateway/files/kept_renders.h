// What the renders of a PDF document's pages keep in its folder of the page
// cache, so that a page is rendered once, not at every request: the outputs
// of the outside programs that depend on the page alone (its size report, its
// word boxes, its raster at a resolution; the reader's words are marked on a
// copy), a note of a render that failed, kept for a while so that a page that
// cannot be rendered in time is not tried again at every request, and a lock
// that lets one render of the document run at a time. A document whose size
// or change time differs from what its folder last saw loses what was kept.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/files/page_cache.h"

namespace tolma::gateway {

// How long a failed render is remembered.
inline constexpr int64_t kFailedRenderSeconds = 600;

class TKeptRenders {
public:
    // The kept outputs of one page (its page text, "00012") in the document's
    // folder; folder must stay open while this is used.
    TKeptRenders(const TCacheFolder& folder, std::string pageName);

    // The kept output of a kind ("info.txt", "words.html", "200.jpg"); false
    // when none is kept.
    bool Read(std::string_view kind, std::string& bytes) const;
    // True when an output of the kind is kept.
    bool Has(std::string_view kind) const;
    // Keeps an output (written whole, through a rename).
    void Keep(std::string_view kind, std::string_view bytes) const;

    // True when a render of the page failed less than kFailedRenderSeconds ago.
    bool FailedRecently() const;
    void NoteFailure() const;

private:
    std::string NameOf(std::string_view kind) const;

    const TCacheFolder& Folder_;
    std::string PageName_;
};

// Empties the document's folder of its kept pages and renders when the
// document (by its size and change time) is not the one they were made from,
// and notes the document's. Call it holding the document's render lock.
void ForgetChangedDocument(const TCacheFolder& folder, const std::string& document);

// True when the folder's note of its document matches the document.
bool DocumentUnchanged(const TCacheFolder& folder, const std::string& document);

// The lock of a document's renders: one render of a document runs at a time.
class TRenderLock {
public:
    // Waits for the lock until deadlineMs (MonotonicMs of child_process.h).
    TRenderLock(const TCacheFolder& folder, int64_t deadlineMs);
    ~TRenderLock();
    TRenderLock(const TRenderLock&) = delete;
    TRenderLock& operator=(const TRenderLock&) = delete;

    bool Held() const noexcept { return Fd_ >= 0; }

private:
    int Fd_ = -1;
};

}  // namespace tolma::gateway
