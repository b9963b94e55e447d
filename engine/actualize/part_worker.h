// The part worker (TRecIfUpdateThread): applies a queue of posting insertions
// and removals to one part of a ten-part inverted file on a thread of its own,
// working only on that part's term context.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "engine/foundation/int_list.h"
#include "engine/foundation/posting.h"
#include "engine/foundation/text_list.h"
#include "include/tolma64.h"

namespace tolma {

class TRecIfUpdateThread {
public:
    // A worker on the term context of part (1..10) of the write context
    // update; the context stays owned by update and must outlive the worker.
    // The thread does not run until Start.
    TRecIfUpdateThread(TDbSpace& update, int32_t part);
    // Waits for a started thread.
    ~TRecIfUpdateThread();
    TRecIfUpdateThread(const TRecIfUpdateThread&) = delete;
    TRecIfUpdateThread& operator=(const TRecIfUpdateThread&) = delete;

    // Queues term with its posting: removal when remove is set, else
    // insertion. Only before Start. Throws std::bad_alloc (nothing queued).
    void AddTerm(std::string_view term, const TPosting& posting, bool remove);
    // Runs the queue on a new thread (Execute).
    void Start();
    // Waits until the thread has ended (nothing when it never started).
    void Wait();

    int32_t PartNo() const noexcept { return PartNo_; }
    int32_t Queued() const noexcept { return Terms_.Count; }
    // True when an insertion or removal failed or an error ended the run
    // (the items after it are then not applied). Read after Wait.
    bool Failed() const noexcept { return Failed_.load(); }

    // The thread body: applies every queued item in queue order. Catches
    // every exception. Public so that a caller may run a queue in its own
    // thread.
    void Execute() noexcept;

private:
    TTermContext* TermContext_ = nullptr;
    int32_t PartNo_ = 0;
    TPList Terms_;              // value 1 = insert, 0 = remove
    TIfpPostingList Postings_;  // item i belongs to item i of Terms_
    std::thread Thread_;
    std::atomic<bool> Failed_{false};
};

}  // namespace tolma
