// tolma_site_rights: the changes of rights that tools/serve.sh makes as root
// to a served site's folders, made so that no link is followed and nothing
// but the folder checked is changed: the path is opened from "/" one folder
// at a time without following a link, and every check and change is made on
// that one opened folder (fstat, fchown, fchmod), never on a path looked up
// again.
//
//   tolma_site_rights OWNERS PATH STEP...
//
// OWNERS says whose folders may be changed: "any" (a site that root owns) or
// the site's owners' user ids, separated by ","; for another user's site it
// runs as that user, to whom a folder on the way it may not enter is refused
// as out of reach. The folder opened (PATH, or
// for make-folder and make-file the folder PATH lies in) must belong to one
// of them. The steps, done in order:
//   same=DEV:INO     the folder is the one looked at before (its device and
//                    inode as stat -c %d:%i prints them)
//   empty            the folder holds nothing
//   make-folder=MODE PATH is made as a folder of that mode (it must not exist);
//                    the steps after it apply to the new folder
//   make-file=MODE   PATH is made as a file of that mode (it must not exist);
//                    the steps after it apply to the new file
//   if-group=GID     the steps after it are done only when the group is GID
//   group=GID        the group becomes GID
//   owner=UID:GID    the owner and group become UID and GID
//   remove=MODE      these permission bits are taken away (octal)
//   add=MODE         these permission bits are added (octal)
//   set=MODE         the permission bits become MODE (octal)
// Exit 0 when done; 3 when refused, the reason printed as one line on
// standard output (nothing was changed unless a step before the refusal did
// it); 1 when a system call failed, said on standard error; 2 on a wrong call.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: tolma_site_rights OWNERS PATH STEP...\n"
    "  OWNERS: any, or user ids separated by \",\"; steps: same=DEV:INO empty\n"
    "  make-folder=MODE make-file=MODE if-group=GID group=GID owner=UID:GID\n"
    "  remove=MODE add=MODE set=MODE\n";

enum TExit { kDone = 0, kFailed = 1, kWrongCall = 2, kRefused = 3 };

// A refusal or a failure: the exit code and what is said.
struct TStop {
    TExit Code;
    std::string Text;
};

// A descriptor closed at the end of its scope.
class TFd {
public:
    explicit TFd(int fd = -1) : Fd_(fd) {}
    ~TFd() {
        if (Fd_ >= 0) ::close(Fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            if (Fd_ >= 0) ::close(Fd_);
            Fd_ = other.Fd_;
            other.Fd_ = -1;
        }
        return *this;
    }
    int Get() const { return Fd_; }

private:
    int Fd_;
};

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

TStop Failed(const std::string& what) { return {kFailed, what + ": " + std::strerror(errno)}; }

// Whose folders may be changed.
struct TOwners {
    bool Any = false;
    std::vector<uid_t> Ids;

    bool Parse(std::string_view text) {
        if (text == "any") return Any = true;
        while (!text.empty()) {
            const size_t comma = text.find(',');
            uid_t id = 0;
            if (!ParseNumber(text.substr(0, comma), id)) return false;
            Ids.push_back(id);
            text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        }
        return !Ids.empty();
    }
    bool Hold(uid_t id) const {
        if (Any) return true;
        for (uid_t owner : Ids)
            if (owner == id) return true;
        return false;
    }
};

// The user's name, or its number when it has none.
std::string UserName(uid_t id) {
    const struct passwd* entry = ::getpwuid(id);
    return entry != nullptr ? entry->pw_name : "the user " + std::to_string(id);
}

// Opens the folder at path from "/", one name at a time, without following a
// link; *last receives the last name when parentOnly (its folder is opened).
bool OpenFolder(const std::string& path, bool parentOnly, TFd& folder, std::string* last, TStop& stop) {
    if (path.empty() || path.front() != '/') {
        stop = {kWrongCall, path + " is not an absolute path"};
        return false;
    }
    std::vector<std::string> names;
    for (size_t at = 1; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (parentOnly) {
        if (names.empty()) {
            stop = {kWrongCall, path + " names no file in a folder"};
            return false;
        }
        *last = names.back();
        names.pop_back();
    }
    folder = TFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        stop = Failed("cannot open /");
        return false;
    }
    for (const std::string& name : names) {
        if (name == "." || name == "..") {
            stop = {kRefused, "its path holds \"" + name + "\""};
            return false;
        }
        TFd next(::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                stop = {kRefused, "it is reached through a link or a file (" + name + "), never followed"};
            else if (errno == ENOENT)
                stop = {kRefused, "it is not there (" + name + " is missing)"};
            else if (errno == EACCES)
                stop = {kRefused, "it lies out of reach of the user this runs as (" + name + ")"};
            else
                stop = Failed("cannot open " + name);
            return false;
        }
        folder = std::move(next);
    }
    return true;
}

// what: "it", or "its folder" for a file or folder to be made.
bool CheckOwner(const struct stat& st, const TOwners& owners, const char* what, TStop& stop) {
    if (owners.Hold(st.st_uid)) return true;
    std::string names;
    for (uid_t owner : owners.Ids) names += (names.empty() ? "" : " or ") + UserName(owner);
    stop = {kRefused, std::string(what) + " belongs to " + UserName(st.st_uid) + ", not to the site's owner (" +
                          names + ")"};
    return false;
}

bool IsEmpty(int fd, TStop& stop) {
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        stop = Failed("cannot list it");
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    if (!empty) stop = {kRefused, "it is not empty"};
    return empty;
}

// The steps of a call on the object open as fd (a folder, or a file made).
class TSteps {
public:
    TSteps(std::string path, const TOwners& owners) : Path_(std::move(path)), Owners_(owners) {}

