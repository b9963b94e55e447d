#include "gateway/files/kept_renders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>

namespace tolma::gateway {

namespace {

constexpr char kLockName[] = "render.lock";
constexpr char kStampName[] = "document.stamp";

// The document's size and change time as a line; empty when it cannot be
// read.
std::string DocumentStamp(const std::string& document) {
    struct stat info;
    if (::stat(document.c_str(), &info) != 0) return {};
    return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace

TKeptRenders::TKeptRenders(const TCacheFolder& folder, std::string pageName)
    : Folder_(folder), PageName_(std::move(pageName)) {}

std::string TKeptRenders::NameOf(std::string_view kind) const { return PageName_ + "." + std::string(kind); }

bool TKeptRenders::Read(std::string_view kind, std::string& bytes) const { return Folder_.ReadFile(NameOf(kind), bytes); }

bool TKeptRenders::Has(std::string_view kind) const { return Folder_.HasFile(NameOf(kind)); }

void TKeptRenders::Keep(std::string_view kind, std::string_view bytes) const { Folder_.WriteFile(NameOf(kind), bytes); }

bool TKeptRenders::FailedRecently() const {
    std::string text;
    if (!Folder_.ReadFile(NameOf("failed"), text)) return false;
    int64_t when = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), when).ec != std::errc()) return false;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // A note dated in the future (a clock set back) counts as old.
    return when <= now && now - when < kFailedRenderSeconds;
}

void TKeptRenders::NoteFailure() const {
    Folder_.WriteFile(NameOf("failed"), std::to_string(static_cast<int64_t>(std::time(nullptr))));
}

bool DocumentUnchanged(const TCacheFolder& folder, const std::string& document) {
    std::string noted;
    const std::string stamp = DocumentStamp(document);
    return !stamp.empty() && folder.ReadFile(kStampName, noted) && noted == stamp;
}

void ForgetChangedDocument(const TCacheFolder& folder, const std::string& document) {
    if (DocumentUnchanged(folder, document)) return;
    folder.RemoveFilesBut([](const std::string& name) { return name == "itemID" || name == kLockName; });
    const std::string stamp = DocumentStamp(document);
    if (!stamp.empty()) folder.WriteFile(kStampName, stamp);
}

TRenderLock::TRenderLock(const TCacheFolder& folder, int64_t deadlineMs) : Fd_(folder.LockFile(kLockName, deadlineMs)) {}

TRenderLock::~TRenderLock() {
    if (Fd_ >= 0) ::close(Fd_);
}

}  // namespace tolma::gateway
