#include "engine/format/unifor/global_record.h"

#include <algorithm>

#include "engine/format/format_state.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

constexpr int32_t kGlobalSlot = 0;
// Longest field text a slot takes (SlotAddField refuses longer ones).
constexpr size_t kMaxFieldText = INT32_MAX / 4;

// A tag whose fields the '+7' selectors changed, or whose line changed,
// since the record last mirrored the list. Whole: its fields are the texts
// of Line (a '+7' selector wrote them so), which need only be put in place
// while the list's line is still Line.
struct TTouchedTag {
    int32_t Tag = 0;
    bool Whole = false;
    bool InPlace = false;  // Whole, and where the mirror has them
    std::string Line;
};

// What the record mirrors: the list as it was mirrored last (Shadow), the
// tags touched since (the record, their fields left out, still mirrors the
// list, their lines left out), and the record's size after the last change
// made here, so that a change made by other means is seen.
struct TMirrorState {
    const TShelf* Shelf = nullptr;
    bool Valid = false;
    std::vector<std::string> Shadow;
    std::vector<TTouchedTag> Touched;  // ascending tags
    size_t Fields = 0;
    size_t DataBytes = 0;
};

TMirrorState& Mirror() {
    static TMirrorState state;
    return state;
}

// Where the line that starts at `from` ends: its CR or LF, or npos. A plain
// loop: find_first_of looks each byte up in the set of two.
size_t LineEnd(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') return i;
    }
    return std::string_view::npos;
}

// The text a line gives a field: up to its first NUL byte (a field text is a
// C string); empty gives none.
std::string_view FieldTextOf(std::string_view line) {
    const std::string_view text = line.substr(0, line.find('\0'));
    return text.size() > kMaxFieldText ? std::string_view() : text;
}

// Calls f(text) for the field text of each line of text that gives one.
template <typename F>
void ForEachFieldText(std::string_view text, F f) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = LineEnd(text, start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (const std::string_view field = FieldTextOf(line); !field.empty()) f(field);
        if (end == std::string_view::npos) break;
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
}

std::vector<std::string_view> FieldTexts(std::string_view text) {
    std::vector<std::string_view> texts;
    ForEachFieldText(text, [&texts](std::string_view field) { texts.push_back(field); });
    return texts;
}

TShelf* GlobalShelf() {
    TDbSpace* space = FormatUnit().PrivateContext;
    return space != nullptr ? ShelfAt(*space, kGlobalSlot) : nullptr;
}

// Whether the record is the list's mirror, field for field. Reads only.
bool Mirrors(const TShelf& shelf, const std::vector<std::string>& variables) {
    size_t field = 0;
    bool same = true;
    for (size_t n = 1; same && n < variables.size(); ++n) {
        ForEachFieldText(variables[n], [&](std::string_view text) {
            if (!same) return;
            same = field < shelf.Directory.size() && shelf.Directory[field].Tag == static_cast<int32_t>(n) &&
                   ClampedFieldText(shelf.Data, shelf.Directory[field]) == text;
            ++field;
        });
    }
    return same && field == shelf.Directory.size();
}

void WriteWholeMirror(TShelf& shelf, const std::vector<std::string>& variables) {
    shelf.Directory.clear();
    shelf.Data.clear();
    PackShelfData(shelf);  // the leader's lengths, for an empty list too
    for (size_t n = 1; n < variables.size(); ++n) {
        const std::vector<std::string_view> texts = FieldTexts(variables[n]);
        InsertShelfFields(shelf, shelf.Directory.size(), static_cast<int32_t>(n), texts);
        FormatUnit().Work.GlobalMirrorFields += texts.size();
    }
}

