// Input records of the loader: ISO 2709 and text-dump parsing, chunked reading.
#include "tools/load/record_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

namespace tolma_load {
namespace {

constexpr size_t kLeaderLength = 24;
constexpr size_t kEntryLength = 12;
constexpr char kFieldEnd = 30;
constexpr char kRecordEnd = 29;
constexpr char kSubfieldMark = 31;
constexpr size_t kChunk = 1 << 20;
constexpr size_t kMaxIsoRecord = 99999;  // five digits of record length

// The n digits at text[at]; -1 when they are not all digits.
int64_t Digits(std::string_view text, size_t at, size_t n) {
    if (at + n > text.size()) return -1;
    int64_t value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool ParseIsoRecord(std::string_view record, std::vector<TInputField>& fields, std::string& error) {
    fields.clear();
    const int64_t length = Digits(record, 0, 5);
    const int64_t base = Digits(record, 12, 5);
    if (length < static_cast<int64_t>(kLeaderLength) + 2 || static_cast<size_t>(length) != record.size()) {
        error = "bad record length in the leader";
        return false;
    }
    if (base <= static_cast<int64_t>(kLeaderLength) || base > length || record[static_cast<size_t>(base) - 1] != kFieldEnd) {
        error = "bad base address in the leader";
        return false;
    }
    if (record.back() != kRecordEnd) {
        error = "no record terminator";
        return false;
    }
    const std::string_view data = record.substr(static_cast<size_t>(base), record.size() - static_cast<size_t>(base) - 1);
    for (size_t at = kLeaderLength; at + kEntryLength < static_cast<size_t>(base); at += kEntryLength) {
        const int64_t tag = Digits(record, at, 3);
        const int64_t size = Digits(record, at + 3, 4);
        const int64_t start = Digits(record, at + 7, 5);
        if (tag < 0 || size < 1 || start < 0 || static_cast<size_t>(start + size) > data.size()) {
            error = "bad directory entry " + std::to_string((at - kLeaderLength) / kEntryLength + 1);
            return false;
        }
        std::string_view text = data.substr(static_cast<size_t>(start), static_cast<size_t>(size));
        if (!text.empty() && text.back() == kFieldEnd) text.remove_suffix(1);
        if (tag < 1 || text.empty()) continue;
        TInputField field;
        field.Tag = static_cast<int32_t>(tag);
        field.Text.assign(text);
        for (char& c : field.Text) {
            if (c == kSubfieldMark) c = '^';
        }
        fields.push_back(std::move(field));
    }
    return true;
}

bool ParseDumpLine(std::string_view line, TInputField& field) {
    if (line.size() < 3 || line[0] != '#') return false;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    int32_t tag = 0;
    const auto [end, ec] = std::from_chars(line.data() + 1, line.data() + colon, tag);
    if (ec != std::errc() || end != line.data() + colon || tag < 1) return false;
    std::string_view text = line.substr(colon + 1);
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    field.Tag = tag;
    field.Text.assign(text);
    return true;
}

TRecordReader::~TRecordReader() {
    if (Fd_ >= 0) ::close(Fd_);
}

bool TRecordReader::Open(const std::string& path) {
    Path_ = path;
    Fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (Fd_ < 0 || ::fstat(Fd_, &st) != 0) {
        Error_ = path + ": cannot be opened";
        return false;
    }
    Size_ = st.st_size;
    for (;;) {
        if (!Fill(1)) {
            if (Error_.empty()) Error_ = path + ": holds no record";
            return false;
        }
        const char c = Buffer_[Start_];
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
            Take(1);
            continue;
        }
        if (c == '#') {
            Format_ = TInputFormat::TextDump;
            return true;
        }
        if (c >= '0' && c <= '9') {
            Format_ = TInputFormat::Iso2709;
            return true;
        }
        Error_ = path + ": neither ISO 2709 nor a text dump";
        return false;
    }
}

bool TRecordReader::Fill(size_t n) {
    while (Buffer_.size() - Start_ < n && !Ended_) {
        Buffer_.erase(0, Start_);
        Start_ = 0;
        const size_t old = Buffer_.size();
        Buffer_.resize(old + kChunk);
        ssize_t got;
        do {
            got = ::read(Fd_, Buffer_.data() + old, kChunk);
        } while (got < 0 && errno == EINTR);
        Buffer_.resize(old + static_cast<size_t>(got > 0 ? got : 0));
        if (got < 0) {
            Error_ = Path_ + ": read error";
            Ended_ = true;
            return false;
        }
        if (got == 0) Ended_ = true;
    }
    return Buffer_.size() - Start_ >= n;
}

void TRecordReader::Take(size_t n) noexcept {
    Start_ += n;
    Consumed_ += static_cast<int64_t>(n);
}

bool TRecordReader::Next(std::vector<TInputField>& fields) {
    if (!Error_.empty()) return false;
    return Format_ == TInputFormat::Iso2709 ? NextIso(fields) : NextDump(fields);
}

bool TRecordReader::NextIso(std::vector<TInputField>& fields) {
    // Line ends between records are skipped.
    while (Fill(1) && (Buffer_[Start_] == '\r' || Buffer_[Start_] == '\n')) Take(1);
    if (!Error_.empty() || Buffer_.size() == Start_) return false;
    ++Records_;
    const std::string where = Path_ + ": record " + std::to_string(Records_) + ": ";
    if (!Fill(5)) {
        Error_ = where + "cut short";
        return false;
    }
    const int64_t length = Digits(std::string_view(Buffer_).substr(Start_, 5), 0, 5);
    if (length < static_cast<int64_t>(kLeaderLength) + 2 || static_cast<size_t>(length) > kMaxIsoRecord) {
        Error_ = where + "bad record length in the leader";
        return false;
    }
    if (!Fill(static_cast<size_t>(length))) {
        Error_ = where + "cut short";
        return false;
    }
    std::string error;
    const bool ok = ParseIsoRecord(std::string_view(Buffer_).substr(Start_, static_cast<size_t>(length)), fields, error);
    if (!ok) {
        Error_ = where + error;
        return false;
    }
    Take(static_cast<size_t>(length));
    return true;
}

bool TRecordReader::NextDump(std::vector<TInputField>& fields) {
    fields.clear();
    bool any = false;
    for (;;) {
        // One line, ended by LF (a CR before it is dropped) or by the file's end.
        size_t lf;
        for (;;) {
            lf = Buffer_.find('\n', Start_);
            if (lf != std::string::npos || Ended_) break;
            Fill(Buffer_.size() - Start_ + 1);
            if (!Error_.empty()) return false;
        }
        if (Start_ >= Buffer_.size()) {
            if (any) {
                ++Records_;
                return true;  // the last record may lack its "*****" line
            }
            return false;
        }
        const size_t stop = lf == std::string::npos ? Buffer_.size() : lf;
        std::string_view line = std::string_view(Buffer_).substr(Start_, stop - Start_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t taken = stop - Start_ + (lf == std::string::npos ? 0 : 1);
        if (line == "*****") {
            Take(taken);
            if (!any) continue;  // an empty record is no record
            ++Records_;
            return true;
        }
        TInputField field;
        if (ParseDumpLine(line, field)) {
            fields.push_back(std::move(field));
            any = true;
        } else if (!line.empty()) {
            Error_ = Path_ + ": record " + std::to_string(Records_ + 1) + ": not a field line: " +
                     std::string(line.substr(0, 60));
            return false;
        }
        Take(taken);
    }
}

}  // namespace tolma_load
