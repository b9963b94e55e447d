/* tolma64: the database engine of the library catalogue.
 * The public interface of the shared library: the database context TDbSpace,
 * whose layout host programs read directly, and every exported function.
 * All exported functions have C linkage and never let a C++ exception out.
 *
 * Threads:
 * - A context (TDbSpace) belongs to one thread at a time: calls on one
 *   context never run at once. It may pass to another thread between calls.
 * - Different contexts may be used from different threads at the same time.
 *   The format loads and format runs of all contexts share the formatting
 *   unit's state (format cache, global variables and the private context,
 *   outside libraries loaded by format programs, work buffers) and take
 *   turns under one lock, which a run nested inside a run enters again.
 *   The searches (TolmaFreeTolmaSearch, TolmaSearch_Range, and those of the
 *   function library's search selectors) share the search units' state and
 *   take their turns under the same lock, each for its whole length: two
 *   threads that search at once, on contexts of their own, search one after
 *   the other, and a search waits for a format run of another thread (and
 *   the other way round). Tolmaclose drops what the search units keep of the
 *   context.
 * - The configuration calls (tolma_uatab_init, tolma_init_DepositPath,
 *   tolma_set_options, tolma_MainIni_Init, tolma_set_host_folders,
 *   TolmaDurability) come
 *   before any other use of the library, and never while another call runs.
 * - The library runs in its caller's thread, except the batch posting call on
 *   a partitioned inverted file, which hands its work to ten part workers on
 *   threads of their own and waits for all of them before it returns. */
#ifndef TOLMA64_H
#define TOLMA64_H

#include <stdint.h>

#if defined(TOLMA_BUILDING_LIBRARY)
#define TOLMA_API __attribute__((visibility("default")))
#else
#define TOLMA_API
#endif

