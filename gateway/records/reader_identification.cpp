/*
 * Identifies the request's reader from Z21ID. The value is first looked up as an exact,
 * upper-cased term (prefix plus identifier) of the readers dictionary; if that fails, it is
 * unscrambled as a session key and looked up again. When the site or the request asks for it, the
 * found reader's record is also checked for the family name, and in the address variant for a
 * stored address equal to the client's or the wildcard. Identify leaves its result in the request
 * state: ReaderId, ReaderMfn, ReaderAtAddress, ReaderKey, and Z21ID rewritten to the scrambled key
 * or to the empty text. ReaderGrantsClientAddress reads that state, so it is meaningful only after
 * one of the identify calls.
 */
#include "gateway/records/reader_identification.h"

#include <cstdio>
#include <string>

#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"

namespace tolma::gateway {

namespace {

// True when the reader record's family-name field must match Z21FAMILY: the
// site may require it ([WEB] Z21FLAGID), and a request may ask for it; a
// request can never turn off what the site requires.
bool FamilyCheckRequested(const TRequestState& state) {
    const std::string site = state.Server.ReadString("WEB", "Z21FLAGID", "0");
    const std::string request = state.Web.ReadString("Form Literal", "Z21FLAGID", "0");
    // An empty or "0" site value does not require the check; any request value other than "0" asks
    // for it. For example, site "1" with request "0" gives true.
    return (!site.empty() && site != "0") || request != "0";
}

bool OpenReadersDatabase(TRequestState& state) {
    if (state.Reader == nullptr || state.ReadParFile(state.ReaderDbName) != 0) return false;
    if (Tolmainitmst(state.Reader, (state.Folders.MasterDir + state.ReaderDbName).c_str(), 3) != 0) return false;
    return Tolmainitterm(state.Reader, (state.Folders.InvertedDir + state.ReaderDbName).c_str()) == 0;
}

// Looks prefix + identifier up as an exact term of the readers dictionary.
bool FindReaderTerm(TRequestState& state, const std::string& identifier) {
    if (identifier.empty()) return false;
    char buffer[512] = {};
    // The buffer is zero-filled and the term is at most 254 bytes, so the copy always leaves a
    // terminating zero.
    const std::string term = TruncateUtf8(state.ReaderPrefix + identifier, 254);
    term.copy(buffer, term.size());
    UpperCaseUtf8Buffer(buffer);
    return Tolmafind(state.Reader, buffer) == 0;
}

bool FamilyMatches(TRequestState& state) {
    const int32_t tag = state.Server.ReadInteger("Request", "RQSTTAGFAMILYREADER", 10);
    const int32_t index = Tolmafieldn(state.Reader, 0, tag, 1);
    // A record without the family field compares as "", so an empty Z21FAMILY matches it.
    const char* stored = index > 0 ? Tolmafield(state.Reader, 0, index, nullptr) : "";
    const std::string family = state.GetParam("Z21FAMILY", "");
    return Utf8UpperCase(stored == nullptr ? "" : stored) == Utf8UpperCase(family);
}

bool AddressAllowed(TRequestState& state, const std::string& clientAddress) {
    const int32_t tag = state.Server.ReadInteger("Reader", "TAGIPREADER", 112);
    const std::string client = Utf8UpperCase(clientAddress);
    const int32_t count = Tolmanocc(state.Reader, 0, tag);
    for (int32_t occ = 1; occ <= count; ++occ) {
        const int32_t index = Tolmafieldn(state.Reader, 0, tag, occ);
        const char* text = index > 0 ? Tolmafield(state.Reader, 0, index, nullptr) : nullptr;
        const std::string address = text == nullptr ? std::string() : std::string(text);
        // The wildcard is compared exactly, without case folding; an empty occurrence never
        // matches, even an empty client address.
        if (address == "*.*.*.*" || (!address.empty() && Utf8UpperCase(address) == client)) return true;
    }
    return false;
}

// With keys on and no usable secret no reader is ever identified: the web
// server's error log (standard error) is told why, at each request.
void SayWhenKeysCannotBeMade(const TKeySettings& settings) {
    // Nothing is logged when keys are off (lifetime 0) or the secret is usable.
    if (settings.LifetimeMinutes == 0 || KeySecretUsable(settings)) return;
    std::fprintf(stderr,
                 "cgitolma_64: [WEB] TimeLiveKey is set but [Reader] KeySecret is missing or shorter than %zu "
                 "characters: no reader is identified (tools/make_key_secret.sh writes one)\n",
                 kMinKeySecretLength);
}

// The common road; byAddress selects the client-address variant.
void Identify(TRequestState& state, int64_t nowMs, bool byAddress) {
    const TKeySettings settings = ReadKeySettings(state);
    SayWhenKeysCannotBeMade(settings);
    state.KeyLifetime = settings.LifetimeMinutes;
    state.ReaderMfn = 0;
    state.ReaderAtAddress = false;
    if (byAddress) state.ClientAddress = state.GetParam("URLTag", "0.0.0.0");
    std::string key = state.GetParam("Z21ID", "");
    bool familyCheck = FamilyCheckRequested(state);

    // Here ReaderMfn stays 0 from above, and ReaderId keeps the raw identifier while the key and
    // Z21ID are emptied.
    if (!OpenReadersDatabase(state)) {
        state.ReaderId = key;
        state.ReaderKey.clear();
        state.SetParam("Z21ID", "");
        return;
    }
    bool found = FindReaderTerm(state, key);
    if (!found) {
        // The plain identifier is always tried first; only a miss treats Z21ID as a session key.
        key = UnscrambleSessionKey(key, settings, nowMs);
        found = FindReaderTerm(state, key);
        if (found && !byAddress) {
            // A valid key was issued after a full identification.
            state.SetParam("Z21FLAGID", "0");
            // Only the plain variant drops the family check for a key; the address variant keeps
            // whatever was requested.
            familyCheck = false;
        }
    }
    state.ReaderId = key;
    key = ScrambleSessionKey(key, settings, nowMs);

    // The address variant skips the postings count test; the reader's MFN is taken from the first
    // posting.
    bool identified = found && (byAddress || Tolmanposts(state.Reader) >= 1) && Tolmanxtpost(state.Reader) == 0;
    const int32_t mfn = identified ? Tolmaposting(state.Reader, 1) : 0;
    // The record is read into slot 0 only when a check needs it, and a failed read leaves the
    // reader unidentified.
    if (identified && (familyCheck || byAddress))
        identified = TolmaRecord(state.Reader, 0, mfn) == 0;
    if (identified && familyCheck) identified = FamilyMatches(state);
    if (identified && byAddress) identified = AddressAllowed(state, state.ClientAddress);
    // On failure ReaderMfn stays 0 and Z21ID becomes empty, but ReaderId still holds the
    // identifier that was tried.
    if (!identified) key.clear();
    if (!key.empty()) state.ReaderMfn = mfn;
    state.ReaderAtAddress = byAddress && !key.empty();
    state.ReaderKey = key;
    state.SetParam("Z21ID", key);
}

}  // namespace

TKeySettings ReadKeySettings(const TRequestState& state) {
    TKeySettings settings;
    settings.LifetimeMinutes = state.Server.ReadInteger("WEB", "TimeLiveKey", 0);
    // Only the low byte counts: a value of 256 gives 0, so the key is not unlimited.
    settings.Unlimited = (state.Server.ReadInteger("WEB", "Z21ID_TIME_UNLIMITED", 0) & 0xFF) != 0;
    settings.Secret = state.Server.ReadString("Reader", "KeySecret", "");
    return settings;
}

void IdentifyReader(TRequestState& state, int64_t nowMs) { Identify(state, nowMs, false); }

bool ReaderGrantsClientAddress(TRequestState& state) {
    if (state.ReaderKey.empty() || state.ReaderMfn <= 0 || state.Reader == nullptr) return false;
    // A reader already checked by address needs no second read; otherwise the record is reloaded
    // and the current URLTag is tested.
    if (state.ReaderAtAddress) return true;
    if (TolmaRecord(state.Reader, 0, state.ReaderMfn) != 0) return false;
    return AddressAllowed(state, state.GetParam("URLTag", "0.0.0.0"));
}

void IdentifyReaderByAddress(TRequestState& state, int64_t nowMs) { Identify(state, nowMs, true); }

}  // namespace tolma::gateway