    // Runs the steps; false with stop set when refused or failed.
    bool Run(const std::vector<std::string_view>& steps, TStop& stop) {
        size_t first = 0;
        const bool makes = !steps.empty() &&
                           (steps[0].rfind("make-folder=", 0) == 0 || steps[0].rfind("make-file=", 0) == 0);
        std::string name;
        if (!OpenFolder(Path_, makes, Fd_, &name, stop) || !Look(stop) ||
            !CheckOwner(Stat_, Owners_, makes ? "its folder" : "it", stop))
            return false;
        if (makes) {
            if (!Make(steps[0], name, stop)) return false;
            first = 1;
        }
        for (size_t i = first; i < steps.size(); ++i) {
            bool skipRest = false;
            if (!Step(steps[i], skipRest, stop)) return false;
            if (skipRest) break;
        }
        return true;
    }

private:
    bool Look(TStop& stop) {
        if (::fstat(Fd_.Get(), &Stat_) == 0) return true;
        stop = Failed("cannot look at " + Path_);
        return false;
    }

    bool Make(std::string_view step, const std::string& name, TStop& stop) {
        const bool folder = step.rfind("make-folder=", 0) == 0;
        mode_t mode = 0;
        if (!ParseNumber(step.substr(step.find('=') + 1), mode, 8) || mode > 07777) {
            stop = {kWrongCall, "a wrong mode in " + std::string(step)};
            return false;
        }
        TFd made;
        if (folder) {
            if (::mkdirat(Fd_.Get(), name.c_str(), 0700) != 0) {
                stop = errno == EEXIST ? TStop{kRefused, "it exists already"} : Failed("cannot make " + Path_);
                return false;
            }
            made = TFd(::openat(Fd_.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        } else {
            made = TFd(::openat(Fd_.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (made.Get() < 0 && errno == EEXIST) {
                stop = {kRefused, "it exists already"};
                return false;
            }
        }
        if (made.Get() < 0) {
            stop = Failed("cannot open " + Path_ + " after making it");
            return false;
        }
        Fd_ = std::move(made);
        if (::fchmod(Fd_.Get(), mode) != 0) {
            stop = Failed("cannot set the mode of " + Path_);
            return false;
        }
        return Look(stop);
    }

    bool Step(std::string_view step, bool& skipRest, TStop& stop) {
        const size_t eq = step.find('=');
        const std::string_view name = step.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : step.substr(eq + 1);
        if (name == "same") return Same(value, stop);
        if (name == "empty") return IsEmpty(Fd_.Get(), stop);
        if (name == "if-group") {
            gid_t group = 0;
            if (!ParseNumber(value, group)) return Wrong(step, stop);
            skipRest = Stat_.st_gid != group;
            return true;
        }
        if (name == "group" || name == "owner") return ChangeOwner(name, value, step, stop);
        mode_t bits = 0;
        if ((name != "remove" && name != "add" && name != "set") || !ParseNumber(value, bits, 8) || bits > 07777)
            return Wrong(step, stop);
        const mode_t now = Stat_.st_mode & 07777;
        const mode_t wanted = name == "remove" ? (now & ~bits) : name == "add" ? (now | bits) : bits;
        if (::fchmod(Fd_.Get(), wanted) != 0) {
            stop = Failed("cannot set the mode of " + Path_);
            return false;
        }
        return Look(stop);
    }

    bool Same(std::string_view value, TStop& stop) {
        const size_t colon = value.find(':');
        dev_t device = 0;
        ino_t inode = 0;
        if (colon == std::string_view::npos || !ParseNumber(value.substr(0, colon), device) ||
            !ParseNumber(value.substr(colon + 1), inode))
            return Wrong(value, stop);
        if (Stat_.st_dev == device && Stat_.st_ino == inode) return true;
        stop = {kRefused, "it was replaced while it was looked at"};
        return false;
    }

    bool ChangeOwner(std::string_view name, std::string_view value, std::string_view step, TStop& stop) {
        uid_t user = static_cast<uid_t>(-1);
        gid_t group = 0;
        if (name == "owner") {
            const size_t colon = value.find(':');
            if (colon == std::string_view::npos || !ParseNumber(value.substr(0, colon), user)) return Wrong(step, stop);
            value = value.substr(colon + 1);
        }
        if (!ParseNumber(value, group)) return Wrong(step, stop);
        // A change of owner or group clears set-group-ID on some systems: the
        // bits are put back as they were.
        const mode_t bits = Stat_.st_mode & 07777;
        if (::fchown(Fd_.Get(), user, group) != 0 || ::fchmod(Fd_.Get(), bits) != 0) {
            stop = Failed("cannot change the owner or group of " + Path_);
            return false;
        }
        return Look(stop);
    }

    static bool Wrong(std::string_view step, TStop& stop) {
        stop = {kWrongCall, "a wrong step " + std::string(step)};
        return false;
    }

    std::string Path_;
    const TOwners& Owners_;
    TFd Fd_;
    struct stat Stat_ {};
};

}  // namespace

int main(int argc, char** argv) {
    TOwners owners;
    if (argc < 3 || !owners.Parse(argv[1])) {
        std::fputs(kUsage, stderr);
        return kWrongCall;
    }
    const std::vector<std::string_view> steps(argv + 3, argv + argc);
    TSteps run(argv[2], owners);
    TStop stop{kDone, ""};
    if (run.Run(steps, stop)) return kDone;
    if (stop.Code == kRefused) {
        std::printf("%s\n", stop.Text.c_str());
    } else {
        std::fprintf(stderr, "tolma_site_rights: %s: %s\n", argv[2], stop.Text.c_str());
        if (stop.Code == kWrongCall) std::fputs(kUsage, stderr);
    }
    return stop.Code;
}