// Puts the fields of the touched tags where the mirror has them (the record
// is ordered by tag once they are out): the fields as they are when they hold
// the line's texts, else the line's texts anew.
void MirrorTouchedTags(TShelf& shelf, const std::vector<std::string>& variables, const std::vector<TTouchedTag>& touched) {
    std::vector<int32_t> tags;
    std::vector<std::vector<TDirectoryEntry>> kept(touched.size());
    std::vector<std::vector<std::string_view>> texts(touched.size());
    for (size_t k = 0; k < touched.size(); ++k) {
        const int32_t tag = touched[k].Tag;
        tags.push_back(tag);
        const bool listed = static_cast<size_t>(tag) < variables.size();
        for (const TDirectoryEntry& e : shelf.Directory) {
            if (e.Tag == tag) kept[k].push_back(e);
        }
        if (listed && touched[k].Whole && touched[k].Line == variables[static_cast<size_t>(tag)]) continue;
        if (listed) texts[k] = FieldTexts(variables[static_cast<size_t>(tag)]);
        const bool same = kept[k].size() == texts[k].size() &&
                          std::equal(kept[k].begin(), kept[k].end(), texts[k].begin(),
                                     [&shelf](const TDirectoryEntry& e, std::string_view text) {
                                         return ClampedFieldText(shelf.Data, e) == text;
                                     });
        if (!same) kept[k].clear();
    }
    RemoveShelfTags(shelf, tags);
    for (size_t k = 0; k < touched.size(); ++k) {
        const auto at = std::lower_bound(shelf.Directory.begin(), shelf.Directory.end(), tags[k],
                                         [](const TDirectoryEntry& e, int32_t t) { return e.Tag < t; });
        if (!kept[k].empty() || texts[k].empty()) {
            shelf.Directory.insert(at, kept[k].begin(), kept[k].end());
        } else {
            InsertShelfFields(shelf, static_cast<size_t>(at - shelf.Directory.begin()), tags[k], texts[k]);
            FormatUnit().Work.GlobalMirrorFields += texts[k].size();
        }
    }
    PackShelfData(shelf);
}

void NoteRecordSize(TMirrorState& mirror, const TShelf& shelf) {
    mirror.Fields = shelf.Directory.size();
    mirror.DataBytes = shelf.Data.size();
}

// Notes a touched tag (line: the text whose fields the tag now has, when a
// '+7' selector wrote them all).
void NoteTouched(const TShelf& shelf, int32_t tag, const std::string_view* line) {
    if (tag < 1) return;
    TMirrorState& mirror = Mirror();
    if (mirror.Shelf != &shelf) mirror.Valid = false;  // a record the state does not know
    auto at = std::lower_bound(mirror.Touched.begin(), mirror.Touched.end(), tag,
                               [](const TTouchedTag& t, int32_t n) { return t.Tag < n; });
    if (at == mirror.Touched.end() || at->Tag != tag) at = mirror.Touched.insert(at, TTouchedTag{tag, false, false, {}});
    at->Whole = line != nullptr;
    at->Line = line != nullptr ? std::string(*line) : std::string();
}

// Whether the record, brought up to the touched tags, mirrors the list, as
// far as the state knows without reading the whole list: false sends the
// caller to the whole comparison.
bool MirroredByChanges(TMirrorState& mirror, TShelf& shelf, const std::vector<std::string>& variables) {
    if (!mirror.Valid || mirror.Shelf != &shelf || mirror.Fields != shelf.Directory.size() ||
        mirror.DataBytes != shelf.Data.size() || variables.size() < mirror.Shadow.size())
        return false;
    const bool inPlace = std::all_of(mirror.Touched.begin(), mirror.Touched.end(), [&variables](const TTouchedTag& t) {
        return t.InPlace && static_cast<size_t>(t.Tag) < variables.size() && t.Line == variables[static_cast<size_t>(t.Tag)];
    });
    if (!inPlace) MirrorTouchedTags(shelf, variables, mirror.Touched);
    mirror.Shadow.resize(variables.size());
    for (const TTouchedTag& t : mirror.Touched) {
        if (static_cast<size_t>(t.Tag) < variables.size()) mirror.Shadow[static_cast<size_t>(t.Tag)] = variables[static_cast<size_t>(t.Tag)];
    }
    return mirror.Shadow == variables;  // a line changed by other means differs
}

}  // namespace