#ifdef __cplusplus
class TPList;
class TIntList;
class TIfpPostingList;
class TOwnedIntLists;
struct TMasterFile;
struct TTermContext;
extern "C" {
#else
typedef struct TPList TPList;
typedef struct TIntList TIntList;
typedef struct TIfpPostingList TIfpPostingList;
typedef struct TOwnedIntLists TOwnedIntLists;
typedef struct TMasterFile TMasterFile;
typedef struct TTermContext TTermContext;
#endif

/* Control record of a master file, nine words, in host order in memory. */
typedef struct TMasterControlRecord {
    int32_t Reserved0;
    int32_t NextMfn;
    int32_t NextOffsetLow;
    int32_t NextOffsetHigh;
    int32_t Reserved4;
    int32_t PartCount;
    int32_t Reserved6;
    int32_t MfnsPerPart;
    int32_t DbLock;
} TMasterControlRecord;

/* Cross-reference entry of a record, in host order in memory. */
typedef struct TXrfEntry {
    int32_t OffsetLow;
    int32_t OffsetHigh;
    int32_t Flags;
} TXrfEntry;

/* One part of a multi-part master file; handles are -1 while closed. */
typedef struct TMasterPart {
    int32_t MstHandle;
    int32_t XrfHandle;
    TMasterControlRecord Control;
} TMasterPart;

#define TOLMA_MAX_MASTER_PARTS 32
#define TOLMA_TERM_CONTEXTS 11

/* The database context. Host programs read OutputText, OutputCapacity,
 * MstPath, InvPath, StopWords, UpperCaseTable and AlphabetTable directly, so
 * field order and types are part of the interface (natural alignment, native
 * pointer width). Everything it points to is owned by the context. */
typedef struct TDbSpace {
    TMasterFile* MasterFile;                        /* open master file or NULL */
    TMasterPart Parts[TOLMA_MAX_MASTER_PARTS];      /* parts 1..32 of a multi-part file, index n-1 */
    TTermContext* TermContexts[TOLMA_TERM_CONTEXTS]; /* 0: single inverted file; 1..10: its parts */
    uint8_t Partitioned;                            /* 1 while the inverted file is open as ten parts */
    int32_t CurrentPart;                            /* inverted-file part of the last term looked up */
    TPList* BoundaryTerms;                          /* nine boundary terms of a partitioned inverted file */
    TPList* FstFormats;                             /* active index-definition lines: text = format, value = line id */
    TPList* FstMethods;                             /* parallel to FstFormats: value = method 0..9 */
    TPList* StopWords;                              /* stop words in UTF-8, sorted */
    uint8_t UpperCaseTable[256];                    /* byte -> upper-case byte */
    uint8_t AlphabetTable[256];                     /* byte -> non-zero when part of a word */
    uint8_t InvContextFlag;                         /* flag given to TolmaInitInvContext */
    TPList* SpareList;                              /* empty list kept for layout compatibility */
    TPList* FstAllFormats;                          /* all index-definition lines as loaded */
    TPList* FstAllMethods;                          /* their methods */
    TIntList* IfsTags;                              /* tags named by an .IFS definition */
    TOwnedIntLists* IfsLineLists;                   /* per IfsTags entry: an owned TIntList of line indexes */
    char* MstPath;                                  /* master-file path without extension */
    char* InvPath;                                  /* inverted-file path without extension */
    char* FstPath;                                  /* index-definition name last loaded */
    char* StwPath;                                  /* stop-word name last loaded */
    char* FormatName;                               /* name of the loaded format, "*" for inline */
    int32_t DbLockState;                            /* result of the last database-lock test */
    uint8_t* ReadBuffer;                            /* the last record read; ReadCapacity + 1 bytes */
    int32_t ReadCapacity;
    int32_t ReadLength;
    TXrfEntry LastXrf;                              /* cross-reference entry of the last record read or written */
    int32_t ShelfCount;                             /* number of record slots */
    char* OutputText;                               /* output of the format call; OutputCapacity + 1 bytes */
    char* FormatText;                               /* the loaded format program; FormatCapacity + 1 bytes */
    int32_t FormatCapacity;
    int32_t OutputCapacity;
    /* Fields of this library's own follow every designed field, so that a host
     * built to the designed layout finds each designed field at its place. */
    uint8_t LetterFolding;                          /* letter folding of the index definition: 1 Yo to Ye, 2 accents */
} TDbSpace;

/* ---- Context life cycle and tables ---------------------------------------- */

/* A new context: nothing open, empty lists, zero character tables, read,
 * format and output buffers of 32000 (+1) bytes. NULL only when out of memory. */
TOLMA_API TDbSpace* Tolmainit(void);
/* Closes whatever is open in the context and frees it (the pointer is invalid
 * afterwards). Always 0; NULL is ignored. */
TOLMA_API int32_t Tolmaclose(TDbSpace* space);
/* Copies entries 0..254 of the library's upper-case and alphabet tables into
 * the context (entry 255 keeps its value). */
TOLMA_API void TolmaInitUACTAB(TDbSpace* space);
/* Gives the context a master-file context without files and one record slot
 * (slot 0) for records built and formatted in memory; MstPath becomes "". 0. */
TOLMA_API int32_t TolmaInitSpaceDummy(TDbSpace* space);
/* Copies the version text, at most maxLength characters, plus a NUL. */
TOLMA_API void TolmaDLLVersion(char* buffer, int32_t maxLength);

/* ---- Master file, records, slots, fields, locks ----------------------------- */
/* Record calls take the context and a slot number 0 .. ShelfCount-1. Unless
 * stated otherwise: -400 without an open master file, -102 for a bad slot
 * (negative included); queries on a bad slot answer 0. */

/* Empty new record in the slot (Mfn 0, no fields, Version 1). 0. */
TOLMA_API int32_t Tolmanewrec(TDbSpace* space, int32_t slot);
/* The slot's MFN (global); 0 for a bad slot. */
TOLMA_API int32_t Tolmamfn(TDbSpace* space, int32_t slot);
/* Sets the slot's MFN: 0 makes a write store a new record, an existing MFN
 * makes it replace that record. 0. */
TOLMA_API int32_t Tolmachangemfn(TDbSpace* space, int32_t slot, int32_t mfn);
/* Number of fields; 0 for a bad slot. */
TOLMA_API int32_t Tolmanfields(TDbSpace* space, int32_t slot);
/* Tag of field index (1-based); 0 outside 1..Tolmanfields or for a bad slot. */
TOLMA_API int32_t Tolmafldtag(TDbSpace* space, int32_t slot, int32_t index);
/* Number of fields with the tag; 0 for a bad slot. */
TOLMA_API int32_t Tolmanocc(TDbSpace* space, int32_t slot, int32_t tag);
/* Index of the occurrence-th field (from 1) with the tag; 0 when none. */
TOLMA_API int32_t Tolmafieldn(TDbSpace* space, int32_t slot, int32_t tag, int32_t occurrence);
/* Text of field index: whole (subfields NULL or ""), before the first "^" (subfields
 * "^*..."), or the values of the subfields whose codes subfields lists, joined.
 * Owned by the slot, valid until the next operation on it; "" for a bad index;
 * NULL without a master file or for a bad slot. */
TOLMA_API const char* Tolmafield(TDbSpace* space, int32_t slot, int32_t index, const char* subfields);
/* Adds field (tag, text) before field position (1..Tolmanfields), else at the
 * end. 0; -200 for a NULL or empty text or a tag below 1. */
TOLMA_API int32_t Tolmafldadd(TDbSpace* space, int32_t slot, int32_t tag, int32_t position, const char* text);
/* Replaces the text of field index; NULL or "" deletes the field. 0; -200 for
 * an index outside 1..Tolmanfields. */
TOLMA_API int32_t Tolmafldrep(TDbSpace* space, int32_t slot, int32_t index, const char* text);
/* Removes every field of the slot (Mfn, Version and Status stay). 0. */
TOLMA_API int32_t Tolmafldempty(TDbSpace* space, int32_t slot);

/* Opens path.mst and path.xrf (path without extension) read-only with the
 * given number of record slots (none when <= 0), and the numbered parts of a
 * multi-part file. Closes the open master file first. 0, or -400. */
TOLMA_API int32_t Tolmainitmst(TDbSpace* space, const char* path, int32_t slotCount);
/* Closes the master file, its parts and its slots. */
TOLMA_API void Tolmaclosemst(TDbSpace* space);
/* Creates the empty files path.mst, .xrf, .l01, .n01, .ifp. 0, or -1 (nothing
 * of this call's making is left). */
TOLMA_API int32_t TolmainitNewDB(const char* path);
/* Removes path.mst, .xrf, .l01, .n01, .ifp of a database that is still as
 * TolmainitNewDB makes it, under its writer lock (waiting for it as the plain
 * calls do): each file there, regular, of one link and empty, no path.inv,
 * and no commit in its journal since its generation began (a record, a term
 * or a lock written by anyone makes the database stay). Its lock file, and a
 * journal that holds no commit, stay. 0 when removed; 1 when the database is
 * not as made (nothing removed); -300 when the writer lock cannot be had; -1
 * when a file cannot be removed (the master file goes first: what is left is
 * no database, and held nothing). */
TOLMA_API int32_t TolmaRemoveNewDB(const char* path);
/* The MFN the next new record will receive (1 for an empty database), or -400. */
TOLMA_API int32_t Tolmamaxmfn(TDbSpace* space);
/* Reads the newest version of mfn into the slot. 0; -603 read but logically
 * deleted; -605 absent; -140 MFN out of range; -141 record damaged; -400. */
TOLMA_API int32_t TolmaRecord(TDbSpace* space, int32_t slot, int32_t mfn);
/* Reads the version `steps` back-pointer steps behind the newest into the
 * slot. As TolmaRecord, and -201 when the chain is shorter. */
TOLMA_API int32_t TolmaRecordBack(TDbSpace* space, int32_t slot, int32_t mfn, int32_t steps);
/* Version number of the newest version; 0 for an absent record; -140, -141, -400. */
TOLMA_API int32_t TolmaReadVersion(TDbSpace* space, int32_t mfn);
/* Writes the slot's record as a new version (a new record when its MFN is 0).
 * 0; -400, -102, -608 version conflict, -602 locked by another (or the slot
 * was not loaded under this context's lock: nothing written), -300 database
 * locked, -140, -402 write failed (also when its commit fails: nothing is
 * written and the slot is as it was, so the same call may be tried again).
 * keepLock 0 releases the slot's record lock.
 * Locks: this call and the record lock, database lock (the DbLock word) and
 * emptying calls hold the database's writer lock (named mutex
 * "TOLMA64_MUTEX" + upper-cased file name of the master file + "." + a tag of
 * the master file's identity, held on the database's lock file NAME.lck
 * beside its journal, so that writers given any lock folder exclude each
 * other) for their whole check and change, waiting for it at most 60 seconds
 * (then -400); a thread that holds it already does not wait. Each answers 0
 * only when its change is made (its commit reached the journal). Reads take
 * no lock and never see a half-written record. */
TOLMA_API int32_t TolmaRecUpdate0(TDbSpace* space, int32_t slot, uint8_t keepLock);
/* Clears list and fills it with the MFNs not yet actualized, ascending. */
TOLMA_API void TolmaNotActList(TDbSpace* space, TIntList* list);
/* Loads the record into the slot and locks it on disk for this context. 0,
 * -603, -605 (locked all the same); -602 already locked (loaded all the same;
 * the slot carries the lock only when this context holds it); -300 database
 * locked; -400 (also when the lock's commit fails: the record is loaded, not
 * locked), -102, -140, -141. */
TOLMA_API int32_t TolmaRecLock0(TDbSpace* space, int32_t slot, int32_t mfn);
/* Clears the record's lock on disk. 0; -400 (also when the commit fails: the
 * lock stays this context's), -140, -300. */
TOLMA_API int32_t TolmaRecUnLock0(TDbSpace* space, int32_t mfn);
/* -300 when the database lock is set, else 0; -400. */
TOLMA_API int32_t TolmaIsDBLocked(TDbSpace* space);
/* 1 when the slot was loaded or written under a record lock this context
 * took, else 0; -400, -102. */
TOLMA_API int32_t TolmaIsLocked(TDbSpace* space, int32_t slot);
/* -602 when the record's lock is set on disk, else 0; -400. */
TOLMA_API int32_t TolmaIsRealyLocked(TDbSpace* space, int32_t mfn);
/* 1 when the slot's record is logically deleted, else 0; -400, -102. */
TOLMA_API int32_t TolmaIsDeleted(TDbSpace* space, int32_t slot);
/* 1 when the slot's version is reflected in the inverted file, else 0; -400, -102. */
TOLMA_API int32_t TolmaIsActualized(TDbSpace* space, int32_t slot);
/* Marks the slot's record deleted / undeleted; the next write stores it. 0. */
TOLMA_API int32_t Tolmarecdel(TDbSpace* space, int32_t slot);
TOLMA_API int32_t Tolmarecundelete(TDbSpace* space, int32_t slot);

/* ---- Inverted file: terms and postings -------------------------------------- */

/* One posting as the exported calls take it: four unsigned words in host order. */
typedef struct TTolmaPosting {
    uint32_t Mfn;
    uint32_t Tag;
    uint32_t Occ;
    uint32_t Pos;
} TTolmaPosting;

/* Opens the inverted file at path (base path without extension) for reading,
 * in ten parts when path.inv holds nine boundary terms and every part file is
 * there. Closes what was open first. 0, or -401 when a main file cannot be
 * opened (nothing then stays open). A context not given an index definition
 * (TolmaInitInvContext with fstName) takes LetterFolding from the folding
 * file path.fold, found as TolmaInitInvContext finds fstName.fold (0 without
 * one), so that its searches and dictionary lookups fold terms as the
 * database's index did. */
TOLMA_API int32_t Tolmainitterm(TDbSpace* space, const char* path);
/* Closes the inverted file (parts and main files); harmless when nothing is open. */
TOLMA_API void Tolmacloseterm(TDbSpace* space);
/* Looks key up (buffer of at least 256 bytes, trailing bytes <= 0x20 cut in
 * place) and leaves the cursor on the term found or the next one; the buffer
 * receives that term. 0 found, -202 not found (next term given), -203 after the
 * last term, -204 before the first term of a partitioned file, -401 error. */
TOLMA_API int32_t Tolmafind(TDbSpace* space, char* key);
/* Steps the dictionary cursor forward / backward; buffer (256 bytes) receives
 * the term. 0, -202 (empty neighbouring part), -203 end / no cursor, -204
 * beginning, -401 error. */
TOLMA_API int32_t Tolmanxtterm(TDbSpace* space, char* buffer);
TOLMA_API int32_t Tolmaprevterm(TDbSpace* space, char* buffer);
/* Prepares the postings of the term at the cursor: 0, -202, -401. */
TOLMA_API int32_t Tolmainitpost(TDbSpace* space);
/* Makes the next posting current: 0, or -401 at the end of the stream or on error. */
TOLMA_API int32_t Tolmanxtpost(TDbSpace* space);
/* Field of the current posting: 1 Mfn, 2 Tag, 3 Occ, 4 Pos; -401 otherwise. */
TOLMA_API int32_t Tolmaposting(TDbSpace* space, int16_t field);
/* Number of postings of the term at the cursor, or -401. */
TOLMA_API int32_t Tolmanposts(TDbSpace* space);
/* Looks term up, then posting among its postings: 0 found (current), 1 absent
 * (current = next greater), -1 / step result when every posting is smaller,
 * -202/-203/-204 when the term is absent or has no postings, -401 error. */
TOLMA_API int32_t TolmaFindPosting(TDbSpace* space, const char* term, const TTolmaPosting* posting);
/* Adds posting to term (1..255 bytes of valid UTF-8) in the part of the
 * inverted file it routes to. Answers 0 only when the posting is stored (or
 * when its Mfn or Pos, read as signed, is negative: nothing is stored then);
 * -1 for a null posting or a term that is empty, longer than 255 bytes or not
 * valid UTF-8; -401 no inverted file or a damaged one; -402 a read or write of
 * the files failed (for example files opened read-only by Tolmainitterm);
 * -402 also when memory runs out. Every write leaves files that readers use
 * and a stopped writer loses no posting stored before; what a stopped writer
 * leaves unfinished is finished by the next change of the same context or the
 * next open for update. Holds the database's writer lock (named mutex
 * "TOLMA64_MUTEX" + the upper-cased file name of the master file, or of the
 * inverted file without one, + "." + a tag of its identity, held on the
 * database's lock file NAME.lck beside its journal) for the call, waiting for
 * it at most 60 seconds; a thread that holds it already does not wait; -402
 * when the lock cannot be had in time or at all (this user may not open the
 * lock file, which only the database's writers may, or a file of the database
 * has another hard link). */
TOLMA_API int32_t InsertTerm(TDbSpace* space, const char* term, const TTolmaPosting* posting);

/* ---- Actualization and guarded writes ---------------------------------------- */

/* Brings the inverted file in line with the current version of record mfn by
 * the context's index definition: the postings that differ from the record's
 * last actualized version are removed or added, then the current version is
 * marked actualized (the previous one loses that mark). The current version is
 * read into slot; older versions into slot + 1 when the context has it, else
 * into slot (slot + 2 with an .IFS definition). Needs Tolmainitmst,
 * Tolmainitterm and TolmaInitInvContext. Takes the database's writer lock
 * without waiting for the length of the call. Answers 0 (done, or the record
 * was actualized already); -102 slot outside 0 .. ShelfCount - 1 (- 3 with an
 * .IFS definition); -301 another writer holds the database or its files cannot
 * be opened for writing; -300 the database is locked; -400 no master file;
 * -605 the record cannot be read; -140 MFN out of range; -403 a change of the
 * inverted file failed (the postings it changed before are set back first, so
 * that the record keeps its last actualized version's postings, all of them;
 * it stays marked not actualized, and a later call makes the inverted file
 * exact). */
TOLMA_API int32_t TolmaRecIfUpdate0(TDbSpace* space, int32_t slot, int32_t mfn);

/* The guarded writes. Each takes the database's writer lock, the named mutex
 * "TOLMA64_MUTEX" + the upper-cased file name of the master file + "." + a
 * tag of the master file's identity, held on the database's lock file
 * NAME.lck beside its journal (shared by every process of the host, whatever
 * lock folder each was given), waiting at most `seconds` clamped to 1..300;
 * runs one operation while holding it (a thread that holds it already takes
 * it again without waiting) and releases it on every way out. On time-out, or
 * when the lock cannot be had (this user may not open the lock file, which
 * only the database's writers may, or a file of the database has another hard
 * link), nothing runs and the call answers -300 (TolmaUnLockDBTime: -1). A
 * NULL context answers -400. */

/* Empties the database: fresh control record, cross-reference and inverted
 * files cut to nothing, inverted-file parts and master-file parts deleted.
 * 0; -400 a master-file file cannot be opened; -401 an inverted-file file
 * cannot be opened; -300. */
TOLMA_API int32_t TolmaDBEmptyTime(TDbSpace* space, int32_t seconds);
/* Sets the database lock word (a master file without control record gets
 * one). 0; -300 when it was set already (or on time-out); -400. */
TOLMA_API int32_t TolmaLockDBTime(TDbSpace* space, int32_t seconds);
/* Clears the database lock word. 0; -400 when the master file cannot be
 * opened or written; -1 on time-out. */
TOLMA_API int32_t TolmaUnLockDBTime(TDbSpace* space, int32_t seconds);
/* Runs change(argument) within one hold of the database's writer lock, taken
 * as the guarded writes take it, so that what change reads of the database
 * and the changes it makes through the other calls (which take the lock again
 * without waiting) are one step that no other writer comes between: a check
 * and the change it decides, such as emptying a database only while it still
 * holds what was checked. What the calls inside leave uncommitted is
 * committed at the release. Answers change's answer; -402 when change
 * answered 0 and the commit at the release failed with nothing of it made;
 * -300 when the lock was not had (change did not run); -400 for a NULL
 * context or change. change must not let an exception out. */
TOLMA_API int32_t TolmaUnderWriterLockTime(TDbSpace* space, int32_t seconds, int32_t (*change)(void* argument),
                                           void* argument);
/* TolmaRecUpdate0(space, slot, keepLock) and, when it answers 0 and actualize
 * is exactly 1, TolmaRecIfUpdate0(space, slot, MFN of the slot after the
 * write), both within one hold of the lock. *writeResult (when not NULL)
 * receives the write's answer; *actualizeResult (when not NULL) the
 * actualization's, only when it ran. Answers the write's result; -300 on
 * time-out (neither out argument written). One answer per commit: the write
 * answers 0 exactly when it is made (now, or by the next take's replay of
 * the journal), the actualization its own commit; when nothing of the call
 * was made, the write answers -402 (the actualization -403) and the slot is
 * as it was, so that the same call may be tried again. */
TOLMA_API int32_t TolmaRecUpdateTime(TDbSpace* space, int32_t slot, uint8_t keepLock, uint8_t actualize,
                                     int32_t seconds, int32_t* writeResult, int32_t* actualizeResult);
/* TolmaRecIfUpdate0(space, slot, mfn) under the lock; its answer, or -300. */
TOLMA_API int32_t TolmaRecIfUpdateTime(TDbSpace* space, int32_t slot, int32_t mfn, int32_t seconds);
/* TolmaRecIfUpdate0(space, slot, mfn) for every MFN of the list, gathering
 * the records that were never actualized and have a single version (a bulk
 * load): their postings are added term by term in passes over the inverted
 * file of up to 100000 postings, and the records of a pass are marked
 * actualized once all of its postings are in (a run cut short leaves them
 * marked not actualized, and actualizing them again makes the inverted file
 * exact). Each pass is one hold of the lock and one commit, and the lock is
 * given up between passes (each take waits at most seconds), so other
 * writers wait for one pass at most. A NULL list does nothing. Answers 0 when
 * every record is done; -102, -301, -300, -400 (nothing done); -403 when a
 * change fails (the postings its pass or record added or took away are set
 * back, and the run stops there); else the first code of a record that
 * could not be done (-605, -140), the other records being done. */
TOLMA_API int32_t TolmaRecIfUpdateListTime(TDbSpace* space, int32_t slot, const TIntList* mfns, int32_t seconds);
/* Applies the batch posting file fileName under the lock (note: the wait is
 * the second argument). Each line is "MFN TAG OCC POS TERM" (four decimal
 * numbers, one blank after each, the term to the end of the line, used as it
 * stands and cut to 253 bytes), ended by CR or CR LF; Ctrl-Z ends the file.
 * Every line's posting is added to its term, or removed when remove is
 * non-zero, in batches of 100000 lines (ten part workers for a ten-part
 * inverted file). After a file that adds, each record it names that was never
 * actualized, has one version and now finds every posting of its terms (by
 * the context's index definition) in the inverted file is marked actualized.
 * 0 (the file is deleted); -301 the database's files cannot be
 * opened for writing; -300 database locked or time-out; -400; -403 the file
 * cannot be read or a change failed (the file is kept; batches applied before
 * stay applied). */
TOLMA_API int32_t TolmaRecIfUpdateFullTextTime(TDbSpace* space, int32_t seconds, const char* fileName,
                                               uint8_t remove);
/* TolmaRecLock0(space, slot, mfn) under the lock; its answer, or -300. */
TOLMA_API int32_t TolmaRecLockTime(TDbSpace* space, int32_t slot, int32_t mfn, int32_t seconds);
/* TolmaRecUnLock0(space, mfn) under the lock; its answer, or -300. */
TOLMA_API int32_t TolmaRecUnLockTime(TDbSpace* space, int32_t mfn, int32_t seconds);

/* ---- Configuration, index definition ---------------------------------------- */

/* Loads the index definition and the stop words into a context whose master
 * file is open (nothing happens without one): copies the library's character
 * tables in; fstName (a path without extension; NULL skips it) names
 * fstName.IFS, else fstName.FST, found in the "<deposit>_USER" folder, at the
 * path, in the deposit folder or as an item of the "<db>_IFS.TLX" /
 * "<db>_FST.TLX" library beside it, with "@name" lines expanded; stwName
 * (NULL skips it) names stwName.stw (at the path, else in "<db>_stw.TLX"),
 * held in UTF-8 and sorted by bytes. The two int32 arguments are not used.
 * With fstName, the folding file fstName.fold (at the path, else in
 * "<db>_FST.TLX"; lines "YO", "ACCENTS" and "LETTERS") sets LetterFolding, 0 without it:
 * index terms and search terms are then folded alike.
 * Stores flag in InvContextFlag and copies of the names in FstPath/StwPath. */
TOLMA_API void TolmaInitInvContext(TDbSpace* space, const char* fstName, const char* stwName,
                                   int32_t reserved1, int32_t reserved2, uint8_t flag);

/* Sets the three option switches: keep loaded format, menu and table texts in
 * the format cache; rewrite UNIFOR selector-6 calls into includes; strict
 * format errors. All off when the library is loaded. */
TOLMA_API void tolma_set_options(uint8_t useFileCache, uint8_t rewriteUniforCalls,
                                 uint8_t strictFormatErrors);

/* Loads the main ini from path with its "[@name]" includes (RootPath + name,
 * ".INI" added when the name has no "."), replacing the previous one; a
 * missing or unreadable file leaves the library without a main ini. */
TOLMA_API void tolma_MainIni_Init(const char* path);

/* Sets the deposit folder (kept as given: it should end with a separator;
 * NULL or "" empties it). */
TOLMA_API void tolma_init_DepositPath(const char* path);

/* Loads the upper-case, lower-case and alphabet tables from the given paths
 * + ".tab" (built-in defaults for NULL, "" or a missing file) and sets
 * RootPath and DataPath (each unless NULL). Contexts copy the tables when
 * TolmaInitUACTAB or TolmaInitInvContext runs. */
TOLMA_API void tolma_uatab_init(const char* upperCasePath, const char* lowerCasePath,
                                const char* alphabetPath, const char* rootPath,
                                const char* dataPath);

/* Sets the folder of the lock files of the named mutexes that belong to no
 * database (the list of unreachable hosts) and of the
 * shared truncation counter (default "/run/lock/tolma"; a database's writer
 * lock is held on its lock file NAME.lck beside its journal whatever folder
 * is set), and the data root, the
 * folder that a path beginning with a drive letter is taken relative to
 * (default: none, the current folder); NULL leaves one as it is. A host that
 * carries its own build of the foundation units sets its copy from the same
 * setting, so that both agree on those locks and on which file a path names. */
TOLMA_API void tolma_set_host_folders(const char* lockFolder, const char* dataRoot);

/* Sets how far the engine forces its writes to disk, for every database of the
 * process: 0 none (nothing is synced; a killed writer still leaves whole
 * commits, a power loss may leave anything), 1 ordered (the default: each
 * commit's frame of the journal NAME.jnl is synced before its writes go in
 * place, so a power loss may lose the last acknowledged commits but never an
 * earlier one, and each commit is whole), 2 full (ordered, and every commit
 * is on disk before the call that made it answers). Any other level changes nothing (-1 asks). Answers the level in
 * force after the call. Loading a main ini with [MAIN] Durability (none,
 * ordered or full) sets the level too. A configuration call. */
TOLMA_API int32_t TolmaDurability(int32_t level);

/* ---- Formatting -------------------------------------------------------------- */
/* (declared by the formatting units) */

/* Loads a format program into the context's FormatText (FormatName becomes
 * "*" for an inline program, else the reference without "@"). text: an inline
 * program ("!" first: UTF-8, the "!" dropped; otherwise Windows-1251), or "@"
 * + a format path without extension naming a ".pft" file, looked for in the
 * database folder, the deposit folder, their "_USER" override folders and the
 * database's "_pft.TLX" library; NULL counts as empty. 0 when a program
 * (possibly empty) is loaded; -5555 when no candidate file exists (empty
 * program); -1 for a NULL context or when memory cannot be had. */
TOLMA_API int32_t Tolma_InitPFT(TDbSpace* space, const char* text);

/* Result codes of Tolma_Format beyond the format-program errors 2..102:
 * the run was cut short by an internal failure (memory could not be had,
 * arithmetic with no finite result) before any format error; or runs nested
 * inside runs, or the program's own nesting, passed their bound. */
#define TOLMA_FORMAT_INTERNAL_FAILURE 1000
#define TOLMA_FORMAT_TOO_DEEP 1001

/* Runs the program loaded in the context over the record in `slot` and
 * leaves the NUL-terminated text in OutputText (grown as needed, capacity in
 * OutputCapacity), where it stays until the next run on the context.
 * refBase: callers pass slot + 1 (REF uses the slots after refBase - 1).
 * mode: handed on to the "&" call-outs. capacityHint: not used. callerName:
 * when NULL the "&" calls of the program are skipped. Answers 0, the code of
 * the first format error (2..102; the output holds what was written before
 * it), TOLMA_FORMAT_INTERNAL_FAILURE, TOLMA_FORMAT_TOO_DEEP (for a run
 * nested too deep inside runs the output is empty, unless an enclosing run
 * is writing this context's output; for a program nested too deep it holds
 * what was written before), or -102 for a slot outside 0 .. ShelfCount - 1
 * or a NULL context (the output is then left as it was). */
TOLMA_API int32_t Tolma_Format(TDbSpace* space, int32_t slot, int32_t refBase, int32_t mode,
                               int32_t capacityHint, const char* callerName);

/* ---- Function libraries of the formatting language ------------------------- */

/* The universal function library: the first one to three characters of
 * argument (after trailing CR/LF are cut and the selector characters are
 * upper-cased) choose a selector, the rest is its argument; the selector works
 * on the record in (space, slot) and the library's process-wide state. mode
 * and lineWidth are not read by any selector; repeatNumber is the pass of the
 * repeat group (0 outside one). The argument is read, never written. On return
 * *result (when result is not NULL) points to the NUL-terminated result text
 * in a buffer owned by the library, valid until the next UNIFOR or UMARCI
 * call from outside the library; the caller neither frees nor writes it. An
 * unassigned selector, a NULL context or a failure inside a selector gives
 * the empty text. Always answers 0. The call takes its turn with the format
 * runs of other threads; the result buffer is one for the process, so two
 * threads that call UNIFOR or UMARCI take turns until each has read its result. */
TOLMA_API int32_t UNIFOR(TDbSpace* space, int32_t slot, int32_t mode, int32_t lineWidth,
                         int32_t repeatNumber, const char* argument, char** result);

/* The second function library: argument[0] chooses "0" (every byte 0x1F of
 * the record in (space, slot) becomes "^") or "1" .. "5" (a piece of
 * occurrence max(occurrence, 1) of a field); mode and lineWidth are not
 * used. Result, ownership, failures and threads as for UNIFOR. Answers 0. */
TOLMA_API int32_t UMARCI(TDbSpace* space, int32_t slot, int32_t mode, int32_t lineWidth,
                         int32_t occurrence, const char* argument, char** result);

/* ---- Lists for host programs -------------------------------------------------- */
/* Host programs see TIntList and TPList only by name: these calls create, fill,
 * read and free them. Lists take no lock: one thread at a time per list. */

/* A new empty integer list, owned by the caller (free it with
 * TolmaIntListFree); NULL when out of memory. */
TOLMA_API TIntList* TolmaIntListCreate(void);
/* Frees the list; NULL is ignored. */
TOLMA_API void TolmaIntListFree(TIntList* list);
/* Number of items; 0 for NULL. */
TOLMA_API int32_t TolmaIntListCount(const TIntList* list);
/* Item index (0-based); 0 outside the list or for NULL. */
TOLMA_API int32_t TolmaIntListItem(const TIntList* list, int32_t index);
/* Appends value; answers the new item's index, or -1 (NULL list, out of memory). */
TOLMA_API int32_t TolmaIntListAdd(TIntList* list, int32_t value);
/* A new empty text list, owned by the caller (free it with TolmaTextListFree);
 * NULL when out of memory. */
TOLMA_API TPList* TolmaTextListCreate(void);
/* Frees the list and its texts, never the objects attached to them; NULL is ignored. */
TOLMA_API void TolmaTextListFree(TPList* list);
/* Appends a copy of text (NULL as "") with object attached (not owned, may be
 * NULL); answers the new item's index, or -1 (NULL list, out of memory). */
TOLMA_API int32_t TolmaTextListAdd(TPList* list, const char* text, void* object);

/* ---- Boolean search ------------------------------------------------------------ */
/* Search language: terms (index prefix such as "K=", "$" right truncation,
 * "@" word forms, "/(tag,tag)" qualifier, double quotes, lower[...]upper
 * ranges) combined by "+" OR, "*" AND, "^" AND NOT, "(G)" same field, "(F)"
 * same field occurrence, " . " / " $ " runs (near, any order), with brackets.
 * The search units keep process-wide lists: the searches of different threads
 * take turns (see Threads at the top). */

/* Evaluates one step into result (cleared first; ascending MFNs). operands:
 * terms, or texts beginning with "#" whose object is the TIntList (ascending
 * MFNs) of an earlier result ("#" items without one are dropped). code: 0 OR,
 * 1 AND, 2 AND NOT (first operand without the others), 3 same field, 4 same
 * field occurrence, 5 near in any order, 6 (and above) adjacent in step order;
 * with an earlier result among the operands codes 3..6 mean AND. capacity:
 * initial size in bits of the working sets (they grow). Answers 0, or -1 when
 * a term must be looked up and space is NULL, result is NULL, or memory runs
 * out (result then empty), or when the step's committed state was lost under
 * both of its runs (see TolmaAtOneCommit; result empty). The caller owns every list. The
 * step's terms are read at one committed state of the database. */
TOLMA_API int32_t TolmaSearch_Range(TDbSpace* space, TPList* operands, uint8_t code, int32_t capacity,
                                    TIntList* result);

/* Runs a whole search expression into result (cleared first; ascending MFNs)
 * at one committed state of the database (see TolmaAtOneCommit), without the
 * database's writer lock: a user who may only read the database searches it,
 * and no writer is waited for. Answers 0; -1 for a NULL space or result, when
 * memory runs out, or when the search could not be finished at one committed
 * state of the database (the state lost under both of its runs; result
 * empty). */
TOLMA_API int32_t TolmaFreeTolmaSearch(TDbSpace* space, const char* expression, TIntList* result);

/* Runs evaluate(argument, state) so that everything it reads of the context's
 * database through the other calls holds one committed state, whatever other
 * processes commit meanwhile: the thread reads at a snapshot of the database
 * for the whole run (every read of the database's files in the thread, other
 * contexts of it included), never waiting for a writer and never taking the
 * writer lock. A snapshot lost under the run (the journal started a new
 * generation beyond what readers may hold, or a writer cut, emptied or
 * removed a file of the database) makes evaluate run once more at a new one.
 * state is a number of the committed state of that run (equal numbers: the
 * same state, as far as a 31-bit number tells). A thread holding the writer
 * lock, or running this for the same context already, runs evaluate once.
 * evaluate must start its results afresh at every run, and must not let an
 * exception out. Answers 0 when a run was made at one committed state; -300
 * when the snapshot was lost under both runs (what evaluate found must be
 * dropped); -1 for a NULL space or evaluate. The searches of the library and
 * of the gateway run through it. */
TOLMA_API int32_t TolmaAtOneCommit(TDbSpace* space, int32_t (*evaluate)(void* argument, int32_t state), void* argument);

#ifdef __cplusplus
}
#endif

#endif /* TOLMA64_H */
