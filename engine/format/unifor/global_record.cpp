#include "engine/format/unifor/global_record.h"

#include <algorithm>

#include "engine/format/format_state.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

constexpr int32_t kGlobalSlot = 0;
// Longest field text a slot takes (SlotAddField refuses longer ones).
constexpr size_t kMaxFieldText = INT32_MAX / 4;

// The tags whose fields the '+7' selectors changed since the record last
// mirrored the list: the record, their fields left out, still mirrors the
// list, their lines left out. Kept for the shelf it was found on.
struct TMirrorState {
    const TShelf* Shelf = nullptr;
    std::vector<int32_t> Touched;  // ascending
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
void MirrorTouchedTags(TShelf& shelf, const std::vector<std::string>& variables, const std::vector<int32_t>& tags) {
    std::vector<std::vector<TDirectoryEntry>> kept(tags.size());
    std::vector<std::vector<std::string_view>> texts(tags.size());
    for (size_t k = 0; k < tags.size(); ++k) {
        const int32_t tag = tags[k];
        if (tag >= 1 && static_cast<size_t>(tag) < variables.size())
            texts[k] = FieldTexts(variables[static_cast<size_t>(tag)]);
        for (const TDirectoryEntry& e : shelf.Directory) {
            if (e.Tag == tag) kept[k].push_back(e);
        }
        const bool same = kept[k].size() == texts[k].size() &&
                          std::equal(kept[k].begin(), kept[k].end(), texts[k].begin(),
                                     [&shelf](const TDirectoryEntry& e, std::string_view text) {
                                         return ClampedFieldText(shelf.Data, e) == text;
                                     });
        if (!same) kept[k].clear();
    }
    RemoveShelfTags(shelf, tags);
    for (size_t k = 0; k < tags.size(); ++k) {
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

void NoteTouched(const TShelf& shelf, int32_t tag) {
    if (tag < 1) return;
    TMirrorState& mirror = Mirror();
    if (mirror.Shelf != &shelf) {
        // A record the state does not know: the next rebuild checks it whole.
        mirror.Shelf = &shelf;
        mirror.Touched.clear();
    }
    const auto at = std::lower_bound(mirror.Touched.begin(), mirror.Touched.end(), tag);
    if (at == mirror.Touched.end() || *at != tag) mirror.Touched.insert(at, tag);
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
    if (mirror.Shelf == shelf && !mirror.Touched.empty()) MirrorTouchedTags(*shelf, variables, mirror.Touched);
    mirror.Shelf = shelf;
    mirror.Touched.clear();
    // The list or the record may also have been changed by other means.
    if (!Mirrors(*shelf, variables)) WriteWholeMirror(*shelf, variables);
}

void ReplaceGlobalField(int32_t tag, std::string_view text) {
    TShelf* shelf = GlobalShelf();
    if (shelf == nullptr) return;
    RemoveShelfTags(*shelf, {tag});
    if (tag >= 1) InsertShelfFields(*shelf, shelf->Directory.size(), tag, FieldTexts(text));
    PackShelfData(*shelf);
    NoteTouched(*shelf, tag);
}

void AddGlobalField(int32_t tag, std::string_view text, int32_t position) {
    TShelf* shelf = GlobalShelf();
    if (shelf == nullptr || tag < 1) return;
    ForEachFieldText(text, [&](std::string_view field) {
        const size_t before = position >= 1 ? static_cast<size_t>(position - 1) : shelf->Directory.size();
        InsertShelfFields(*shelf, before, tag, {field});
    });
    NoteTouched(*shelf, tag);
}

void NoteGlobalLineChanged(int32_t n) {
    if (TShelf* shelf = GlobalShelf()) NoteTouched(*shelf, n);
}

}  // namespace tolma