std::vector<std::string_view> SplitTextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = LineEnd(text, start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

void RebuildGlobalRecord() {
    TShelf* shelf = GlobalShelf();
    if (shelf == nullptr) return;
    const std::vector<std::string>& variables = FormatUnit().GlobalVariableList;
    TMirrorState& mirror = Mirror();
    if (!MirroredByChanges(mirror, *shelf, variables)) {
        // The list or the record changed by other means (or the state is new).
        if (!Mirrors(*shelf, variables)) WriteWholeMirror(*shelf, variables);
        mirror.Shadow = variables;
        mirror.Shelf = shelf;
        mirror.Valid = true;
    }
    mirror.Touched.clear();
    NoteRecordSize(mirror, *shelf);
}

void ReplaceGlobalField(int32_t tag, std::string_view text) {
    TShelf* shelf = GlobalShelf();
    if (shelf == nullptr) return;
    const bool known = Mirror().Valid && Mirror().Shelf == shelf && Mirror().Fields == shelf->Directory.size() &&
                       Mirror().DataBytes == shelf->Data.size();
    RemoveShelfTags(*shelf, {tag});
    if (tag >= 1) InsertShelfFields(*shelf, shelf->Directory.size(), tag, FieldTexts(text));
    PackShelfData(*shelf);
    NoteTouched(*shelf, tag, &text);
    if (known) NoteRecordSize(Mirror(), *shelf);
}

void AddGlobalField(int32_t tag, std::string_view text, int32_t position, int32_t fieldsBefore) {
    TShelf* shelf = GlobalShelf();
    if (shelf == nullptr || tag < 1) return;
    TMirrorState& mirror = Mirror();
    const bool known = mirror.Valid && mirror.Shelf == shelf && mirror.Fields == shelf->Directory.size() &&
                       mirror.DataBytes == shelf->Data.size();
    // The record is the mirror of the list (but for this tag's line, whose
    // fields it holds in place) when nothing else is touched.
    const bool mirrored = known && (mirror.Touched.empty() ||
                                    (mirror.Touched.size() == 1 && mirror.Touched[0].Tag == tag && mirror.Touched[0].InPlace));
    size_t first = 0, end = 0;
    if (mirrored) {
        auto byTag = [](const TDirectoryEntry& e, int32_t t) { return e.Tag < t; };
        const auto b = std::lower_bound(shelf->Directory.begin(), shelf->Directory.end(), tag, byTag);
        const auto e = std::upper_bound(shelf->Directory.begin(), shelf->Directory.end(), tag,
                                        [](int32_t t, const TDirectoryEntry& x) { return t < x.Tag; });
        first = static_cast<size_t>(b - shelf->Directory.begin());
        end = static_cast<size_t>(e - shelf->Directory.begin());
    }
    size_t added = 0;
    size_t at = 0;
    ForEachFieldText(text, [&](std::string_view field) {
        const size_t before = position >= 1 ? static_cast<size_t>(position - 1) : shelf->Directory.size();
        at = std::min(before, shelf->Directory.size());
        InsertShelfFields(*shelf, before, tag, {field});
        ++added;
    });
    // One field put where the line's new text lies among its fields keeps
    // the tag's fields those of its line, in place.
    const std::vector<std::string>& variables = FormatUnit().GlobalVariableList;
    const bool stillMirrored = mirrored && fieldsBefore >= 0 && static_cast<size_t>(tag) < variables.size() &&
                               (added == 0 || (added == 1 && at == first + static_cast<size_t>(fieldsBefore) &&
                                               static_cast<size_t>(fieldsBefore) <= end - first));
    if (stillMirrored) {
        const std::string_view line = variables[static_cast<size_t>(tag)];
        NoteTouched(*shelf, tag, &line);
        mirror.Touched.front().InPlace = true;
    } else {
        NoteTouched(*shelf, tag, nullptr);
    }
    if (known) NoteRecordSize(mirror, *shelf);
}

void NoteGlobalLineChanged(int32_t n) {
    if (TShelf* shelf = GlobalShelf()) NoteTouched(*shelf, n, nullptr);
}

}  // namespace tolma
