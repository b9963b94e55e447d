#include "gateway/files/kept_renders.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace tolma::gateway {

namespace {

constexpr char kLockName[] = "render.lock";
constexpr char kClientLockName[] = "clients.lock";
constexpr char kStampName[] = "document.stamp";
// A page's files begin with its number, at least this many digits.
constexpr size_t kPageNameDigits = 5;
constexpr uint64_t kDocumentByte = 0;

// FNV-1a of the text, 64 bits: the place of a client's slots, the same in
// every process.
uint64_t TextHash(std::string_view text) noexcept {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The client that an address stands for: an IPv6 address's /64 network,
// an IPv4 address (also IPv4-mapped) itself; any other text as written.
std::string RenderClient(std::string_view address) {
    const std::string text(address);
    in6_addr six{};
    if (::inet_pton(AF_INET6, text.c_str(), &six) != 1) return text;
    const char* bytes = reinterpret_cast<const char*>(six.s6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&six)) {
        char four[INET_ADDRSTRLEN];
        return ::inet_ntop(AF_INET, bytes + 12, four, sizeof four) != nullptr ? std::string(four) : text;
    }
    return "/64 " + std::string(bytes, 8);
}

// Empties the document's folder of its kept pages and renders when its note
// is not stamp, and notes stamp. The caller holds the document's lock
// exclusive.
void ForgetChangedDocument(const TCacheFolder& folder, std::string_view stamp) {
    if (DocumentUnchanged(folder, stamp)) return;
    folder.RemoveFilesBut([](const std::string& name) { return !IsKeptPageFile(name); });
    folder.WriteFile(kStampName, stamp);
}

}  // namespace

TKeptRenders::TKeptRenders(const TCacheFolder& folder, std::string pageName, bool keeping)
    : Folder_(folder), PageName_(std::move(pageName)), Keeping_(keeping) {}

std::string TKeptRenders::NameOf(std::string_view kind) const { return PageName_ + "." + std::string(kind); }

bool TKeptRenders::Read(std::string_view kind, std::string& bytes) const {
    return Folder_.ReadFile(NameOf(kind), bytes, true);
}

bool TKeptRenders::Has(std::string_view kind) const { return Folder_.HasFile(NameOf(kind)); }

void TKeptRenders::Keep(std::string_view kind, std::string_view bytes) const {
    if (Keeping_) Folder_.WriteFile(NameOf(kind), bytes);
}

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
    if (Keeping_) Folder_.WriteFile(NameOf("failed"), std::to_string(static_cast<int64_t>(std::time(nullptr))));
}

std::string DocumentStamp(const std::string& path) {
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " + std::to_string(info.st_size) +
           " " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
           std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

bool DocumentUnchanged(const TCacheFolder& folder, std::string_view stamp) {
    std::string noted;
    return !stamp.empty() && folder.ReadFile(kStampName, noted) && noted == stamp;
}

bool IsKeptPageFile(std::string_view name) {
    const size_t digits = std::min(name.size(), name.find_first_not_of("0123456789"));
    return digits >= kPageNameDigits && digits < name.size() && name[digits] == '.';
}

TRenderLocks::TRenderLocks(const TCacheFolder& folder) : Folder_(folder), Locks_(folder.OpenLocks(kLockName)) {}

bool TRenderLocks::HoldDocument(std::string_view stamp, int64_t deadlineMs) {
    if (!Locks_.Lock(kDocumentByte, false, deadlineMs)) return false;
    if (DocumentUnchanged(Folder_, stamp)) return true;
    // Released before it is asked for exclusive: two requests that found the
    // change at once would each wait for the other's shared hold.
    Locks_.Unlock(kDocumentByte);
    if (!Locks_.Lock(kDocumentByte, true, deadlineMs)) return false;
    ForgetChangedDocument(Folder_, stamp);
    return Locks_.Lock(kDocumentByte, false, deadlineMs);
}

bool TRenderLocks::HoldPage(int page, int64_t deadlineMs) {
    return page > 0 && Locks_.Lock(static_cast<uint64_t>(page), true, deadlineMs);
}

TClientRenderSlot::TClientRenderSlot(const TCacheFolder& root, std::string_view address)
    : Locks_(root.OpenLocks(kClientLockName)) {
    // 40 bits of the hash: clients meet on one place about once in 10^12.
    const uint64_t first = (TextHash(RenderClient(address)) >> 24) * kClientRenders;
    for (int slot = 0; slot < kClientRenders && !Held_; ++slot)
        Held_ = Locks_.Lock(first + static_cast<uint64_t>(slot), true, 0);
}

}  // namespace tolma::gateway
