// What the renders of a PDF document's pages keep in its folder of the page
// cache, so that a page is rendered once, not at every request: the outputs
// of the outside programs that depend on the page alone (its size report, its
// word boxes, its raster at a resolution; the reader's words are marked on a
// copy), a note of a render that failed, kept for a while so that a page that
// cannot be rendered in time is not tried again at every request, and the
// locks of its renders: a page renders once however many requests ask for it
// at a time, pages of one document render side by side, and a client runs
// only a few renders at a time. A document whose identity (device, inode,
// size, modification and change times) differs from what its folder last saw
// loses what was kept.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/files/page_cache.h"

namespace tolma::gateway {

// How long a failed render is remembered.
inline constexpr int64_t kFailedRenderSeconds = 600;
// The renders that one client (one address) may run at a time.
inline constexpr int kClientRenders = 2;

class TKeptRenders {
public:
    // The kept outputs of one page (its page text, "00012") in the document's
    // folder; folder must stay open while this is used. Without keeping,
    // Keep and NoteFailure do nothing and Making is false: a request that
    // holds none of the page's locks reads what is kept, and neither makes
    // nor adds anything (an output removed meanwhile is not made anew
    // outside the locks and the client's render slots).
    TKeptRenders(const TCacheFolder& folder, std::string pageName, bool keeping = true);

    // The kept output of a kind ("info.txt", "words.html", "200.jpg"); false
    // when none is kept. A file read counts as used now (page_cache.h, Trim).
    bool Read(std::string_view kind, std::string& bytes) const;
    // True when an output of the kind is kept.
    bool Has(std::string_view kind) const;
    // Keeps an output (written whole, through a rename).
    void Keep(std::string_view kind, std::string_view bytes) const;
    // True when an output that is not kept may be made (by its program).
    bool Making() const noexcept { return Keeping_; }

    // True when a render of the page failed less than kFailedRenderSeconds ago.
    bool FailedRecently() const;
    void NoteFailure() const;

private:
    std::string NameOf(std::string_view kind) const;

    const TCacheFolder& Folder_;
    std::string PageName_;
    bool Keeping_;
};

// The identity of the document at path: its device, inode, size,
// modification time and change time as one line; empty when it cannot be
// read. The change time tells a document rewritten in place whose size and
// modification time were set back (no program can set the change time).
std::string DocumentStamp(const std::string& path);

// True when the folder's note of its document is stamp.
bool DocumentUnchanged(const TCacheFolder& folder, std::string_view stamp);

// True for the names of the files kept of a page, "00012.pdf", "00012.failed",
// and of their temporary files: the files that the cache's bound and a
// changed document remove. The level notes, the document's stamp and the
// lock files stay (a lock file removed while held would let a second holder
// in).
bool IsKeptPageFile(std::string_view name);

// The locks of one document's renders: byte-range locks of the file
// "render.lock" of its folder. Byte 0 is the document's, held shared while
// a page of it renders and exclusive while what was kept of a changed
// document is removed; byte n is page n's, held while the page renders.
class TRenderLocks {
public:
    explicit TRenderLocks(const TCacheFolder& folder);

    // Holds the document's lock shared; first, when the folder's note is
    // not stamp, empties the folder of what was kept and notes stamp
    // (holding the lock exclusive meanwhile). False when that could not be
    // done by deadlineMs (MonotonicMs of child_process.h).
    bool HoldDocument(std::string_view stamp, int64_t deadlineMs);
    // Holds page's lock; false when another holder kept it past deadlineMs.
    bool HoldPage(int page, int64_t deadlineMs);

private:
    const TCacheFolder& Folder_;
    TRangeLocks Locks_;
};

// One of the kClientRenders render slots of a client: byte-range locks of
// the file "clients.lock" of the cache root, at a place that the client's
// address names. An IPv6 address stands for its /64 network, which a host
// fills with addresses of its own choosing; an IPv4 address, also written
// IPv4-mapped ("::ffff:192.0.2.1"), for itself. Held until destroyed.
class TClientRenderSlot {
public:
    // Takes a free slot of the client at address, without waiting.
    TClientRenderSlot(const TCacheFolder& root, std::string_view address);

    bool Held() const noexcept { return Held_; }

private:
    TRangeLocks Locks_;
    bool Held_ = false;
};

}  // namespace tolma::gateway
