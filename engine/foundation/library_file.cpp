/*
 * Reads library files: free functions translate the fixed little-endian layouts of the header,
 * directory slot and item header to and from structs, and split text into lines. TLib::Open
 * resolves the path, creating an empty library when none is found, then OpenExisting checks the
 * signature and loads the directory names with their slot numbers, sorted without regard to case.
 * Find binary-searches those names and reads the data offset from the slot on disk. ReadItemText
 * then checks the item header against the slot that Find recorded in FoundIndex_ and loads the
 * text into Buffer_, which ReadItem and ReadItemList split into a title and lines.
 */
#include "engine/foundation/library_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/file_ops.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_list.h"

namespace tolma {

namespace {

inline char AsciiUpper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Three-way comparison without regard to ASCII letter case, shorter prefix first.
int CompareNoCase(std::string_view a, std::string_view b) noexcept {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(AsciiUpper(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiUpper(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // Equal over the common length, the shorter sorts first: "abc" against "ABCD" answers -1.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The lookup key of a name: its first 24 characters, ASCII letters upper-cased.
std::string ItemKey(std::string_view name) {
    std::string key(name.substr(0, kLibNameSize));
    for (char& c : key) c = AsciiUpper(c);
    return key;
}

}  // namespace

// ---- Codec --------------------------------------------------------------------

TLibHeader DecodeLibHeader(const uint8_t* bytes) noexcept {
    TLibHeader h;
    std::memcpy(h.Signature, bytes, sizeof h.Signature);
    // The 16 signature bytes fill offsets 0 to 15, and five 32-bit fields follow at 16 to 35,
    // filling the 36-byte header.
    h.Reserved0 = static_cast<int32_t>(LoadLe32(bytes + 16));
    h.Capacity = static_cast<int32_t>(LoadLe32(bytes + 20));
    h.Count = static_cast<int32_t>(LoadLe32(bytes + 24));
    h.Reserved1 = static_cast<int32_t>(LoadLe32(bytes + 28));
    h.Reserved2 = static_cast<int32_t>(LoadLe32(bytes + 32));
    return h;
}

void EncodeLibHeader(const TLibHeader& header, uint8_t* bytes) noexcept {
    std::memcpy(bytes, header.Signature, sizeof header.Signature);
    StoreLe32(bytes + 16, static_cast<uint32_t>(header.Reserved0));
    StoreLe32(bytes + 20, static_cast<uint32_t>(header.Capacity));
    StoreLe32(bytes + 24, static_cast<uint32_t>(header.Count));
    StoreLe32(bytes + 28, static_cast<uint32_t>(header.Reserved1));
    StoreLe32(bytes + 32, static_cast<uint32_t>(header.Reserved2));
}

TLibDirEntry DecodeLibDirEntry(const uint8_t* bytes) {
    TLibDirEntry e;
    e.DataOffset = static_cast<int32_t>(LoadLe32(bytes));
    // The name field starts at byte 14; bytes 4 to 13 are skipped.
    const char* name = reinterpret_cast<const char*>(bytes + 14);
    const void* nul = std::memchr(name, 0, kLibNameSize);
    // Without a NUL among the 24 bytes the name takes all 24, so the scan never leaves the field.
    const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - name)
                                    : static_cast<size_t>(kLibNameSize);
    e.Name.assign(name, n);
    return e;
}

void EncodeLibDirEntry(const TLibDirEntry& entry, uint8_t* bytes) noexcept {
    // Zeroing the whole slot first gives both the NUL padding of the name and the zero bytes 4 to
    // 13.
    std::memset(bytes, 0, kLibDirEntrySize);
    StoreLe32(bytes, static_cast<uint32_t>(entry.DataOffset));
    std::memcpy(bytes + 14, entry.Name.data(), std::min<size_t>(entry.Name.size(), kLibNameSize));
}

TLibItemHeader DecodeLibItemHeader(const uint8_t* bytes) noexcept {
    TLibItemHeader h;
    h.Id = static_cast<int32_t>(LoadLe32(bytes));
    h.Length = static_cast<int32_t>(LoadLe32(bytes + 4));
    h.Flags = LoadLe16(bytes + 8);
    return h;
}

void EncodeLibItemHeader(const TLibItemHeader& header, uint8_t* bytes) noexcept {
    StoreLe32(bytes, static_cast<uint32_t>(header.Id));
    StoreLe32(bytes + 4, static_cast<uint32_t>(header.Length));
    StoreLe16(bytes + 8, header.Flags);
}

void SplitTextLines(std::string_view text, std::vector<std::string>& lines) {
    // For "a\r\nb\n" the scan stops at CR, skips CR and LF together, yields "b", skips its LF and
    // ends, so no empty third line is added.
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        size_t j = i;
        while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
        lines.emplace_back(text.substr(i, j - i));
        if (j < n && text[j] == '\r') ++j;
        if (j < n && text[j] == '\n') ++j;
        i = j;
    }
}

bool LoadFileLines(const char* path, std::vector<std::string>& lines) {
    int64_t size = 0;
    const TWholeFile block(LoadWholeFile(path, &size));
    // On failure lines are left as they were.
    if (!block) return false;
    SplitTextLines(std::string_view(block.get(), static_cast<size_t>(size)), lines);
    return true;
}

// ---- TLib ---------------------------------------------------------------------

TLib::TLib() { Buffer_.reserve(4); }

TLib::~TLib() { Close(); }

void TLib::Close() noexcept {
    // Safe to repeat: Handle_ of -1 marks nothing open. Header_ and ItemHeader_ keep their last
    // values.
    if (Handle_ >= 0) PlainFileClose(Handle_);
    Handle_ = -1;
    FileSize_ = 0;
    Names_.clear();
    FoundIndex_ = -1;
    FileName_.clear();
}

int32_t TLib::OpenExisting(const std::string& resolvedPath) {
    Handle_ = PlainFileOpen(resolvedPath.c_str(), O_RDONLY, 0);
    if (Handle_ < 0) return kLibCannotCreate;
    FileSize_ = PlainFileSize(Handle_);
    uint8_t head[kLibHeaderSize];
    if (FileSize_ < kLibHeaderSize || PlainFileRead(Handle_, 0, head, kLibHeaderSize) != kLibHeaderSize ||
        std::memcmp(head, kLibSignature, 16) != 0) {
        // Every rejection resets Handle_ and FileSize_, so IsOpen answers false afterwards.
        PlainFileClose(Handle_);
        Handle_ = -1;
        FileSize_ = 0;
        return kLibNotALibrary;
    }
    Header_ = DecodeLibHeader(head);
    // Only the slots that the header declares and the file holds are read.
    const int64_t present = (FileSize_ - kLibHeaderSize) / kLibDirEntrySize;
    // With Capacity 100 and a file of 36 + 50 * 38 = 1936 bytes, present is 50 and slots 50; a
    // Count of 70 then loads 50 names. A negative Capacity or Count loads none.
    const int64_t slots = std::clamp<int64_t>(Header_.Capacity, 0, present);
    const int64_t used = std::clamp<int64_t>(Header_.Count, 0, slots);
    std::vector<uint8_t> directory(static_cast<size_t>(used) * kLibDirEntrySize);
    const int64_t got = directory.empty()
                            ? 0
                            : PlainFileRead(Handle_, kLibHeaderSize, directory.data(),
                                         static_cast<int64_t>(directory.size()));
    // A failed read gives no names, and a short one keeps only the whole slots read.
    const int64_t readable = got < 0 ? 0 : got / kLibDirEntrySize;
    Names_.reserve(static_cast<size_t>(readable));
    for (int64_t k = 0; k < readable; ++k) {
        TLibDirEntry e = DecodeLibDirEntry(directory.data() + k * kLibDirEntrySize);
        // Slots are numbered from 1 in file order. The stable sort keeps names that are equal
        // without regard to case in slot order, so Find reaches the lowest slot of them.
        Names_.push_back(NameEntry{std::move(e.Name), static_cast<int32_t>(k + 1)});
    }
    std::stable_sort(Names_.begin(), Names_.end(), [](const NameEntry& a, const NameEntry& b) {
        return CompareNoCase(a.Name, b.Name) < 0;
    });
    return 0;
}

int32_t TLib::Open(std::string_view path) {
    Close();
    FileName_.assign(path);
    std::string resolved;
    if (FindFile(path, resolved)) return OpenExisting(resolved);

    // No such file: create a new, empty library and open it.
    const int handle = PlainFileOpen(resolved.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (handle < 0) return kLibCannotCreate;
    // 36 + 100 * 38 = 3836 bytes, all zero except the signature and Capacity, so Count is 0.
    std::vector<uint8_t> bytes(kLibHeaderSize + kLibNewCapacity * kLibDirEntrySize, 0);
    TLibHeader header;
    std::memcpy(header.Signature, kLibSignature, 16);
    header.Capacity = kLibNewCapacity;
    EncodeLibHeader(header, bytes.data());
    const bool written = PlainFileWrite(handle, 0, bytes.data(), static_cast<int64_t>(bytes.size())) ==
                         static_cast<int64_t>(bytes.size());
    // The writable handle is closed; the new library is then opened read-only by the same path as
    // an existing one.
    PlainFileClose(handle);
    if (!written) return kLibCannotCreate;
    const int32_t rc = OpenExisting(resolved);
    // Any failure to reopen a library just created is reported as kLibItemDamaged.
    return rc == 0 ? 0 : kLibItemDamaged;
}

int32_t TLib::Find(std::string_view name) {
    FoundIndex_ = -1;
    if (Handle_ < 0) return kLibItemNotFound;
    // lower_bound uses the comparator of the sort in OpenExisting and relies on Names_ being
    // sorted that way.
    auto it = std::lower_bound(Names_.begin(), Names_.end(), name,
                               [](const NameEntry& e, std::string_view n) {
                                   return CompareNoCase(e.Name, n) < 0;
                               });
    if (it == Names_.end() || CompareNoCase(it->Name, name) != 0) return kLibItemNotFound;
    FoundIndex_ = static_cast<int32_t>(it - Names_.begin());
    uint8_t word[4];
    // The offset is read from disk each time: slot 3, for example, lies at 36 + 2 * 38 = 112.
    const int64_t at = kLibHeaderSize + static_cast<int64_t>(it->Slot - 1) * kLibDirEntrySize;
    if (PlainFileRead(Handle_, at, word, 4) != 4) return kLibItemNotFound;
    return static_cast<int32_t>(LoadLe32(word));
}

int32_t TLib::ReadItemText(std::string_view name) {
    // Names longer than 24 characters are cut before lookup, matching the stored 24-byte field.
    const int32_t offset = Find(ItemKey(name));
    // A negative stored offset is reported as not found, the same as a missing name.
    if (offset < 0) return kLibItemNotFound;
    uint8_t head[kLibItemHeaderSize];
    // The whole 10-byte item header must lie inside the file.
    if (static_cast<int64_t>(offset) + kLibItemHeaderSize > FileSize_ ||
        PlainFileRead(Handle_, offset, head, kLibItemHeaderSize) != kLibItemHeaderSize) {
        return kLibItemDamaged;
    }
    ItemHeader_ = DecodeLibItemHeader(head);
    // FoundIndex_, left by Find, selects the entry whose slot number the item's id must equal.
    if (ItemHeader_.Length <= 0 || ItemHeader_.Id != Names_[static_cast<size_t>(FoundIndex_)].Slot) {
        return kLibItemDamaged;
    }
    const int32_t result = (ItemHeader_.Flags & 1) != 0 ? 1 : 0;
    // A length running past the end of the file is cut there: no allocation
    // beyond what the file holds.
    const int64_t available = FileSize_ - offset - kLibItemHeaderSize;
    // With a Length of 500 and 200 bytes left after the item header, only 200 bytes are allocated
    // and read.
    const int64_t length = std::min<int64_t>(ItemHeader_.Length, available);
    Buffer_.resize(static_cast<size_t>(length));
    const int64_t got = length == 0 ? 0 : PlainFileRead(Handle_, offset + kLibItemHeaderSize, Buffer_.data(), length);
    // A short read shrinks the text to what arrived; a failed one empties it.
    Buffer_.resize(static_cast<size_t>(got < 0 ? 0 : got));
    // The text ends at a NUL byte, as a NUL-terminated text would.
    const size_t nul = Buffer_.find('\0');
    if (nul != std::string::npos) Buffer_.resize(nul);
    return result;
}

int32_t TLib::ReadItem(std::vector<std::string>& lines, std::string& title, std::string_view name) {
    lines.clear();
    const int32_t rc = ReadItemText(name);
    if (rc < 0) return rc;
    SplitTextLines(Buffer_, lines);
    if (lines.empty()) {
        title.clear();
    } else {
        // The first line becomes the title and is removed, so lines hold only the body.
        title = std::move(lines.front());
        lines.erase(lines.begin());
    }
    return rc;
}

int32_t TLib::ReadItemList(TPList& lines, std::string& title, std::string_view name) {
    lines.Clear();
    const int32_t rc = ReadItemText(name);
    if (rc < 0) return rc;
    lines.SetText(std::string_view(Buffer_));
    if (lines.Count == 0) {
        title.clear();
    } else {
        // The list's first entry becomes the title and is deleted from the list.
        title = lines.Get(0);
        lines.Delete(0);
    }
    return rc;
}

}  // namespace tolma
