// Part worker: one thread per inverted-file part.
#include "engine/actualize/part_worker.h"

#include <new>
#include <optional>

#include "engine/foundation/status.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"

namespace tolma {

TRecIfUpdateThread::TRecIfUpdateThread(TDbSpace& update, int32_t part) : PartNo_(part) {
    if (part >= 1 && part <= kPartCount) TermContext_ = update.TermContexts[part];
}

TRecIfUpdateThread::~TRecIfUpdateThread() { Wait(); }

void TRecIfUpdateThread::AddTerm(std::string_view term, const TPosting& posting, bool remove) {
    if (Postings_.Add(posting) != 0) throw std::bad_alloc();
    if (Terms_.AddString(term) != 0) {
        --Postings_.Count;  // the two queues stay in step
        throw std::bad_alloc();
    }
    Terms_.Items[Terms_.Count - 1].Value = remove ? 0 : 1;
}

void TRecIfUpdateThread::Start() { Thread_ = std::thread([this] { Execute(); }); }

void TRecIfUpdateThread::Wait() {
    if (Thread_.joinable()) Thread_.join();
}

void TRecIfUpdateThread::Execute() noexcept {
    if (Terms_.Count == 0) return;
    if (TermContext_ == nullptr) {
        Failed_ = true;  // a part without files: nothing of its queue can be applied
        return;
    }
    // A view of the part as an unpartitioned inverted file: the storage
    // operations then work on this part's term context alone and never read
    // or change the write context's current part.
    TDbSpace view{};
    view.TermContexts[0] = TermContext_;
    // A queue of insertions only runs as an update batch (term_insertion.h).
    bool insertsOnly = true;
    for (int32_t i = 0; i < Terms_.Count && insertsOnly; ++i) insertsOnly = Terms_.GetValue(i) != 0;
    std::optional<TInvertedBatch> batch;
    if (insertsOnly) batch.emplace(view);
    try {
        for (int32_t i = 0; i < Terms_.Count; ++i) {
            TPosting p;
            Postings_.Get(i, p);
            const char* term = Terms_.Get(i);
            if (Terms_.GetValue(i) != 0) {
                if (InsertTermPosting(view, term, p) != kOk) Failed_ = true;
            } else {
                const Status st = DeletePosting(view, term, p);
                if (st != kOk && st != kTermNotFound) Failed_ = true;
            }
        }
    } catch (...) {
        Failed_ = true;
    }
}

}  // namespace tolma
