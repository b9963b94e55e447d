/* tolma64: the database engine of the library catalogue.
 * The public interface of the shared library: the database context TDbSpace,
 * whose layout host programs read directly, and every exported function.
 * All exported functions have C linkage and never let a C++ exception out. */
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
} TDbSpace;

/* ---- Context life cycle and tables ---------------------------------------- */

/* (Tolmainit, Tolmaclose, TolmaInitUACTAB, TolmaInitSpaceDummy: declared by the context unit) */
/* Copies the version text, at most maxLength characters, plus a NUL. */
TOLMA_API void TolmaDLLVersion(char* buffer, int32_t maxLength);

/* ---- Master file, records, slots, fields, locks ----------------------------- */
/* (declared by the storage units) */

/* ---- Inverted file: terms and postings -------------------------------------- */
/* (declared by the inverted-file units) */

/* ---- Configuration, index definition ---------------------------------------- */
/* (declared by the configuration units) */

/* ---- Formatting -------------------------------------------------------------- */
/* (declared by the formatting units) */

#ifdef __cplusplus
}
#endif

#endif /* TOLMA64_H */
