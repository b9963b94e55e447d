// Input records of the loader: ISO 2709 and text-dump parsing, chunked reading,
// damaged records passed over.
#include "tools/load/record_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tolma_load {
namespace {

// An ISO 2709 leader is 24 bytes. Each directory entry is 12 bytes: three tag digits, four of
// length and five of start, read below in that order.
constexpr size_t kLeaderLength = 24;
constexpr size_t kEntryLength = 12;
constexpr char kFieldEnd = 30;
constexpr char kRecordEnd = 29;
constexpr char kSubfieldMark = 31;
// Each read() call asks for this many bytes.
constexpr size_t kChunk = 1 << 20;
// This is also how far the reader scans for a record terminator when the leader's length cannot be
// used.
constexpr size_t kMaxIsoRecord = 99999;  // five digits of record length

// The n digits at text[at]; -1 when they are not all digits.
int64_t Digits(std::string_view text, size_t at, size_t n) {
    // A span running past the end counts as not digits, so a record shorter than its leader yields
    // -1 rather than an out-of-range read. Example: "00123" at 0 with n 5 gives 123.
    if (at + n > text.size()) return -1;
    int64_t value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Bytes that pad a file between or after records.
bool IsPadding(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == kRecordEnd || c == kFieldEnd ||
           c == '\x1a';
}

// An empty text counts as padding too, so blank dump lines are passed over.
bool IsPaddingOnly(std::string_view text) {
    for (char c : text) {
        if (!IsPadding(c)) return false;
    }
    return true;
}

}  // namespace

// fields is cleared first. A failure at a directory entry leaves in it the fields parsed before
// that entry.
bool ParseIsoRecord(std::string_view record, std::vector<TInputField>& fields, std::string& error) {
    fields.clear();
    // The record length sits at bytes 0-4 and the base address of the data at bytes 12-16. Either
    // is -1 when not all digits, which the checks below reject.
    const int64_t length = Digits(record, 0, 5);
    const int64_t base = Digits(record, 12, 5);
    // The length must cover the leader plus at least two bytes and equal the view's size exactly.
    // A leader saying 30 on a 31-byte view fails here.
    if (length < static_cast<int64_t>(kLeaderLength) + 2 || static_cast<size_t>(length) != record.size()) {
        error = "bad record length in the leader";
        return false;
    }
    // The base must lie after the leader, and the byte just before it must be the field terminator
    // that ends the directory. base > length is refused first, so that byte is in range.
    if (base <= static_cast<int64_t>(kLeaderLength) || base > length || record[static_cast<size_t>(base) - 1] != kFieldEnd) {
        error = "bad base address in the leader";
        return false;
    }
    if (record.back() != kRecordEnd) {
        error = "no record terminator";
        return false;
    }
    // data leaves out the final record terminator. Field starts are offsets from base, and no
    // field may reach into the record's last byte.
    const std::string_view data = record.substr(static_cast<size_t>(base), record.size() - static_cast<size_t>(base) - 1);
    // Entries are read while 12 bytes fit before byte base-1. Example: base 49 gives entries at 24
    // (36 < 49) and 36 (48 < 49), then stops at 48.
    for (size_t at = kLeaderLength; at + kEntryLength < static_cast<size_t>(base); at += kEntryLength) {
        const int64_t tag = Digits(record, at, 3);
        const int64_t size = Digits(record, at + 3, 4);
        const int64_t start = Digits(record, at + 7, 5);
        // A field of size 0, or one running past the data area, rejects the whole record. The
        // message numbers entries from 1.
        if (tag < 0 || size < 1 || start < 0 || static_cast<size_t>(start + size) > data.size()) {
            error = "bad directory entry " + std::to_string((at - kLeaderLength) / kEntryLength + 1);
            return false;
        }
        std::string_view text = data.substr(static_cast<size_t>(start), static_cast<size_t>(size));
        // Only one trailing field terminator is dropped.
        if (!text.empty() && text.back() == kFieldEnd) text.remove_suffix(1);
        // Tag 000 and fields that held nothing but their terminator are skipped without any error.
        if (tag < 1 || text.empty()) continue;
        TInputField field;
        field.Tag = static_cast<int32_t>(tag);
        field.Text.assign(text);
        // Subfield marks become "^", the same notation the text dump uses, so later code sees one
        // form.
        for (char& c : field.Text) {
            if (c == kSubfieldMark) c = '^';
        }
        fields.push_back(std::move(field));
    }
    return true;
}

std::string LeaderFieldText(std::string_view leader, bool unicodeNow) {
    if (leader.size() < kLeaderLength) return {};
    // Joins positions 5-9 and 17-19. With unicodeNow, index 4 of this text is leader position 9.
    std::string text = std::string(leader.substr(5, 5)) + std::string(leader.substr(17, 3));
    if (unicodeNow) text[4] = 'a';
    return text == "00000000" ? std::string() : text;
}

// Example: "#200: ^aTitle" gives tag 200 and text "^aTitle"; "#0: x" and "#x: y" are rejected.
bool ParseDumpLine(std::string_view line, TInputField& field) {
    if (line.size() < 3 || line[0] != '#') return false;
    const size_t colon = line.find(':');
    // colon < 2 requires at least one character between "#" and ":".
    if (colon == std::string_view::npos || colon < 2) return false;
    int32_t tag = 0;
    const auto [end, ec] = std::from_chars(line.data() + 1, line.data() + colon, tag);
    // from_chars must consume every byte up to the colon, so "#20a:" and "#+20:" fail. Tag 0 and
    // negative tags are refused by the last test.
    if (ec != std::errc() || end != line.data() + colon || tag < 1) return false;
    std::string_view text = line.substr(colon + 1);
    // Only one blank is dropped; any further leading blanks stay in the text.
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    field.Tag = tag;
    field.Text.assign(text);
    return true;
}

TRecordReader::~TRecordReader() {
    if (Fd_ >= 0) ::close(Fd_);
}

// On success Start_ points at the first byte that is not padding, and that byte decides the
// format. Padding passed over before it is already counted in Consumed_.
bool TRecordReader::Open(const std::string& path) {
    Path_ = path;
    // O_CLOEXEC keeps the descriptor from being inherited by any program the process executes.
    Fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // errno here comes from whichever of open or fstat failed; nothing runs in between to change
    // it.
    if (Fd_ < 0 || ::fstat(Fd_, &st) != 0) {
        Error_ = path + ": cannot be opened: " + std::strerror(errno);
        return false;
    }
    // Directories, pipes and devices are refused.
    if (!S_ISREG(st.st_mode)) {
        Error_ = path + ": not a file";
        return false;
    }
    // Size_ and Consumed() together give the share of the file read so far.
    Size_ = st.st_size;
    // When SkipPadding stopped on a read error, Fill has already set Error_, and that message is
    // kept.
    if (!SkipPadding()) {
        if (Error_.empty()) Error_ = path + ": holds no record";
        return false;
    }
    const char c = Buffer_[Start_];
    if (c == '#') {
        Format_ = TInputFormat::TextDump;
        return true;
    }
    if (c >= '0' && c <= '9') {
        Format_ = TInputFormat::Iso2709;
        return true;
    }
    // XML (MARCXML above all), with or without a UTF-8 byte-order mark.
    Fill(4);
    // Fill(4) just before makes the four-byte comparison possible; with fewer bytes left, compare
    // finds no match.
    if (c == '<' || Buffer_.compare(Start_, 4, "\xEF\xBB\xBF<") == 0) {
        // The suggested output name swaps a ".xml" suffix, in any letter case, for ".iso", or else
        // appends ".iso". So "a.XML" becomes "a.iso".
        const bool xmlName = path.size() > 4 && AsciiLower(path.substr(path.size() - 4)) == ".xml";
        const std::string iso = (xmlName ? path.substr(0, path.size() - 4) : path) + ".iso";
        Error_ = path + ": an XML file (MARCXML?), neither ISO 2709 nor a text dump: convert it to ISO 2709 first, "
                        "for example with yaz-marcdump -i marcxml -o marc " + path + " >" + iso + ", and load that";
        return false;
    }
    Error_ = path + ": neither ISO 2709 nor a text dump";
    return false;
}

// Loops because one read may return fewer bytes than asked. Returns true only once n bytes are
// there.
bool TRecordReader::Fill(size_t n) {
    while (Buffer_.size() - Start_ < n && !Ended_) {
        // Bytes already taken are dropped before the buffer grows. Any string_view or offset into
        // Buffer_ held across a Fill therefore becomes invalid.
        Buffer_.erase(0, Start_);
        Start_ = 0;
        const size_t old = Buffer_.size();
        Buffer_.resize(old + kChunk);
        ssize_t got;
        do {
            got = ::read(Fd_, Buffer_.data() + old, kChunk);
        } while (got < 0 && errno == EINTR);
        // The buffer is cut back to what actually arrived, which is nothing on an error.
        Buffer_.resize(old + static_cast<size_t>(got > 0 ? got : 0));
        if (got < 0) {
            Error_ = Path_ + ": read error: " + std::strerror(errno);
            Ended_ = true;
            return false;
        }
        // A read of 0 bytes marks the end. Ended_ also stops further reads after an error.
        if (got == 0) Ended_ = true;
    }
    // At the end of the file this can be false with fewer than n bytes left; callers check the
    // remaining size themselves.
    return Buffer_.size() - Start_ >= n;
}

bool TRecordReader::SkipPadding() {
    while (Fill(1)) {
        if (!IsPadding(Buffer_[Start_])) return true;
        Take(1);
    }
    return false;
}

// Consumed_ counts every byte handed out, padding and damaged records included.
void TRecordReader::Take(size_t n) noexcept {
    Start_ += n;
    Consumed_ += static_cast<int64_t>(n);
}

// Searches only the first limit bytes from Start_, or fewer when the file ends sooner.
size_t TRecordReader::FindRecordEnd(size_t limit) {
    Fill(limit);
    const size_t available = std::min(limit, Buffer_.size() - Start_);
    const void* end = std::memchr(Buffer_.data() + Start_, kRecordEnd, available);
    return end == nullptr ? std::string::npos : static_cast<size_t>(static_cast<const char*>(end) - (Buffer_.data() + Start_));
}

TReadResult TRecordReader::Next(TInputRecord& record) {
    record.Fields.clear();
    record.Leader.clear();
    record.Fault.clear();
    // Once Error_ is set, by Open or by a read, each later call returns End without reading.
    if (!Error_.empty() || Fd_ < 0) return TReadResult::End;
    return Format_ == TInputFormat::Iso2709 ? NextIso(record) : NextDump(record);
}

TReadResult TRecordReader::NextIso(TInputRecord& record) {
    // Padding is passed before numbering, so trailing padding never counts as a record.
    if (!SkipPadding()) return TReadResult::End;
    record.Number = ++Records_;
    // Consumed_ counts all bytes taken so far, so Offset is the byte offset of the record's first
    // byte.
    record.Offset = Consumed_;
    Fill(5);
    // head may be shorter than 5 bytes near the end of the file; Digits then gives -1.
    const std::string_view head = std::string_view(Buffer_).substr(Start_, std::min<size_t>(5, Buffer_.size() - Start_));
    const int64_t length = Digits(head, 0, 5);
    // The leader's length is taken when it ends on a record terminator.
    if (length >= static_cast<int64_t>(kLeaderLength) + 2 && Fill(static_cast<size_t>(length)) &&
        Buffer_[Start_ + static_cast<size_t>(length) - 1] == kRecordEnd) {
        // bytes views Buffer_ and is used before any further Fill. Leader is kept only when the
        // record parsed.
        const std::string_view bytes = std::string_view(Buffer_).substr(Start_, static_cast<size_t>(length));
        const bool ok = ParseIsoRecord(bytes, record.Fields, record.Fault);
        if (ok) record.Leader.assign(bytes.substr(0, kLeaderLength));
        // The full length is taken whether or not parsing succeeded, so reading resumes right
        // after the terminator the leader pointed to.
        Take(static_cast<size_t>(length));
        return ok ? TReadResult::Record : TReadResult::Bad;
    }
    // A read error inside Fill(length) ends reading here.
    if (!Error_.empty()) return TReadResult::End;
    // Otherwise the record runs to the next record terminator.
    const size_t end = FindRecordEnd(kMaxIsoRecord);
    if (!Error_.empty()) return TReadResult::End;
    if (end == std::string::npos) {
        // With no terminator in reach, up to 99999 bytes are passed over as one bad record, and
        // reading resumes after them.
        const size_t rest = std::min(kMaxIsoRecord, Buffer_.size() - Start_);
        // Reported as cut short only when the file has ended and the whole remainder fit within
        // the search window.
        record.Fault = Ended_ && rest == Buffer_.size() - Start_
                           ? "cut short: the file ends before the record terminator"
                           : "no record terminator within 99999 bytes";
        Take(rest);
        return TReadResult::Bad;
    }
    // Here a terminator was found, but not where the leader's length points. Example: a leader
    // saying 500 with the terminator after 480 bytes makes those 480 bytes one bad record.
    if (length < 0) {
        record.Fault = "the record length in the leader is not a number";
    } else {
        record.Fault = "the record length in the leader (" + std::to_string(length) +
                       ") does not match the record terminator (after " + std::to_string(end + 1) + " bytes)";
    }
    // The terminator itself is taken along with the record.
    Take(end + 1);
    return TReadResult::Bad;
}

// A record runs from its first content line to a "*****" line or the end of the file. A line that
// is not a field marks the record bad, but its other lines are still read.
TReadResult TRecordReader::NextDump(TInputRecord& record) {
    bool any = false;
    for (;;) {
        // One line, ended by LF (a CR before it is dropped) or by the file's end.
        size_t lf;
        for (;;) {
            // Each pass asks Fill for one byte more than is buffered, so every pass reads more
            // until a LF turns up or the file ends.
            lf = Buffer_.find('\n', Start_);
            if (lf != std::string::npos || Ended_) break;
            Fill(Buffer_.size() - Start_ + 1);
            if (!Error_.empty()) return TReadResult::End;
        }
        // Reached only at the end of the file with nothing left to read.
        if (Start_ >= Buffer_.size()) {
            // The last record may lack its "*****" line.
            if (!any) return TReadResult::End;
            return record.Fault.empty() ? TReadResult::Record : TReadResult::Bad;
        }
        // A last line without LF runs to the buffer's end and takes no extra byte.
        const size_t stop = lf == std::string::npos ? Buffer_.size() : lf;
        std::string_view line = std::string_view(Buffer_).substr(Start_, stop - Start_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t taken = stop - Start_ + (lf == std::string::npos ? 0 : 1);
        if (line == "*****") {
            Take(taken);
            if (!any) continue;  // an empty record is no record
            return record.Fault.empty() ? TReadResult::Record : TReadResult::Bad;
        }
        // Blank lines and lines of padding bytes are skipped wherever they fall, inside a record
        // too.
        if (IsPaddingOnly(line)) {
            Take(taken);
            continue;
        }
        // The record is numbered at its first content line, so Offset points at that line and not
        // at blank lines before it.
        if (!any) {
            any = true;
            record.Number = ++Records_;
            record.Offset = Consumed_;
        }
        TInputField field;
        if (ParseDumpLine(line, field)) {
            record.Fields.push_back(std::move(field));
        } else if (record.Fault.empty()) {
            record.Fault = "not a field line: " + std::string(line.substr(0, 60));
        }
        Take(taken);
    }
}

}  // namespace tolma_load
