#include "engine/format/unifor/unifor_global_counter.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>

#include "engine/config/library_config.h"
#include "engine/foundation/status.h"
#include "engine/foundation/unicode_case.h"
#include "engine/storage/db_context.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/master_file.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/record_slot.h"
#include "engine/storage/record_writer.h"
#include "engine/storage/term_context.h"
#include "engine/storage/writer_lock.h"

namespace tolma {
namespace {

std::atomic<TCounterIndexUpdater> gIndexUpdater{nullptr};

enum class TCounterMode { kRead, kAdvance, kReset, kSet };

struct TContextCloser {
    void operator()(TDbSpace* space) const noexcept { DestroyContext(space); }
};
using TContext = std::unique_ptr<TDbSpace, TContextCloser>;

TCounterMode ModeOf(std::string_view amount, int64_t& number) {
    number = 0;
    if (!amount.empty() && amount[0] == '!') return amount.size() == 1 ? TCounterMode::kReset : TCounterMode::kSet;
    std::string_view digits = amount;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || number == 0) {
        number = 0;
        return TCounterMode::kRead;
    }
    return TCounterMode::kAdvance;
}

std::string FieldOf(TDbSpace& space, int32_t tag) {
    const int32_t index = SlotFieldIndex(space, 0, tag, 1);
    if (index <= 0) return {};
    const char* text = SlotField(space, 0, index, nullptr);
    return text != nullptr ? text : "";
}

// The counter's record: MFN of the first posting of "I=" + name; 0 when none.
int32_t CounterRecord(TDbSpace& space, std::string_view name) {
    std::string key = "I=" + std::string(name);
    key.push_back('\0');
    UpperCaseUtf8Buffer(key.data());
    key.resize(std::min<size_t>(std::strlen(key.c_str()), 254));
    char buffer[260];
    std::memcpy(buffer, key.data(), key.size());
    buffer[key.size()] = '\0';
    if (FindTerm(space, buffer, true) != 0 || PostingTotal(space) <= 0 || NextPosting(space) != 0) return 0;
    return PostingField(space, 1);
}

// Replaces field 2 by value, or adds it at the end.
bool PutValue(TDbSpace& space, const std::string& value) {
    const int32_t index = SlotFieldIndex(space, 0, 2, 1);
    if (index > 0) return SlotReplaceField(space, 0, index, value.c_str()) == 0;
    return SlotAddField(space, 0, 2, 0, value.c_str()) == 0;
}

// Changes the locked counter record in slot 0 and writes it; the record is
// written or unlocked again on every way out.
std::string ChangeLockedCounter(TDbSpace& space, int32_t mfn, TCounterMode mode, std::string_view amount,
                                int64_t number) {
    bool written = false;
    struct TUnlockOnExit {
        TDbSpace& Space;
        int32_t Mfn;
        bool& Written;
        ~TUnlockOnExit() {
            if (!Written) UnlockRecord(Space, Mfn);
        }
    } unlock{space, mfn, written};
    const std::string templ = FieldOf(space, 3);
    const size_t run = templ.find('*');
    if (run == std::string::npos) return {};
    const size_t width = templ.find_first_not_of('*', run) == std::string::npos
                             ? templ.size() - run
                             : templ.find_first_not_of('*', run) - run;
    std::string value;
    if (mode == TCounterMode::kReset) {
        value = templ.substr(0, run) + std::string(width, '0') + templ.substr(run + width);
    } else if (mode == TCounterMode::kSet) {
        value = std::string(amount.substr(1));
    } else {
        value = AdvanceCounterValue(templ, run, width, FieldOf(space, 2), number);
    }
    if (!PutValue(space, value)) return {};
    TWriterLock lock(space, kCounterWaitMs);
    if (!lock.Locked()) return {};
    const int64_t madeBefore = lock.CommitsMade();
    TRecordWriteUndo undo(space, 0);
    if (WriteRecordFromSlot(space, 0, false) != 0) return {};
    if (TCounterIndexUpdater updater = gIndexUpdater.load()) updater(space, mfn);
    // The new value counts once its write is made (the indexing commits
    // inside the hold and carries it). A failed commit made nothing: the
    // record's lock is this context's again, and is let go on the way out.
    if (!lock.Commit() && lock.CommitsMade() == madeBefore) {
        undo.Restore();
        return {};
    }
    written = true;
    return mode == TCounterMode::kAdvance ? FieldOf(space, 2) : std::string();
}

}  // namespace

void SetCounterIndexUpdater(TCounterIndexUpdater updater) noexcept { gIndexUpdater.store(updater); }

std::string AdvanceCounterValue(std::string_view templ, size_t run, size_t width, std::string_view current,
                                int64_t amount) {
    int64_t n = 0;
    for (size_t i = run; i < current.size() && current[i] >= '0' && current[i] <= '9' && n < INT64_MAX / 100; ++i) {
        n = n * 10 + (current[i] - '0');
    }
    int64_t sum = n > 0 && amount > INT64_MAX - n ? INT64_MAX : n + amount;
    if (sum < 0) sum = 0;
    std::string digits = std::to_string(sum);
    if (width > 1) {
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        if (digits.size() > width) digits = digits.substr(digits.size() - width);
    }
    return std::string(templ.substr(0, run)) + digits + std::string(templ.substr(std::min(run + width, templ.size())));
}

std::string UniforGlobalCounter(std::string_view name, std::string_view amount) {
    std::string db = MainIniReadString("MAIN", "GlobCountNAME", "Count");
    if (db.empty()) db = "Count";
    const std::string path = LibrarySettings().DataPath() + db + "/" + db;
    TContext space(CreateContext());
    if (!space) return {};
    if (OpenInvertedFile(*space, path.c_str(), kInvModeRead) != 0) return {};
    if (OpenMasterFile(*space, path.c_str(), 2, MasterOpenMode::kReadShared) != 0) return {};
    InitInvContext(*space, path.c_str(), path.c_str(), 1);
    int64_t number = 0;
    const TCounterMode mode = ModeOf(amount, number);
    const int32_t mfn = CounterRecord(*space, name);
    if (mfn <= 0) return {};
    if (mode == TCounterMode::kRead) {
        return ReadRecordIntoSlot(*space, 0, mfn) == 0 ? FieldOf(*space, 2) : std::string();
    }
    {
        // Lock: the database's writer lock for at most 5 s, then the record
        // (a lock whose commit failed is no lock: -400).
        const int32_t r = LockRecordIntoSlot(*space, 0, mfn, kCounterWaitMs);
        if (r == kRecordDeleted || r == kRecordAbsent) {
            // Locked all the same, but no counter to change: let it go again.
            UnlockRecord(*space, mfn);
            return {};
        }
        // Locked by another process, unreadable, or not made.
        if (r != 0) return {};
    }
    return ChangeLockedCounter(*space, mfn, mode, amount, number);
}

}  // namespace tolma
