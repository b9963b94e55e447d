// Character sets of the loader's input: field texts decoded to UTF-8 from
// UTF-8, Windows-1251 or Latin-1 (ICU's converters) or MARC-8 (the MARC-8
// decoder of libyaz, loaded on first use, its output composed to NFC), with
// bytes that are not valid in the set replaced by U+FFFD and reported.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolma_load {

enum class TEncoding { Auto, Utf8, Windows1251, Latin1, Marc8 };

// "utf-8", "windows-1251", "latin1" or "marc8" (letter case and "-"/"_" as
// written: "UTF8", "cp1251", "iso-8859-1" too); false for another name.
bool ParseEncoding(std::string_view name, TEncoding& encoding);
const char* EncodingName(TEncoding encoding);
// The word --encoding takes for the set ("latin1"), "auto" for Auto.
const char* EncodingOption(TEncoding encoding);

// The set of one ISO 2709 record when none was chosen: UTF-8 when the
// leader's position 9 is "a" or every field is valid UTF-8; MARC-8 when
// position 9 is blank (MARC 21's mark of it); else UTF-8 (whose faults are
// then reported). chosen is answered when it is not Auto.
class TTextDecoder;
TEncoding RecordEncoding(TEncoding chosen, std::string_view leader, bool allValidUtf8);

// Why a record is read in the set RecordEncoding gives, for a message:
// "--encoding windows-1251", "its leader's position 9 is blank, MARC 21's
// mark of MARC-8", ... unimarc: the record's fields are UNIMARC's, whose
// leader leaves position 9 blank whatever the set.
std::string EncodingReason(TEncoding chosen, std::string_view leader, bool allValidUtf8, bool unimarc);

// True when text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// True when text holds no byte beyond ASCII.
bool IsAscii(std::string_view text);

class TTextDecoder {
public:
    TTextDecoder();
    ~TTextDecoder();
    TTextDecoder(const TTextDecoder&) = delete;
    TTextDecoder& operator=(const TTextDecoder&) = delete;

    // Turns text from encoding (not Auto) into UTF-8 in place; false when a
    // byte was not valid in it (each such byte or sequence becomes U+FFFD).
    // A failure to convert at all (MARC-8 without its library) leaves the
    // text as it was and sets Error().
    bool Decode(TEncoding encoding, std::string& text);
    const std::string& Error() const noexcept { return Error_; }
    // After a MARC-8 Decode: the first byte sequence of the text that MARC-8
    // does not use (a diacritic with no character after it, or on a letter
    // that it never accents, as text in Latin-1 reads), described; empty
    // when there is none. Such text is decoded all the same.
    const std::string& Unused() const noexcept { return Unused_; }

    // When a set other than UTF-8 was named for a record whose bytes beyond
    // ASCII all form valid UTF-8 (sample: the text of its first field that
    // has such bytes, the caller having found every field valid UTF-8): what
    // contradicts the named set, for a warning. That is the first word with
    // such bytes as UTF-8 reads it and as the named set reads it, and the
    // leader's mark of UTF-8 (position 9 "a") when it has one: "its text is
    // valid UTF-8 ("Müller" in UTF-8, "MÃ¼ller" as Latin-1) ...". Empty when
    // chosen is Auto or UTF-8, or the sample is empty. Resets Unused().
    std::string Utf8Contradiction(TEncoding chosen, std::string_view leader, std::string_view sample);

    // The sets other than read (MARC-8, Windows-1251, Latin-1) whose reading
    // of a record's texts (raw: its fields' bytes beyond ASCII, as read from
    // the file) is whole and plausible, each with the first word beyond ASCII
    // as it reads it: "Windows-1251 (\"Война\")", several joined by " or ".
    // Plausible: every byte defined in the set (and nothing MARC-8 does not
    // write), no word that mixes Latin and Cyrillic letters, no control
    // character, and for a Latin set no word of three letters or more all of
    // them beyond ASCII (Cyrillic text read as Latin-1). option receives the
    // --encoding word of the first set that fits, empty when none does.
    // Resets Unused().
    std::string FittingSets(TEncoding read, const std::vector<std::string>& raw, std::string& option);

private:
    struct TState;
    std::unique_ptr<TState> State_;
    std::string Error_;
    std::string Unused_;
};

}  // namespace tolma_load
