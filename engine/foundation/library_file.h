// Library files (".TLX"): one file that bundles many small named text items of
// one kind (formats, menus, tables of a database). TLib reads them; the only
// file it writes is a new, empty library when the one to open does not exist.
// This unit is the one place that encodes and decodes their structures.
//
// All integers are little-endian (unlike the database files); offsets count
// from the start of the file.
//
// Header, 36 bytes at offset 0:
//   OFFSET SIZE FIELD
//        0   16 signature: the ASCII characters "TOLMA_LIBRARY_01", no terminator
//       16    4 reserved, 0; not read
//       20    4 Capacity: number of directory slots (100 in a new library)
//       24    4 Count: number of items; directory slots 1 .. Count are in use
//       28    4 reserved, 0
//       32    4 reserved, 0
// Directory: Capacity slots of 38 bytes directly after the header; slot k
// (from 1) lies at offset 36 + (k - 1) * 38:
//        0    4 data offset: position of the item in the file, signed
//        4   10 not read (zero in a new library)
//       14   24 item name in upper case, NUL-padded (a name of 24 has no NUL)
// Item, at its data offset:
//        0    4 id: the number of the item's directory slot
//        4    4 length of the text in bytes, greater than 0
//        8    2 flags: bit 0 is handed to the reader's caller
//       10  len the text: lines separated by CR LF; the first line is the title
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TPList;  // engine/foundation/text_list.h

namespace tolma {

// Return codes of TLib (0 and 1 are success).
inline constexpr int32_t kLibItemDamaged = -100;   // item header does not fit its slot, or reopen failed
inline constexpr int32_t kLibNotALibrary = -105;   // the file does not begin with the signature
inline constexpr int32_t kLibCannotCreate = -107;  // cannot be created (or exists but does not open)
inline constexpr int32_t kLibItemNotFound = -202;  // no item of that name

inline constexpr char kLibSignature[] = "TOLMA_LIBRARY_01";  // 16 characters
inline constexpr int32_t kLibHeaderSize = 36;
inline constexpr int32_t kLibDirEntrySize = 38;
inline constexpr int32_t kLibItemHeaderSize = 10;
inline constexpr int32_t kLibNameSize = 24;
inline constexpr int32_t kLibNewCapacity = 100;

struct TLibHeader {
    char Signature[16] = {};
    int32_t Reserved0 = 0;
    int32_t Capacity = 0;
    int32_t Count = 0;
    int32_t Reserved1 = 0;
    int32_t Reserved2 = 0;
};

struct TLibDirEntry {
    int32_t DataOffset = 0;
    std::string Name;  // up to the first NUL of the 24-byte field
};

struct TLibItemHeader {
    int32_t Id = 0;
    int32_t Length = 0;
    uint16_t Flags = 0;
};

// Codec: each decodes exactly its structure's size from bytes (the caller
// supplies that many) and each encodes exactly that many bytes.
TLibHeader DecodeLibHeader(const uint8_t* bytes) noexcept;
void EncodeLibHeader(const TLibHeader& header, uint8_t* bytes) noexcept;
TLibDirEntry DecodeLibDirEntry(const uint8_t* bytes);
// Writes the data offset, ten zero bytes and the name (cut to 24 bytes, NUL-padded).
void EncodeLibDirEntry(const TLibDirEntry& entry, uint8_t* bytes) noexcept;
TLibItemHeader DecodeLibItemHeader(const uint8_t* bytes) noexcept;
void EncodeLibItemHeader(const TLibItemHeader& header, uint8_t* bytes) noexcept;

// Splits text into lines at CR LF, a lone CR or a lone LF; a final line end
// adds no empty line; an empty text gives no line. Appends to lines.
void SplitTextLines(std::string_view text, std::vector<std::string>& lines);

// Reads the whole file at path (a real path, used as it is: no lookup) and
// appends its lines as SplitTextLines splits them. False, lines untouched, when
// the file cannot be opened or read. Throws std::bad_alloc only.
bool LoadFileLines(const char* path, std::vector<std::string>& lines);

// Reader of one library file. Not thread-safe; any number of readers may read
// the same file at once, each through its own TLib (the file is opened for
// reading only). The destructor closes an open file.
class TLib {
public:
    TLib();
    ~TLib();
    TLib(const TLib&) = delete;
    TLib& operator=(const TLib&) = delete;

    // Opens the library at path (Windows or Linux form, found through the file
    // lookup) and loads its directory names; closes a library opened before.
    // When no file exists at path, creates a new empty library there (header
    // with Capacity 100 and Count 0, then 100 zero-filled slots: 3836 bytes)
    // and opens that. Answers 0; kLibNotALibrary when the file does not begin
    // with the signature (the file stays closed); kLibCannotCreate when the
    // file exists but does not open, or cannot be created; kLibItemDamaged
    // when a created library cannot be reopened. A Count above Capacity, or a
    // directory cut short by the end of the file, loads only the slots present.
    int32_t Open(std::string_view path);

    // Closes the file when one is open, empties the names, clears FileName.
    void Close() noexcept;

    // Looks name up (without regard to ASCII case) and answers the data
    // offset read from its directory slot in the file (anew each time), or
    // kLibItemNotFound (also when the slot cannot be read).
    int32_t Find(std::string_view name);

    // Reads the item named by the first 24 characters of name (upper-cased,
    // ASCII letters only): lines receive the text's lines after the first,
    // title the first line. Answers 1 when flag bit 0 is set, else 0;
    // kLibItemNotFound (lines empty, title unchanged) or kLibItemDamaged
    // (lines empty) when the item's length is not above 0, its id differs
    // from its slot number, or its header lies outside the file. A text
    // running past the end of the file is cut at the end (what was read is
    // used). A text without lines gives an empty title and no lines.
    int32_t ReadItem(std::vector<std::string>& lines, std::string& title, std::string_view name);

    // The same into a text list (split as TPList.SetText does).
    int32_t ReadItemList(TPList& lines, std::string& title, std::string_view name);

    bool IsOpen() const noexcept { return Handle_ >= 0; }
    const std::string& FileName() const noexcept { return FileName_; }
    const TLibHeader& Header() const noexcept { return Header_; }
    const TLibItemHeader& ItemHeader() const noexcept { return ItemHeader_; }
    // Directory names loaded by Open, sorted without regard to ASCII case.
    size_t NameCount() const noexcept { return Names_.size(); }
    const std::string& NameAt(size_t i) const { return Names_[i].Name; }

private:
    struct NameEntry {
        std::string Name;
        int32_t Slot;  // directory slot number, from 1
    };
    int32_t OpenExisting(const std::string& resolvedPath);
    // Reads the item text into Buffer_; answers the flag result or a code.
    int32_t ReadItemText(std::string_view name);

    std::vector<NameEntry> Names_;
    int Handle_ = -1;
    int64_t FileSize_ = 0;
    TLibHeader Header_;
    TLibItemHeader ItemHeader_;
    std::string Buffer_;  // text of the item read last
    int32_t FoundIndex_ = -1;
    std::string FileName_;
};

}  // namespace tolma
